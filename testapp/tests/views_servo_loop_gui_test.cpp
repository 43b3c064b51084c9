// The arm view, the box scenes, the Servoloop and Performance Testing pages and the Summary
// page's report in the real window under X on the simulated Corvo: pixels of grabbed frames,
// the rate lines and bars, and the report's bytes after a manufacturing run. Opening the
// device starts the process's servo loop (ServoLoop lock).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gui/display_name.h"
#include "gui/window_grab.h"
#include "sim/bus1394.h"
#include "src/device_error_log.h"
#include "src/rate_statistics.h"
#include "src/report_writer.h"
#include "support/window_driver.h"
#include "testing/file_text.h"
#include "window/qt_tandrel_test.h"

namespace {

namespace fs = std::filesystem;

using tandrel::gui_test::RunEventLoop;
using tandrel::gui_test::WaitFor;
using namespace std::chrono_literals;

// Pixels of `image` near `colour` (each channel within `tolerance`).
int CountNear(const QImage& image, QColor colour, int tolerance = 12) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= tolerance &&
          std::abs(c.green() - colour.green()) <= tolerance &&
          std::abs(c.blue() - colour.blue()) <= tolerance) {
        ++n;
      }
    }
  }
  return n;
}

// Greenish pixels: green well above red and blue.
int CountGreen(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.green() > 120 && c.green() > c.red() + 40 && c.green() > c.blue() + 40) ++n;
    }
  }
  return n;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Views : public testapp_test::ShownWindowTest {
 protected:
  void TearDown() override {
    window.reset();
    qunsetenv("KVX_MANUFACTURING");
    ShownWindowTest::TearDown();
  }
  void ChooseMode(const QString& code) { testapp_test::EnterCode(*window, code); }
  // Next onto Select: the Corvo opens with its servo loop, which publishes the views' values.
  void OpenCorvo() {
    QTest::mouseClick(window->ui.next_button, Qt::LeftButton);
    ASSERT_GE(window->openDeviceHandle(), 0) << window->ui.textBrowser->toPlainText().toStdString();
    ASSERT_TRUE(WaitFor([&] { return window->servoContext().view.published.load() > 10; }));
  }
  // Saves a grab beside the test's folder for a person to look at, and returns it.
  QImage Grab(QWidget* widget, const char* name) {
    RunEventLoop(150ms);  // a few frames of the views' timers
    const QImage image = tandrel::gui::GrabWidget(widget);
    const QString folder = QStringLiteral(QT_TESTCASE_BUILDDIR "/view_grabs");
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
    return image;
  }
};

TEST_F(Views, TheArmViewDrawsTheArmOnGrey) {
  qtTandrelTest& w = *window;
  OpenCorvo();
  ASSERT_TRUE(w.ui.glDrawWidget1->isVisible());
  const QImage arm = Grab(w.ui.glDrawWidget1, "arm");
  ASSERT_FALSE(arm.isNull());
  const QColor grey(Qt::gray);
  const int background = CountNear(arm, grey, 4);
  const int total = arm.width() * arm.height();
  EXPECT_GT(background, total / 3) << "the grey background is missing";
  // The lit white model: light pixels that are not the background.
  const int model = total - background;
  EXPECT_GT(model, total / 20) << "no arm drawn";
  EXPECT_GT(CountNear(arm, QColor(230, 230, 230), 25), 50) << "no lit part of the white arm";
  EXPECT_EQ(w.servoContext().view.hasGimbal.load(), 1);
  EXPECT_EQ(CountGreen(arm), 0);

  // Stylus button 1 pressed tints the arm pale green.
  const auto devices = sim::Bus1394::Instance().Devices();
  ASSERT_FALSE(devices.empty());
  sim::ArmPlant& plant = devices.front()->Arm();
  plant.PressButton(0, true);
  ASSERT_TRUE(WaitFor([&] { return w.servoContext().snapshot.button0.load() == 1; }));
  const QImage pressed = Grab(w.ui.glDrawWidget1, "arm-button");
  plant.PressButton(0, false);
  EXPECT_GT(CountGreen(pressed), model / 2) << "the pressed button does not tint the arm";
}

// Yellowish pixels: red and green well above blue.
int CountYellow(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 120 && c.green() > 120 && c.red() > c.blue() + 60 && c.green() > c.blue() + 60) ++n;
    }
  }
  return n;
}

