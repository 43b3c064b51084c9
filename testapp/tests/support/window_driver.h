#pragma once
// The window tests' hands on the real window: a fixture with a sandbox and the access codes, the
// mode's code typed as a user types it, a device chosen and opened on Select, a page entered,
// the report the Summary page writes, and the pixels of a grab. Waiting on the event loop and
// showing the window are the shared window-test helpers' (gui_test/window_test.h).
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <memory>
#include <string>

#include "gui_test/window_test.h"
#include "support/sandbox.h"
#include "window/qt_tandrel_test.h"

namespace testapp_test {

// The harness's main made the one application of the process.
inline QApplication& App() { return *qApp; }

// The access codes file every window test starts with.
inline constexpr char kAccessCodes[] =
    "[Access]\nManufacturing code = MANU-1\nEncoder check code = ENC-2\nAdvanced password = ADV-3!\n";

// A sandbox named after the running test, the simulated Corvo's .config file and the access
// codes file (codesPath); the window is made by ShowWindow.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;  // closes the window (and with it the device and the loop) first

  // Makes and shows the window with the codes file (its path's bytes); false when it was never
  // exposed.
  bool ShowWindow(const std::string& codes);
  bool ShowWindow() { return ShowWindow(codesPath); }

  // Shows the window, in manufacturing mode (its code typed) when asked.
  qtTandrelTest& OpenWindow(bool manufacturing);

  std::unique_ptr<Sandbox> sandbox;
  std::unique_ptr<qtTandrelTest> window;
  std::string codesPath;
};

// A WindowTest whose window is shown before each test.
class ShownWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(ShowWindow());
  }
};

// Clicks the manufacturing/advanced mode and types `code` into its field, then Return.
void EnterCode(qtTandrelTest& w, const QString& code);

// Chooses the device without opening it: the window opens it when Select is entered.
void ChooseDevice(qtTandrelTest& w, const QString& name);

// Chooses the device and opens it by entering the Select page, as a user would.
void OpenDevice(qtTandrelTest& w, const QString& name);

// Makes `page` (one of the window's pages) the current one.
void Enter(qtTandrelTest& w, QWidget* page);

// The report written on entering the Summary page.
std::string Report(qtTandrelTest& w);

// Pixels of `area` in `image` close to `colour`.
int PixelsLike(const QImage& image, const QRect& area, QColor colour);

}  // namespace testapp_test
