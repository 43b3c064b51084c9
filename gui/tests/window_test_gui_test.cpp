// The window-test helpers the programs' GUI tests share: the wait runs the event loop so that
// fast timers keep their pace and returns only at the condition or the bound; a window shown is
// exposed; QString values read as text in assertion messages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>

#include "gui_test/application.h"
#include "gui_test/window_test.h"

namespace {

using namespace std::chrono_literals;
using tandrel::gui_test::WaitFor;

TEST(WindowTestWait, RunsTheTimersOfTheWindowUntilTheConditionHolds) {
  // A 1 ms timer like those of the programs' load and servo steps.
  int ticks = 0;
  QTimer timer;
  timer.setInterval(1);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start();
  EXPECT_TRUE(WaitFor([&] { return ticks >= 200; }, 30s));

  bool fired = false;
  QTimer::singleShot(50, [&] { fired = true; });
  EXPECT_TRUE(WaitFor([&] { return fired; }));
}

TEST(WindowTestWait, ANeverHoldingConditionIsFalseOnlyOnceItsBoundHasPassed) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitFor([] { return false; }, 300ms));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 300ms) << "a test that a thing does not happen needs the whole time";
  EXPECT_LT(waited, 30s);
}

TEST(WindowTestShow, AShownWindowIsExposedOnTheServer) {
  QWidget window;
  window.resize(120, 80);
  ASSERT_TRUE(tandrel::gui_test::ShowExposed(window));
  EXPECT_TRUE(window.isVisible());
  ASSERT_NE(window.windowHandle(), nullptr);
  EXPECT_TRUE(window.windowHandle()->isExposed());
}

TEST(WindowTestValues, QStringsPrintAsTheirText) {
  EXPECT_EQ(::testing::PrintToString(QString("Load firmware done - OK")), "\"Load firmware done - OK\"");
  EXPECT_EQ(::testing::PrintToString(QStringList{"0x1000 ", "Start trailer ..."}),
            "{ \"0x1000 \", \"Start trailer ...\" }");
}

TEST(WindowTestApplication, TheGuiTestMainsApplicationIsTheOneUsed) {
  QCoreApplication* before = QApplication::instance();
  ASSERT_NE(before, nullptr);
  tandrel::gui_test::EnsureApplication();
  EXPECT_EQ(QApplication::instance(), before);
}

}  // namespace