// The Corvo's second stylus button reads released at rest, so the arm is white; pressed, it
// tints the arm yellow.
TEST_F(Views, TheCorvosSecondButtonTintsTheArmYellowOnlyWhilePressed) {
  qtTandrelTest& w = *window;
  OpenCorvo();
  ASSERT_TRUE(w.ui.glDrawWidget1->isVisible());
  EXPECT_EQ(w.servoContext().snapshot.button1.load(), 0) << "the second button reads pressed at rest";
  const QImage rest = Grab(w.ui.glDrawWidget1, "arm-rest");
  const int total = rest.width() * rest.height();
  EXPECT_LT(CountYellow(rest), total / 200) << "the arm is yellow with no button pressed";

  const auto devices = sim::Bus1394::Instance().Devices();
  ASSERT_FALSE(devices.empty());
  sim::ArmPlant& plant = devices.front()->Arm();
  plant.PressButton(1, true);
  ASSERT_TRUE(WaitFor([&] { return w.servoContext().snapshot.button1.load() == 1; }));
  const QImage pressed = Grab(w.ui.glDrawWidget1, "arm-button2");
  plant.PressButton(1, false);
  EXPECT_GT(CountYellow(pressed), total / 20) << "the pressed second button does not tint the arm";
  ASSERT_TRUE(WaitFor([&] { return w.servoContext().snapshot.button1.load() == 0; }));
}

TEST_F(Views, TheBoxSceneTurnsItsWallsGreenAndPassesTheBoxTest) {
  qtTandrelTest& w = *window;
  ChooseMode("MANU-1");
  OpenCorvo();
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_10);
  ASSERT_TRUE(w.servoContext().flags.boxActive.load());
  const QImage grey = Grab(w.ui.boxTest_glWin, "box-untouched");
  const QColor background = QColor::fromCmykF(0.0f, 0.5f, 0.0f, 0.0f).darker(200);
  const int total = grey.width() * grey.height();
  EXPECT_GT(CountNear(grey, background, 4), total / 10) << "the background is missing";
  EXPECT_GT(CountNear(grey, QColor(255, 255, 0), 80), 3) << "no yellow cursor";
  // Only the cursor's green axis line, no green wall.
  EXPECT_LT(CountGreen(grey), total / 200) << "a wall is green before any break-through";
  EXPECT_EQ(w.ui.boxTest_status->text(), QString());
  EXPECT_EQ(w.testResults().boxTestPassed, 0);

  // Two break-throughs of every wall leave them grey; the third turns them green.
  testapp::BoxSceneState& scene = w.servoContext().boxScene;
  for (int wall = 0; wall < 6; ++wall) scene.wallCount.Set(wall, 2);
  EXPECT_LT(CountGreen(Grab(w.ui.boxTest_glWin, "box-two")), total / 200);
  EXPECT_EQ(w.ui.boxTest_status->text(), QString());
  for (int wall = 0; wall < 6; ++wall) scene.wallCount.Set(wall, 3);
  const QImage green = Grab(w.ui.boxTest_glWin, "box-passed");
  EXPECT_GT(CountGreen(green), total / 10) << "the walls did not turn green";
  // The back wall, seen through the open front, in its own colour: grey before, green after.
  const QColor backBefore = grey.pixelColor(grey.width() / 2, grey.height() / 2 - 30);
  const QColor backAfter = green.pixelColor(green.width() / 2, green.height() / 2 - 30);
  EXPECT_LT(
      std::abs(backBefore.red() - backBefore.green()) + std::abs(backBefore.green() - backBefore.blue()), 80)
      << "the untouched back wall is not grey";
  EXPECT_GT(backAfter.green(), backAfter.red() + 60) << "the touched back wall is not green";
  EXPECT_GT(backAfter.green(), backAfter.blue() + 60);
  ASSERT_TRUE(WaitFor([&] { return w.ui.boxTest_status->text() == QLatin1String("PASS"); }, 3s));
  EXPECT_EQ(w.testResults().boxTestPassed, 1);
  EXPECT_EQ(w.ui.boxTest_status->styleSheet(), QStringLiteral("* { background-color: rgb(0,200,0) }"));
  EXPECT_EQ(w.ui.xForceBar->value() >= 0, true);

  // Leaving the page resets the walls.
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_11);
  EXPECT_EQ(scene.wallCount.Get(0), 0);
  EXPECT_FALSE(w.servoContext().flags.boxActive.load());
}

