// Every page of the window as a user sees it under X, with the simulated Corvo open: each
// label, button and legend shows its whole text inside its place, and no two texts overlap; the
// Read Encoder value boxes also as the page fills them, and with the longest texts their
// formats give. The grabs are saved beside the test (form_grabs/) for a person to look at.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFont>
#include <QFontInfo>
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

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/text_fit.h"
#include "gui/window_grab.h"
#include "sim/bus1394.h"
#include "support/window_driver.h"
#include "window/qt_tandrel_test.h"

namespace {

using tandrel::gui_test::WaitFor;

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

// The first and last columns of `area` in `image` that hold ink, pixels far from the area's
// commonest colour; -1, -1 when there is none.
std::pair<int, int> InkColumns(const QImage& image, const QRect& area) {
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
  }
  QRgb face = 0;
  int most = 0;
  for (const auto& [colour, n] : counts) {
    if (n > most) {
      face = colour;
      most = n;
    }
  }
  const QColor f(face);
  std::pair<int, int> columns{-1, -1};
  for (int x = area.left(); x <= area.right(); ++x) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - f.red()) + std::abs(c.green() - f.green()) + std::abs(c.blue() - f.blue()) >
          150) {
        if (columns.first < 0) columns.first = x;
        columns.second = x;
        break;
      }
    }
  }
  return columns;
}

// How wide the ink of `text` is drawn whole, by a label of `font` with room to spare.
int WholeInkWidth(const QString& text, const QFont& font) {
  QLabel reference(text);
  reference.setFont(font);
  reference.resize(reference.sizeHint() + QSize(20, 4));
  const QImage image = reference.grab().toImage();
  const auto [first, last] = InkColumns(image, image.rect());
  return last - first + 1;
}

// What is wrong with the text `box` shows in `image` (its grab): ink cut off by its frame or its
// edge, so that less of it shows than `text` drawn whole; empty when all of it shows.
std::string CutInk(QLabel* box, const QImage& image, const QString& text) {
  const int frame = box->frameWidth();
  const QRect inside = image.rect().adjusted(frame, frame, -frame, -frame);
  const auto [first, last] = InkColumns(image, inside);
  const int shown = first < 0 ? 0 : last - first + 1;
  const int whole = WholeInkWidth(text, box->font());
  if (shown + 1 >= whole) return {};
  return QStringLiteral("%1 \"%2\" shows %3 px of its %4 px of ink inside its frame")
      .arg(box->objectName(), text)
      .arg(shown)
      .arg(whole)
      .toStdString();
}

// The widest text, in `fm`, of a float times `scale` shown with four significant digits, as the
// Read Encoder page shows angles in degrees and positions: both signs, every exponent a float
// reaches, the fixed and the exponent notation.
QString WidestFourDigitText(const QFontMetrics& fm, double scale) {
  QString widest;
  for (int e = -45; e <= 38; ++e) {
    for (double mantissa : {1.234, 9.999, 1.0005, -1.234, -9.999, -1.0005}) {
      const float value = static_cast<float>(mantissa * std::pow(10.0, e));
      const QString text = QString::number(static_cast<double>(value) * scale, 'g', 4);
      if (fm.horizontalAdvance(text) > fm.horizontalAdvance(widest)) widest = text;
    }
  }
  return widest;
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

// The Read Encoder boxes as the page fills them, in counts and in degrees, with the Corvo held
// a few counts off its rest on every axis (angles of hundredths of a degree and less, such as
// "-0.02356" or "-3.094e-05"): each box's grab shows all of its text. Then each box given the widest text its
// formats can give: the check of cut texts and the grab find all of it too.
TEST_F(FormFit, TheReadEncoderValueBoxesShowTheirWholeTexts) {
  qtTandrelTest& w = Open(QStringLiteral("MANU-1"));
  QTest::mouseClick(w.ui.next_button, Qt::LeftButton);
  ASSERT_GE(w.openDeviceHandle(), 0) << w.ui.textBrowser->toPlainText().toStdString();
  const auto devices = sim::Bus1394::Instance().Devices();
  ASSERT_FALSE(devices.empty());
  sim::ArmPlant& arm = devices.front()->Arm();
  const int32_t offRest[6] = {1, -1, 1, 1, -4, 1};
  for (int channel = 0; channel < 6; ++channel)
    arm.SetChannelCount(channel, arm.ChannelCount(channel) + offRest[channel]);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_3);

  QLabel* const encoders[6] = {w.ui.encoder_X, w.ui.encoder_Y, w.ui.encoder_Z,
                               w.ui.gimbal_X,  w.ui.gimbal_Y,  w.ui.gimbal_Z};
  QLabel* const positions[3] = {w.ui.position_X, w.ui.position_Y, w.ui.position_Z};
  std::vector<QLabel*> boxes(std::begin(encoders), std::end(encoders));
  boxes.insert(boxes.end(), std::begin(positions), std::end(positions));
  int longest = 0;
  for (const bool degrees : {false, true}) {
    const QString shown = degrees ? QStringLiteral("degrees") : QStringLiteral("counts");
    w.ui.showDeg_check->setChecked(degrees);
    ASSERT_TRUE(WaitFor([&] {
      for (int i = 0; i < 6; ++i) {
        const QString expected =
            degrees ? QString::number(w.servoContext().snapshot.jointAngles.Get(i) * 57.2957795, 'g', 4)
                    : QString::number(w.servoContext().snapshot.encoders.Get(i));
        if (encoders[i]->text() != expected || expected == QLatin1String("0")) return false;
      }
      return true;
    })) << "the boxes never showed the arm off its rest in "
        << shown.toStdString();
    tandrel::gui::SaveWidgetGrab(
        &w, folder + QStringLiteral("/03-read-encoder-") + shown + QStringLiteral(".png"));
    for (const std::string& p : TextProblems(w.ui.tab_3, QStringLiteral("03-") + shown))
      problems.push_back(p);
    for (QLabel* box : boxes) {
      const QImage image = tandrel::gui::GrabWidget(box);
      const QString text = box->text();
      longest = std::max(longest, static_cast<int>(text.size()));
      const std::string cut = CutInk(box, image, text);
      if (!cut.empty()) problems.push_back(shown.toStdString() + ": " + cut);
    }
  }
  EXPECT_GE(longest, 8) << "the arm's pose gave no text of eight characters";

  // The widest texts, judged and drawn at once, before the page's timer shows the arm again.
  const QString count = QString::number(std::numeric_limits<int32_t>::min());
  std::vector<QString> widest;
  for (QLabel* box : boxes) {
    const QFontMetrics fm(box->font());
    const bool encoder = std::find(std::begin(encoders), std::end(encoders), box) != std::end(encoders);
    QString text = WidestFourDigitText(fm, encoder ? 57.2957795 : 1.0);
    if (encoder && fm.horizontalAdvance(count) > fm.horizontalAdvance(text)) text = count;
    box->setText(text);
    widest.push_back(text);
  }
  for (const std::string& p : TextProblems(w.ui.tab_3, QStringLiteral("03-widest"))) problems.push_back(p);
  for (size_t i = 0; i < boxes.size(); ++i) {
    const std::string cut = CutInk(boxes[i], boxes[i]->grab().toImage(), widest[i]);
    if (!cut.empty()) problems.push_back("widest: " + cut);
  }
  EXPECT_TRUE(problems.empty()) << Join(problems);
}

