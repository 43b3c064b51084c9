// Every page of the window as a user sees it under X, with the simulated Corvo open: each
// label, button and legend shows its whole text inside its place, and no two texts overlap.
// The grabs are saved beside the test (form_grabs/) for a person to look at.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gui/text_fit.h"
#include "gui/window_grab.h"
#include "support/window_driver.h"
#include "window/qt_tandrel_test.h"

namespace {

// The texts of `page` a user would see cut off or running into each other, the radio and check
// boxes whole with their indicators.
std::vector<std::string> TextProblems(QWidget* page, const QString& where) {
  std::vector<std::string> problems;
  for (const QString& line : tandrel::gui::CutTexts(page, tandrel::gui::TextBox::kWithIndicator))
    problems.push_back((where + ": " + line).toStdString());
  return problems;
}

// Widgets that stick out of their parent, where the parent cuts them off. (A label may be taller
// than its text; whether the text is cut is judged above.)
std::vector<std::string> PlaceProblems(QWidget* page, const QString& where) {
  std::vector<std::string> problems;
  for (QWidget* w : page->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(page) || w->isWindow() || w->objectName().isEmpty() ||
        w->objectName().startsWith(QLatin1String("qt_")) || qobject_cast<QLabel*>(w) != nullptr)
      continue;
    const QWidget* parent = w->parentWidget();
    if (parent == nullptr || parent->objectName().startsWith(QLatin1String("qt_"))) continue;
    if (!parent->rect().contains(w->geometry())) {
      const QRect g = w->geometry();
      problems.push_back((where + QStringLiteral(": %1 at %2,%3 %4x%5 sticks out of %6 (%7x%8)")
                                      .arg(w->objectName())
                                      .arg(g.x())
                                      .arg(g.y())
                                      .arg(g.width())
                                      .arg(g.height())
                                      .arg(parent->objectName())
                                      .arg(parent->width())
                                      .arg(parent->height()))
                             .toStdString());
    }
  }
  return problems;
}

// List items whose text the list cuts off: each item's text inside its cell, and the cell inside
// the list's visible area.
std::vector<std::string> ListProblems(QListWidget* list, const QString& where) {
  std::vector<std::string> problems;
  const QRect visible = list->viewport()->rect();
  for (int i = 0; i < list->count(); ++i) {
    const QRect cell = list->visualItemRect(list->item(i));
    const QString text = list->item(i)->text();
    const int needed = list->fontMetrics().horizontalAdvance(text);
    if (needed > cell.width() || cell.left() < visible.left() || cell.right() > visible.right()) {
      problems.push_back((where + QStringLiteral(": item \"%1\" needs %2 px in a cell %3..%4 of %5..%6")
                                      .arg(text)
                                      .arg(needed)
                                      .arg(cell.left())
                                      .arg(cell.right())
                                      .arg(visible.left())
                                      .arg(visible.right()))
                             .toStdString());
    }
  }
  return problems;
}

class FormFit : public testapp_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    QDir().mkpath(folder);
  }
  void TearDown() override {
    window.reset();
    qunsetenv("KVX_MANUFACTURING");
    WindowTest::TearDown();
  }

  qtTandrelTest& Open(const QString& code) {
    EXPECT_TRUE(ShowWindow());
    testapp_test::EnterCode(*window, code);
    return *window;
  }

  // Shows the page, lets its timers fill it for a moment, saves the grab and checks its texts.
  void Check(qtTandrelTest& w, QWidget* page, const QString& name) {
    if (w.ui.tabWidget->indexOf(page) >= 0) w.ui.tabWidget->setCurrentWidget(page);
    QTest::qWait(300);
    tandrel::gui::SaveWidgetGrab(&w, folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    for (const std::string& p : TextProblems(&w, name)) problems.push_back(p);
    for (const std::string& p : PlaceProblems(&w, name)) problems.push_back(p);
  }

  const QString folder = QStringLiteral(QT_TESTCASE_BUILDDIR "/form_grabs");
  std::vector<std::string> problems;
};

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

TEST_F(FormFit, EveryManufacturingPageShowsItsTextsWhole) {
  qtTandrelTest& w = Open(QStringLiteral("ENC-2"));
  ASSERT_TRUE(w.isEncoderCheckMode());
  Check(w, w.ui.tab_0, QStringLiteral("00-mode"));
  QTest::mouseClick(w.ui.next_button, Qt::LeftButton);
  ASSERT_GE(w.openDeviceHandle(), 0) << w.ui.textBrowser->toPlainText().toStdString();
  for (int i = 1; i < w.ui.tabWidget->count(); ++i) {
    QWidget* page = w.ui.tabWidget->widget(i);
    Check(w, page, QStringLiteral("%1-%2").arg(i, 2, 10, QLatin1Char('0')).arg(page->objectName()));
  }
  EXPECT_TRUE(problems.empty()) << Join(problems);
}

TEST_F(FormFit, EveryPerformanceTestingSubPageShowsItsTextsWhole) {
  qtTandrelTest& w = Open(QStringLiteral("ADV-3!"));
  ASSERT_TRUE(w.isAdvancedMode());
  QTest::mouseClick(w.ui.next_button, Qt::LeftButton);
  ASSERT_GE(w.openDeviceHandle(), 0) << w.ui.textBrowser->toPlainText().toStdString();
  ASSERT_GE(w.ui.tabWidget->indexOf(w.ui.tab_15), 0);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_15);
  const QList<QStackedWidget*> stacks = w.ui.tab_15->findChildren<QStackedWidget*>();
  ASSERT_FALSE(stacks.isEmpty());
  QListWidget* list = w.ui.tab_15->findChild<QListWidget*>();
  ASSERT_NE(list, nullptr);
  for (int i = 0; i < list->count(); ++i) {
    list->setCurrentRow(i);
    Check(w, w.ui.tab_15, QStringLiteral("15-performance-%1").arg(i));
  }
  for (const std::string& p : ListProblems(list, QStringLiteral("15-performance"))) problems.push_back(p);
  EXPECT_TRUE(problems.empty()) << Join(problems);
}

// The Test Forces guidance ends with its warning: all of it shows without scrolling.
TEST_F(FormFit, TheTestForcesWarningShowsWithoutScrolling) {
  qtTandrelTest& w = Open(QStringLiteral("MANU-1"));
  QTest::mouseClick(w.ui.next_button, Qt::LeftButton);
  ASSERT_GE(w.openDeviceHandle(), 0) << w.ui.textBrowser->toPlainText().toStdString();
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_7);
  QTest::qWait(100);
  QTextBrowser* box = w.ui.forces_textBox;
  const QTextBlock warning = box->document()->find(QStringLiteral("WARNING")).block();
  ASSERT_TRUE(warning.isValid());
  const QRectF shown = box->document()->documentLayout()->blockBoundingRect(warning);
  EXPECT_LE(shown.bottom(), box->viewport()->height())
      << "the warning ends at " << shown.bottom() << " px, the box shows " << box->viewport()->height();
  EXPECT_EQ(box->verticalScrollBar()->maximum(), 0);
}

}  // namespace