// The hand pushes the stylus far through a wall: the force shown is above the nominal maximum,
// and the bars of the axes beyond it stand full, not at their last value below it.
TEST_F(Views, TheBoxTestBarsStandFullAboveTheNominalMaximum) {
  qtTandrelTest& w = *window;
  OpenCorvo();
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_10);
  ASSERT_TRUE(w.servoContext().flags.boxActive.load());
  const float maxForce = w.servoContext().view.nominalMaxForce.load();
  ASSERT_GT(maxForce, 0.0f);
  sim::ArmPlant& arm = sim::Bus1394::Instance().Devices().front()->Arm();
  const sim::Pose rest = arm.GetPose();
  QProgressBar* bars[3] = {w.ui.xForceBar, w.ui.yForceBar, w.ui.zForceBar};
  const auto largest = [&] {
    float f = 0.0f;
    for (size_t i = 0; i < 3; ++i) f = std::max(f, std::fabs(w.servoContext().boxForce.Get(i)));
    return f;
  };
  // Turned ever further about the base until a wall pushes back harder than the maximum.
  for (double angle = 0.3; angle < 1.6 && largest() <= maxForce; angle += 0.1) {
    sim::Pose pose = rest;
    pose[0] = rest[0] + angle;
    arm.SetPose(pose);
    RunEventLoop(60ms);
  }
  ASSERT_GT(largest(), maxForce) << "no wall force above the nominal maximum";
  RunEventLoop(100ms);
  int full = 0;
  for (int i = 0; i < 3; ++i) {
    const float f = std::fabs(w.servoContext().boxForce.Get(static_cast<size_t>(i)));
    const int expected = f > maxForce ? 100 : static_cast<int>(f * 100.0f / maxForce);
    EXPECT_NEAR(bars[i]->value(), expected, 1) << "axis " << i << ", force " << f << " of " << maxForce;
    if (f > maxForce) {
      EXPECT_EQ(bars[i]->value(), 100) << "axis " << i;
      ++full;
    }
  }
  EXPECT_GE(full, 1);
  arm.SetPose(rest);
}

TEST_F(Views, ServoloopPageMeasuresTheRateAndDrawsBars) {
  qtTandrelTest& w = *window;
  OpenCorvo();
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_11);
  EXPECT_EQ(
      w.ui.servoLoopUpdate_box->toPlainText(),
      QStringLiteral("Press 'START' to begin performance checking of Haptic Update Rate running @ 1000 Hz on "
                     "this PC"));
  QTest::mouseClick(w.ui.hapticRate_startButton, Qt::LeftButton);
  EXPECT_FALSE(w.ui.hapticRate_startButton->isEnabled());
  EXPECT_TRUE(w.servoContext().flags.rateActive.load());
  const QRegularExpression line(QStringLiteral(
      "^N:  +(\\d+)  Min:  [0-9.]+  Max:  [0-9.]+  Mean:  [0-9.]+  Var:  [0-9.]+  SD:  [0-9.]+$"));
  ASSERT_TRUE(WaitFor(
      [&] { return w.ui.servoLoopUpdate_box->toPlainText().split('\n').filter(line).size() >= 2; }, 10s))
      << w.ui.servoLoopUpdate_box->toPlainText().toStdString();
  QTest::mouseClick(w.ui.hapticRate_stoptButton, Qt::LeftButton);
  EXPECT_FALSE(w.servoContext().flags.rateActive.load());
  EXPECT_TRUE(w.ui.servoLoopUpdate_box->toPlainText().endsWith(QStringLiteral("Stop: \n")) ||
              w.ui.servoLoopUpdate_box->toPlainText().endsWith(QStringLiteral("Stop: ")));
  const QStringList lines = w.ui.servoLoopUpdate_box->toPlainText().split('\n').filter(line);
  // The last line shows the last interval the window summed up: its ticks, some, and never more
  // than the samples kept (how many a loaded machine runs in a second is no verdict).
  const int n = line.match(lines.last()).captured(1).toInt();
  EXPECT_GT(n, 0);
  EXPECT_LE(n, testapp::kRateSampleCapacity);
  EXPECT_EQ(n, w.lastRateInterval().count);
  EXPECT_EQ(lines.last().toStdString(), testapp::FormatRateLine(w.lastRateInterval()));
  int bars = 0;
  for (QGraphicsItem* item : w.ui.graphicsView->scene()->items())
    bars += item->type() == QGraphicsRectItem::Type;
  EXPECT_EQ(bars, lines.size());
  QTest::mouseClick(w.ui.clearHistoButton, Qt::LeftButton);
  bars = 0;
  for (QGraphicsItem* item : w.ui.graphicsView->scene()->items())
    bars += item->type() == QGraphicsRectItem::Type;
  EXPECT_EQ(bars, 0);
}

