/*
 * Gives each window test its own sandbox, with a device config and an access codes file, and acts
 * on the real window through its widgets. SetUp has to come before ShowWindow, because the window
 * is built from the codes path set there. The free functions work on a window already made and
 * report through gtest, so a failed ASSERT ends only the helper and the calling test runs on.
 */
#include "support/window_driver.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>

#include <cstdlib>

#include "testing/file_text.h"

namespace testapp_test {

void WindowTest::SetUp() {
  App();
  // A parameterised test's name holds a '/': not for a folder name.
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name) c = c == '/' ? '_' : c;
  sandbox = std::make_unique<Sandbox>(name);
  sandbox->WriteConfig("Corvo", "ModelType=CORVO\nCardType=1394\n1394SerialNumber=12345678\n");
  codesPath = sandbox->Root() + "/codes.ini";
  testsupport::WriteText(codesPath, kAccessCodes);
}

void WindowTest::TearDown() {
  window.reset();
  sandbox.reset();
}

bool WindowTest::ShowWindow(const std::string& codes) {
  window = std::make_unique<qtTandrelTest>(nullptr, codes);
  return tandrel::gui_test::ShowExposed(*window);
}

qtTandrelTest& WindowTest::OpenWindow(bool manufacturing) {
  EXPECT_TRUE(ShowWindow());
  if (manufacturing) {
    EnterCode(*window, "MANU-1");
    EXPECT_TRUE(window->isManufacturingMode());
  }
  return *window;
}

void EnterCode(qtTandrelTest& w, const QString& code) {
  // Near the left edge at half height the click lands on the indicator; the middle of a wide radio
  // button can lie past its label, where clicks are ignored.
  QTest::mouseClick(w.ui.manuf_radioButton, Qt::LeftButton, {},
                    QPoint(5, w.ui.manuf_radioButton->height() / 2));
  w.ui.manuf_password->setFocus();
  QTest::keyClicks(w.ui.manuf_password, code);
  QTest::keyClick(w.ui.manuf_password, Qt::Key_Return);
}

void ChooseDevice(qtTandrelTest& w, const QString& name) {
  // With the combo box's signals blocked only the selection changes; no slot connected to it runs.
  const QSignalBlocker blocker(w.ui.m_cmbTANDReL);
  w.ui.m_cmbTANDReL->setCurrentIndex(w.ui.m_cmbTANDReL->findText(name));
}

void OpenDevice(qtTandrelTest& w, const QString& name) {
  ChooseDevice(w, name);
  // An unknown name makes findText return -1, which clears the selection, so the texts differ here
  // before anything is opened.
  ASSERT_EQ(w.ui.m_cmbTANDReL->currentText(), name);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_1);
  ASSERT_GE(w.openDeviceHandle(), 0) << w.ui.textBrowser->toPlainText().toStdString();
}

void Enter(qtTandrelTest& w, QWidget* page) {
  ASSERT_GE(w.ui.tabWidget->indexOf(page), 0);
  w.ui.tabWidget->setCurrentWidget(page);
}

std::string Report(qtTandrelTest& w) {
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_12);
  const QString shown = w.ui.summary_text_browser->toPlainText();
  const QString prefix = QStringLiteral("Successfully generated a test report file : ");
  EXPECT_TRUE(shown.startsWith(prefix)) << shown.toStdString();
  return testsupport::ReadText(shown.mid(prefix.size()).toStdString());
}

int PixelsLike(const QImage& image, const QRect& area, QColor colour) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The three channel differences are summed: (10, 190, 3) against (0, 200, 0) gives 10 + 10 +
      // 3 = 23 and counts; a sum of 24 does not.
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
              std::abs(c.blue() - colour.blue()) <
          24) {
        ++n;
      }
    }
  }
  return n;
}

}  // namespace testapp_test