// The Test Forces DAC column as the page fills it, the Corvo's first slider at its end: all of
// "-20000" shows.
TEST_F(FormFit, TheLargestDacValueShowsWhole) {
  qtTandrelTest& w = Open(QStringLiteral("MANU-1"));
  QTest::mouseClick(w.ui.next_button, Qt::LeftButton);
  ASSERT_GE(w.openDeviceHandle(), 0) << w.ui.textBrowser->toPlainText().toStdString();
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_7);
  w.ui.slider_X->setValue(w.ui.slider_X->maximum());
  ASSERT_TRUE(WaitFor([&] { return w.ui.force_x->text() == QLatin1String("-20000"); }));
  tandrel::gui::SaveWidgetGrab(&w, folder + QStringLiteral("/07-test-forces-at-end.png"));
  problems = TextProblems(w.ui.tab_7, QStringLiteral("07-at-end"));
  const std::string cut = CutInk(w.ui.force_x, tandrel::gui::GrabWidget(w.ui.force_x), w.ui.force_x->text());
  if (!cut.empty()) problems.push_back(cut);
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

// The clock shows each month's name with a time, in whatever face "Arial" becomes on the
// machine: with the faces installed, and as though only DejaVu Sans Mono, DejaVu Sans or the
// Liberation mono face stood for it. Every such text fits the label whole, overlapping nothing
// (the clock stands right-aligned where the form puts it).
class ClockFit : public FormFit, public ::testing::WithParamInterface<const char*> {
 protected:
  void TearDown() override {
    FormFit::TearDown();
    QFont::removeSubstitutions(QStringLiteral("Arial"));
  }
};

TEST_P(ClockFit, EveryMonthsTextFitsTheClockLabel) {
  const QString face = QString::fromLatin1(GetParam());
  if (!face.isEmpty()) QFont::insertSubstitution(QStringLiteral("Arial"), face);
  qtTandrelTest& w = Open(QStringLiteral("MANU-1"));
  QLabel* clock = w.ui.currentDateTime_label;
  if (!face.isEmpty()) {
    ASSERT_EQ(QFontInfo(clock->font()).family(), face) << "the face that stands for Arial";
  }
  const int right = clock->geometry().right();
  EXPECT_GE(right, 800 + 201 - 1 - 2) << "the clock keeps its right edge";
  for (int month = 1; month <= 12; ++month) {
    for (const QTime time : {QTime(0, 0, 0), QTime(11, 48, 38), QTime(12, 59, 59), QTime(20, 8, 8)}) {
      const QString text =
          QDateTime(QDate(2026, month, 28), time).toString(QStringLiteral("MMMM-dd-yyyy  hh:mm:ss:AP"));
      clock->setText(text);
      EXPECT_LE(clock->fontMetrics().horizontalAdvance(text), clock->contentsRect().width())
          << text.toStdString() << " in " << QFontInfo(clock->font()).family().toStdString();
      for (const QString& line : tandrel::gui::CutTexts(&w)) {
        EXPECT_FALSE(line.contains(QStringLiteral("currentDateTime_label"))) << line.toStdString();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faces, ClockFit,
                         ::testing::Values("", "DejaVu Sans Mono", "DejaVu Sans", "Liberation Mono"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = *info.param != '\0' ? info.param : "Installed";
                           name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                           return name;
                         });

}  // namespace