// A device whose updates all fail (its frames stopped) shows no rate in those intervals, and no
// bar for them, never the nominal 1000 Hz of a rate it did not measure; once it sends again the
// intervals show its rate again.
TEST_F(Views, ServoloopPageShowsNoRateWhileEveryUpdateFails) {
  qtTandrelTest& w = *window;
  OpenCorvo();
  const auto devices = sim::Bus1394::Instance().Devices();
  ASSERT_FALSE(devices.empty());
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_11);
  QTest::mouseClick(w.ui.hapticRate_startButton, Qt::LeftButton);
  QTextBrowser* box = w.ui.servoLoopUpdate_box;
  const auto lines = [&](const QString& start) {
    return box->toPlainText().split('\n').filter(QRegularExpression(QStringLiteral("^") + start)).size();
  };
  const auto bars = [&] {
    int n = 0;
    for (QGraphicsItem* item : w.ui.graphicsView->scene()->items())
      n += item->type() == QGraphicsRectItem::Type;
    return n;
  };
  const QString rate = QStringLiteral("N:  +[1-9]\\d*  Min:  [0-9.]+  Max:");
  const QString noRate = QStringLiteral(
      "N:     0  No rate: every update of the device failed in this interval \\(\\d+ ticks\\)");
  ASSERT_TRUE(WaitFor([&] { return lines(rate) >= 1; }, 10s)) << box->toPlainText().toStdString();

  devices.front()->SetStreamHalted(true);
  ASSERT_TRUE(WaitFor([&] { return lines(noRate) >= 2; }, 20s)) << box->toPlainText().toStdString();
  EXPECT_EQ(bars(), lines(QStringLiteral("N:  +\\d+  Min:"))) << "a bar for an interval without a rate";
  EXPECT_FALSE(box->toPlainText().contains(QStringLiteral("Mean:  1000.00  Var:  0.00")))
      << box->toPlainText().toStdString();
  devices.front()->SetStreamHalted(false);
  const int before = lines(rate);
  ASSERT_TRUE(WaitFor([&] { return lines(rate) >= before + 2; }, 20s)) << box->toPlainText().toStdString();
  EXPECT_GT(w.lastRateInterval().count, 0);
  QTest::mouseClick(w.ui.hapticRate_stoptButton, Qt::LeftButton);
}

// One statistics interval is one second, so that its sample count N reads as the rate in Hz, on
// the Servoloop page and on Performance Testing's Servo Loop Test alike: the window asks a
// precise timer for the period (a coarse one may fire 5 % early or late to share its wake-ups),
// 1000 ms at the 1000 Hz loop, and stops it with the measurement. How closely a loaded machine
// keeps that second is a wall-clock figure, not a verdict: the timer's kind and period pin it.
// The samples' own times (the sum of 1 / rate) only show that an interval holds the samples of
// its period: the median interval, which a stalled window (one interval up to the 2000 samples'
// two seconds, the next the shorter) does not move, lies well within half and twice a second.
class RateIntervals : public Views, public ::testing::WithParamInterface<bool> {};

TEST_P(RateIntervals, EachIntervalHoldsOneSecondOfSamples) {
  const bool performance = GetParam();
  qtTandrelTest& w = *window;
  if (performance) ChooseMode("ADV-3!");
  OpenCorvo();
  QTextBrowser* box = performance ? w.ui.servoloopText : w.ui.servoLoopUpdate_box;
  const auto preciseTimers = [&] {
    std::vector<QTimer*> running;
    for (QTimer* t : w.findChildren<QTimer*>()) {
      if (t->isActive() && t->timerType() == Qt::PreciseTimer) running.push_back(t);
    }
    return running;
  };
  ASSERT_TRUE(preciseTimers().empty());
  QPushButton* stop = performance ? w.ui.pushButton_10 : w.ui.hapticRate_stoptButton;
  if (performance) {
    w.ui.tabWidget->setCurrentWidget(w.ui.tab_15);
    w.ui.listWidget->setCurrentRow(5);  // "Servo Loop Test"
    QTest::mouseClick(w.ui.pushButton_9, Qt::LeftButton);
  } else {
    w.ui.tabWidget->setCurrentWidget(w.ui.tab_11);
    QTest::mouseClick(w.ui.hapticRate_startButton, Qt::LeftButton);
  }
  const std::vector<QTimer*> timers = preciseTimers();
  ASSERT_EQ(timers.size(), 1u) << "the measurement runs on one precise timer";
  EXPECT_EQ(timers.front()->interval(), 1000);
  EXPECT_FALSE(timers.front()->isSingleShot());

  // Each interval as the window summed it up, taken when its line goes onto the page.
  std::vector<testapp::RateInterval> intervals;
  QObject::connect(box, &QTextBrowser::textChanged, [&] {
    if (box->toPlainText().section('\n', -1).startsWith(QStringLiteral("N:"))) {
      intervals.push_back(w.lastRateInterval());
    }
  });
  ASSERT_TRUE(WaitFor([&] { return intervals.size() >= 4; }, 30s)) << box->toPlainText().toStdString();
  std::vector<double> seconds;
  for (const testapp::RateInterval& interval : intervals) seconds.push_back(interval.seconds);
  std::sort(seconds.begin(), seconds.end());
  const size_t n = seconds.size();
  const double median = (seconds[(n - 1) / 2] + seconds[n / 2]) / 2.0;
  std::string all;
  for (double s : seconds) all += std::to_string(s) + " ";
  EXPECT_GT(median, 0.5) << "intervals of " << all << "s";
  EXPECT_LT(median, 2.0) << "intervals of " << all << "s";
  QTest::mouseClick(stop, Qt::LeftButton);
  EXPECT_FALSE(timers.front()->isActive()) << "Stop ends the intervals";
}

INSTANTIATE_TEST_SUITE_P(Pages, RateIntervals, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ServoLoopTest" : "Servoloop";
                         });

TEST_F(Views, PerformanceTestingPassivityFiltersAndMemory) {
  qtTandrelTest& w = *window;
  ChooseMode("ADV-3!");
  OpenCorvo();
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_15);
  w.ui.listWidget->setCurrentRow(4);  // "Passivity Test"
  ASSERT_EQ(w.ui.listWidget->currentItem()->text(), QStringLiteral("Passivity Test"));
  EXPECT_TRUE(w.servoContext().flags.passivityActive.load());
  w.ui.gain_slider->setValue(25);
  EXPECT_FLOAT_EQ(w.servoContext().passivityGain.load(), 2.5f);
  const QImage passivity = Grab(w.ui.passivity_widget, "passivity");
  EXPECT_GT(CountNear(passivity, QColor::fromCmykF(0.0f, 0.5f, 0.0f, 0.0f).darker(200), 4), 1000);

  w.ui.listWidget->setCurrentRow(7);  // "Filters Test": arrows, no box
  EXPECT_FALSE(w.servoContext().flags.passivityActive.load());
  EXPECT_EQ(w.ui.gain_slider->value(), 0);
  EXPECT_TRUE(w.servoContext().flags.filtersActive.load());
  // The arrows stand at the raw position, wherever the arm is; with the callback's feed held
  // and the cursor at the centre, they are in sight.
  const QImage filters = Grab(w.ui.filters_render, "filters");
  EXPECT_GT(CountNear(filters, QColor::fromCmykF(0.0f, 0.5f, 0.0f, 0.0f).darker(200), 4), 1000);
  w.servoContext().flags.filtersActive.store(false);
  RunEventLoop(20ms);
  w.servoContext().filtersScene.cursor.Fill(0.0f);
  const QImage arrows = Grab(w.ui.filters_render, "filters-centre");
  EXPECT_GT(CountNear(arrows, QColor(255, 255, 0), 100), 200) << "no yellow arrows";
  w.servoContext().flags.filtersActive.store(true);

  w.ui.listWidget->setCurrentRow(5);  // "Servo Loop Test"
  EXPECT_FALSE(w.servoContext().flags.filtersActive.load());
  w.ui.lineEdit_6->setText(QStringLiteral("2000000000"));
  QTest::mouseClick(w.ui.pushButton_8, Qt::LeftButton);
  EXPECT_TRUE(w.ui.pushButton_8->isEnabled()) << "an oversized load was taken";
  EXPECT_TRUE(w.ui.servoloopText->toPlainText().contains(QStringLiteral("nothing loaded")));
  w.ui.lineEdit_6->setText(QStringLiteral("1000"));
  QTest::mouseClick(w.ui.pushButton_8, Qt::LeftButton);
  EXPECT_FALSE(w.ui.pushButton_8->isEnabled());
  EXPECT_TRUE(w.ui.pushButton_12->isEnabled());
  QTest::mouseClick(w.ui.pushButton_12, Qt::LeftButton);
  EXPECT_TRUE(w.ui.pushButton_8->isEnabled());
}

// Masks the date in the date line and returns the report with it.
std::string MaskDate(std::string report) {
  const std::string key = "\tTest Date amd Time:\t\t\t\t";
  const size_t at = report.find(key);
  if (at == std::string::npos) return report;
  const size_t end = report.find('\n', at);
  report.replace(at + key.size(), end - at - key.size(), "@DATE@");
  return report;
}

TEST_F(Views, AManufacturingRunEndsInTheReport) {
  qtTandrelTest& w = *window;
  ChooseMode("MANU-1");
  OpenCorvo();
  // Every page in turn, as an operator pressing Next, to the Summary page.
  while (w.ui.tabWidget->currentWidget() != w.ui.tab_12) {
    ASSERT_TRUE(w.ui.next_button->isEnabled())
        << w.ui.tabWidget->tabText(w.ui.tabWidget->currentIndex()).toStdString();
    QTest::mouseClick(w.ui.next_button, Qt::LeftButton);
    RunEventLoop(50ms);
  }
  const QString shown = w.ui.summary_text_browser->toPlainText();
  ASSERT_TRUE(shown.startsWith(QStringLiteral("Successfully generated a test report file : ")))
      << shown.toStdString();
  const std::string folder = std::string(std::getenv("XDG_DATA_HOME")) + "/Veltrane/Test_Reports";
  const std::string path = shown.mid(44).toStdString();
  EXPECT_EQ(fs::path(path).parent_path().string(), folder);
  EXPECT_TRUE(
      QRegularExpression(
          QStringLiteral("^Test_Report_00012345678_[^ ]+-\\d\\d-\\d{4}  \\d\\d-\\d\\d-\\d\\d-[^ ]+\\.txt$"))
          .match(QString::fromStdString(fs::path(path).filename().string()))
          .hasMatch())
      << path;
  const std::string report = MaskDate(ReadFile(path));
  if (const char* keep = std::getenv("TESTAPP_KEEP_REPORT")) testsupport::WriteText(keep, report);
  EXPECT_EQ(report, ReadFile(TESTAPP_TEST_DATA "/corvo_manufacturing_run_report.txt"));
  EXPECT_EQ(w.ui.test_result_status->text(), QStringLiteral("FAIL"));
  EXPECT_EQ(w.ui.test_result_status->styleSheet(),
            QStringLiteral("* { background-color: rgb(200,150,150) }"));

  // A report folder that cannot be made: the message replaces the earlier success line.
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_11);
  fs::remove_all(folder);
  testsupport::WriteText(folder, "a file where the folder belongs\n");
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_12);
  EXPECT_TRUE(w.ui.summary_text_browser->toPlainText().startsWith(
      QStringLiteral("Could not open the test report file : ") + QString::fromStdString(folder)))
      << w.ui.summary_text_browser->toPlainText().toStdString();
  // A maker's folder that cannot be made: no report, and the verdict of the last one stays.
  const fs::path maker = fs::path(folder).parent_path();
  fs::remove_all(maker);
  testsupport::WriteText(maker, "a file where the folder belongs\n");
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_11);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_12);
  EXPECT_EQ(w.ui.summary_text_browser->toPlainText(),
            QStringLiteral("Could not create the test report in path!"));
  EXPECT_EQ(w.ui.test_result_status->text(), QStringLiteral("FAIL"));
  fs::remove(maker);

  // The next device starts from a cleared record; the status keeps the last verdict until then.
  QTest::mouseClick(w.ui.pushButton_2, Qt::LeftButton);  // "TEST ANOTHER DEVICE"
  EXPECT_EQ(w.ui.test_result_status->text(), QStringLiteral("FAIL"));
  EXPECT_EQ(w.testResults().boxTestPassed, 0);
}

// A home named in Latin-1 with no XDG_DATA_HOME: the report lands in that home, under the bytes
// the environment gave, and the page names it there. Entering the Summary page again within the
// same local time (as when summer time ends) leaves every earlier report as it was.
TEST_F(Views, TheReportLandsInTheHomeAsNamedAndReplacesNoEarlierOne) {
  qtTandrelTest& w = *window;
  const std::string home = sandbox->Root() + "/J\xf6rg";
  fs::create_directory(home);
  sandbox->Environment().Set("HOME", home);
  sandbox->Environment().Set("XDG_DATA_HOME", std::nullopt);
  ChooseMode("MANU-1");
  OpenCorvo();
  const std::string folder = testapp::TestReportFolder(home + "/.local/share");
  // The report files in the folder, and the one the page names (as it shows the bytes).
  const auto reports = [&] {
    std::vector<std::string> names;
    if (fs::is_directory(folder)) {
      for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto named = [&](const std::vector<std::string>& files) {
    const QString shown = w.ui.summary_text_browser->toPlainText();
    const QString prefix = QStringLiteral("Successfully generated a test report file : ");
    EXPECT_TRUE(shown.startsWith(prefix)) << shown.toStdString();
    for (const std::string& file : files) {
      if (tandrel::gui::DisplayName(file) == shown.mid(prefix.size())) return file;
    }
    ADD_FAILURE() << "the page names no file of the folder: " << shown.toStdString();
    return std::string();
  };

  w.ui.tabWidget->setCurrentWidget(w.ui.tab_12);
  const std::vector<std::string> first = reports();
  ASSERT_EQ(first.size(), 1u) << "no report in the home's folder";
  EXPECT_EQ(named(first), first[0]);
  EXPECT_TRUE(w.ui.summary_text_browser->toPlainText().contains(QStringLiteral("/J") + QChar(0xF6) + "rg/"))
      << "the home's name shows its letter";
  EXPECT_EQ(ReadFile(first[0]).rfind("\nTANDREL TEST REPORT\n\n", 0), 0u);
  for (const auto& entry : fs::directory_iterator(sandbox->Root())) {
    EXPECT_EQ(entry.path().filename().string().find("J\xEF\xBF\xBD"), std::string::npos)
        << "a folder tree beside the home: " << entry.path();
  }

  // Reports of this device already stand at the names of the coming seconds.
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_11);
  const QDateTime now = QDateTime::currentDateTime();
  std::vector<std::pair<std::string, std::string>> earlier = {{first[0], ReadFile(first[0])}};
  for (int second = -1; second <= 10; ++second) {
    const QByteArray date = testapp::SystemLocaleTimeStamp(now.addSecs(second)).toLocal8Bit();
    const std::string path = folder + "/" + testapp::TestReportFileName("00012345678", date.toStdString());
    if (fs::exists(path)) continue;
    const std::string text = "an earlier unit's report " + std::to_string(second) + "\n";
    testsupport::WriteText(path, text);
    earlier.emplace_back(path, text);
  }
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_12);
  const std::vector<std::string> after = reports();
  ASSERT_EQ(after.size(), earlier.size() + 1) << "a report was replaced, or none written";
  const std::string latest = named(after);
  EXPECT_NE(latest.find(" (2).txt"), std::string::npos) << latest;
  EXPECT_EQ(ReadFile(latest).rfind("\nTANDREL TEST REPORT\n\n", 0), 0u);
  for (const auto& [path, text] : earlier) EXPECT_EQ(ReadFile(path), text) << path;
}

}  // namespace
