// The Test Forces page in the real window under X on the simulated Corvo: what the sliders ask
// for reaches the arm's command frame with the amplifiers on while the page is current, the
// motor moves the arm, and the motor check and the report pass only what the motors really
// did; another device opened starts with its sliders centred. Opening the device starts the
// process's servo loop (ServoLoop lock).
#include "support/tabla.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "gui/window_grab.h"
#include "sim/bus1394.h"
#include "support/window_driver.h"
#include "testing/comma_locale.h"
#include "testing/file_text.h"
#include "window/qt_tandrel_test.h"

namespace {

using tandrel::gui_test::WaitFor;
using testapp_test::PixelsLike;
using testapp_test::Report;
using namespace std::chrono_literals;

// How far a 12-bit DAC word of the frame lies from no torque (2047), with its sign.
int Drive(const sim::OutputFrame& frame, int word) {
  return static_cast<int>(frame.dac[word]) - sim::kIdleDac;
}

// The word of the frame that drives hardest, or -1 when all are idle.
int DrivenWord(const sim::OutputFrame& frame) {
  int best = -1;
  for (int k = 0; k < 3; ++k) {
    if (Drive(frame, k) != 0 && (best < 0 || std::abs(Drive(frame, k)) > std::abs(Drive(frame, best))))
      best = k;
  }
  return best;
}

// The horizontal centre of a slider's handle in a grab of the page, as a fraction of the
// slider's width: the columns that differ most from the slider's own background.
double HandleCentre(const QImage& page, const QRect& slider) {
  const QColor background = page.pixelColor(slider.left() + 1, slider.top() + 1);
  std::vector<int> marked(static_cast<size_t>(slider.width()), 0);
  int most = 0;
  for (int x = 0; x < slider.width(); ++x) {
    for (int y = 0; y < slider.height(); ++y) {
      const QColor c = page.pixelColor(slider.left() + x, slider.top() + y);
      if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
              std::abs(c.blue() - background.blue()) >
          60) {
        ++marked[static_cast<size_t>(x)];
      }
    }
    most = std::max(most, marked[static_cast<size_t>(x)]);
  }
  double sum = 0.0;
  int n = 0;
  for (int x = 0; x < slider.width(); ++x) {
    if (most > 0 && marked[static_cast<size_t>(x)] * 10 >= most * 8) {
      sum += x;
      ++n;
    }
  }
  return n > 0 ? sum / n / slider.width() : -1.0;
}

// Where the groove's fill ends in `area` of `image`, in pixels from the area's left: the fill
// (the palette's highlight) runs from the groove's start up to the slider's handle; -1 without.
int FillEnd(const QImage& image, const QRect& area, QColor highlight) {
  int end = -1;
  for (int x = 0; x < area.width(); ++x) {
    for (int y = 0; y < area.height(); ++y) {
      const QColor c = image.pixelColor(area.left() + x, area.top() + y);
      if (std::abs(c.red() - highlight.red()) + std::abs(c.green() - highlight.green()) +
              std::abs(c.blue() - highlight.blue()) <
          60) {
        end = x;
        break;
      }
    }
  }
  return end;
}

// A slider of `slider`'s size, range, ticks and looks at `value`, drawn on its own.
QImage TwinAt(const QSlider* slider, int value) {
  QSlider twin(slider->orientation());
  twin.setRange(slider->minimum(), slider->maximum());
  twin.setTickPosition(slider->tickPosition());
  twin.setTickInterval(slider->tickInterval());
  twin.setStyleSheet(slider->styleSheet());
  twin.resize(slider->size());
  twin.setValue(value);
  return twin.grab().toImage();
}

class TestForcesPage : public testapp_test::ShownWindowTest {
 protected:
  void TearDown() override {
    window.reset();
    if (arm != nullptr) arm->ClearInjectedFaults();
    ShownWindowTest::TearDown();
  }

  // Manufacturing mode, the Corvo opened on Select, and the operator on Test Forces.
  qtTandrelTest& OpenTestForces() {
    qtTandrelTest& w = *window;
    testapp_test::EnterCode(w, "MANU-1");
    QTest::mouseClick(w.ui.next_button, Qt::LeftButton);
    EXPECT_GE(w.openDeviceHandle(), 0);
    const auto devices = sim::Bus1394::Instance().Devices();
    EXPECT_FALSE(devices.empty());
    if (!devices.empty()) arm = &devices.front()->Arm();
    w.ui.tabWidget->setCurrentWidget(w.ui.tab_7);
    EXPECT_EQ(w.ui.tabWidget->tabText(w.ui.tabWidget->currentIndex()), QStringLiteral("Test Forces"));
    return w;
  }

  static std::string ForceLine(const std::string& report, int axis) {
    const std::string automatic = "AUTOMATIC INSPECTION: \nFORCES: \n";
    const size_t section = report.find(automatic);
    if (section == std::string::npos) return {};
    const std::string key = "        \xC2\xB7 Axis " + std::to_string(axis) + ": ";
    const size_t at = report.find(key, section);
    return at == std::string::npos ? std::string() : report.substr(at, report.find('\n', at) - at);
  }

  int32_t Encoder1(qtTandrelTest& w) { return w.servoContext().snapshot.encoders.Get(0); }

  sim::ArmPlant* arm = nullptr;
};

TEST_F(TestForcesPage, ASliderAtEitherEndDrivesItsMotorAndMovesTheArm) {
  qtTandrelTest& w = OpenTestForces();
  ASSERT_NE(arm, nullptr);
  ASSERT_TRUE(WaitFor([&] { return arm->AmplifiersActive(0); }, 5s))
      << "the amplifiers are on while Test Forces is current";
  EXPECT_NE(arm->LastCommand(0).control & sim::kControlAmplifiers, 0);
  EXPECT_EQ(DrivenWord(arm->LastCommand(0)), -1) << "sliders at 0: no torque";
  QTest::qWait(300);
  const int32_t atRest = Encoder1(w);

  // Motor 1 to the slider's upper end: -(20 x 10 x 100) on a Corvo.
  w.ui.slider_X->setValue(w.ui.slider_X->maximum());
  EXPECT_EQ(w.servoContext().sliderDac.Get(0), -20000);
  ASSERT_TRUE(WaitFor([&] { return DrivenWord(arm->LastCommand(0)) >= 0; }, 3s))
      << "the slider's DAC value reaches the device's frame";
  const int word = DrivenWord(arm->LastCommand(0));
  const int upper = Drive(arm->LastCommand(0), word);
  EXPECT_GT(std::abs(upper), 1000) << "a slider at its end drives hard: word "
                                   << arm->LastCommand(0).dac[word];
  ASSERT_TRUE(WaitFor([&] { return std::abs(Encoder1(w) - atRest) > 20; }, 5s))
      << "the motor moves the arm: encoder 1 stays at " << Encoder1(w);
  const int32_t pushedUp = Encoder1(w);
  EXPECT_TRUE(arm->AmplifiersActive(0)) << "no safety check switched them off";

  // What the operator sees while the arm moves: the handle at the slider's end, the DAC value.
  ASSERT_TRUE(WaitFor([&] { return w.ui.force_x->text() == QLatin1String("-20000"); }, 3s));
  const QImage page = tandrel::gui::GrabWidget(w.ui.tab_7);
  const QRect slider(w.ui.slider_X->mapTo(w.ui.tab_7, QPoint(0, 0)), w.ui.slider_X->size());
  EXPECT_GT(HandleCentre(page, slider), 0.85) << "the handle stands at the upper end";
  if (const char* keep = std::getenv("TESTAPP_KEEP_GRAB")) page.save(QString::fromLocal8Bit(keep));

  // The other end drives the other way.
  w.ui.slider_X->setValue(w.ui.slider_X->minimum());
  ASSERT_TRUE(WaitFor([&] { return Drive(arm->LastCommand(0), word) * upper < 0; }, 3s))
      << "word " << arm->LastCommand(0).dac[word];
  EXPECT_EQ(std::abs(Drive(arm->LastCommand(0), word)), std::abs(upper));
  ASSERT_TRUE(WaitFor([&] { return (Encoder1(w) - atRest) * (pushedUp - atRest) < 0; }, 5s))
      << "the arm moves back past its rest: encoder 1 at " << Encoder1(w) << ", rest " << atRest;

  // Both ways driven: motor 1 passes, and its slider turns green where the operator looks.
  ASSERT_TRUE(WaitFor([&] { return w.testResults().forcePassed[0] == 1; }, 3s));
  EXPECT_EQ(w.testResults().forcePassed[1], 0) << "motor 2 was never driven";
  const QImage passed = tandrel::gui::GrabWidget(w.ui.tab_7);
  EXPECT_GT(PixelsLike(passed, slider, QColor(0, 200, 0)), slider.width() * slider.height() / 4);

  // Leaving the page switches the motors off.
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_8);
  EXPECT_TRUE(WaitFor([&] { return !arm->AmplifiersActive(0); }, 3s)) << "forces off after Test Forces";
}

// The Box Test and Performance Testing exits run after Test Forces' entry: coming to Test
// Forces from any page, the slider's command still reaches the motor.
TEST_F(TestForcesPage, ForcesStayOnWhicheverPageTheOperatorComesFrom) {
  qtTandrelTest& w = OpenTestForces();
  ASSERT_NE(arm, nullptr);
  w.ui.slider_Y->setValue(50);
  for (QWidget* from : {w.ui.tab_10, w.ui.tab_6, w.ui.tab_11, w.ui.tab_3}) {
    const std::string name = w.ui.tabWidget->tabText(w.ui.tabWidget->indexOf(from)).toStdString();
    w.ui.tabWidget->setCurrentWidget(from);
    ASSERT_TRUE(WaitFor([&] { return DrivenWord(arm->LastCommand(0)) == -1; }, 3s))
        << "no slider command on " << name;
    w.ui.tabWidget->setCurrentWidget(w.ui.tab_7);
    EXPECT_TRUE(WaitFor([&] { return DrivenWord(arm->LastCommand(0)) >= 0 && arm->AmplifiersActive(0); }, 3s))
        << "back from " << name;
    QTest::qWait(200);
    EXPECT_TRUE(arm->AmplifiersActive(0)) << "and they stay on, back from " << name;
    EXPECT_NE(arm->LastCommand(0).control & sim::kControlAmplifiers, 0) << name;
  }
}

// A motor whose commands the device refuses never moves: neither the check nor the report
// passes it, whatever the slider and its label show.
TEST_F(TestForcesPage, AMotorTheDeviceNeverTookIsNotPassed) {
  qtTandrelTest& w = OpenTestForces();
  ASSERT_NE(arm, nullptr);
  arm->InjectFault(0, sim::ArmFault::kOverCurrent, 0, /*persistent=*/true);
  QTest::qWait(300);
  const int32_t before = Encoder1(w);
  for (int value : {100, -100}) {
    w.ui.slider_X->setValue(value);
    ASSERT_TRUE(WaitFor([&] { return w.ui.force_x->text() == QString::number(-200 * value); }, 3s));
    QTest::qWait(300);  // several motor checks
  }
  EXPECT_FALSE(arm->AmplifiersActive(0)) << "the faulted amplifiers drive nothing";
  EXPECT_LE(std::abs(Encoder1(w) - before), 5) << "the arm did not move";
  EXPECT_EQ(w.testResults().forcePassed[0], 0) << "motor 1 never moved";
  const std::string refused = ForceLine(Report(w), 1);
  EXPECT_NE(refused.find("* F *"), std::string::npos) << refused;

  // Cleared, the same slider movements pass motor 1 in the next report.
  arm->ClearInjectedFaults();
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_7);
  for (int value : {100, -100}) {
    w.ui.slider_X->setValue(value);
    ASSERT_TRUE(WaitFor([&] { return DrivenWord(arm->LastCommand(0)) >= 0; }, 5s)) << value;
    QTest::qWait(300);
  }
  ASSERT_TRUE(WaitFor([&] { return w.testResults().forcePassed[0] == 1; }, 3s));
  const std::string report = Report(w);
  EXPECT_NE(ForceLine(report, 1).find("    P"), std::string::npos) << ForceLine(report, 1);
  EXPECT_NE(ForceLine(report, 2).find("* F *"), std::string::npos) << ForceLine(report, 2);
}

// The Corvo's Test Forces left with motor 1 at +5, then a Tabla opened on Select: the new arm
// starts with no force, and its sliders say so.
class TestForcesAfterDeviceChange : public TestForcesPage {
 protected:
  void SetUp() override {
    testapp_test::WindowTest::SetUp();
    tabla = testapp_test::AddTabla(*sandbox, 7);  // listed when the window is made
    ASSERT_NE(tabla, nullptr);
    ASSERT_TRUE(ShowWindow());
  }
  void TearDown() override {
    window.reset();
    sim::EppCards::Instance().RemoveAllCards();
    TestForcesPage::TearDown();
  }

  std::shared_ptr<sim::EppCard> tabla;
};

TEST_F(TestForcesAfterDeviceChange, TheSlidersStandCentredAndTheMotorsGetNothing) {
  qtTandrelTest& w = OpenTestForces();
  ASSERT_NE(arm, nullptr);
  w.ui.slider_X->setValue(5);
  ASSERT_TRUE(WaitFor([&] { return DrivenWord(arm->LastCommand(0)) >= 0; }, 3s))
      << "the Corvo's motor 1 runs";

  w.ui.tabWidget->setCurrentWidget(w.ui.tab_1);
  w.ui.m_cmbTANDReL->setCurrentIndex(w.ui.m_cmbTANDReL->findText(QStringLiteral("Tabla")));
  ASSERT_EQ(w.ui.m_cmbTANDReL->currentText(), QStringLiteral("Tabla"));
  ASSERT_GE(w.openDeviceHandle(), 0) << w.ui.textBrowser->toPlainText().toStdString();
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_7);
  sim::ArmPlant& next = tabla->Arm();
  ASSERT_TRUE(WaitFor([&] { return next.AmplifiersActive(0); }, 5s)) << "the Tabla's amplifiers are on";
  ASSERT_TRUE(WaitFor([&] { return w.ui.force_x->text() == QLatin1String("0"); }, 3s))
      << "motor 1's DAC value reads " << w.ui.force_x->text().toStdString();

  // Where the operator looks: every slider's handle where a centred slider has it (at +5 the
  // groove's fill would reach some 9 px further).
  EXPECT_EQ(w.ui.slider_X->value(), 0);
  const QImage page = tandrel::gui::GrabWidget(w.ui.tab_7);
  for (QSlider* slider : {w.ui.slider_X, w.ui.slider_Y, w.ui.slider_Z}) {
    const QRect place(slider->mapTo(w.ui.tab_7, QPoint(0, 0)), slider->size());
    const QColor highlight = slider->palette().color(QPalette::Highlight);
    const QImage centred = TwinAt(slider, 0);
    const int expected = FillEnd(centred, centred.rect(), highlight);
    ASSERT_GT(expected, 0) << "a centred slider shows its fill";
    EXPECT_NEAR(FillEnd(page, place, highlight), expected, 2) << slider->objectName().toStdString();
  }
  QTest::qWait(300);
  EXPECT_EQ(DrivenWord(next.LastCommand(0)), -1) << "the Tabla's motors get nothing";

  // Touching another slider drives that motor alone: nothing of the Corvo's +5 comes back.
  w.ui.slider_Y->setValue(50);
  EXPECT_EQ(w.servoContext().sliderDac.Get(0), 0);
  EXPECT_EQ(w.servoContext().sliderDac.Get(1), 20 * 2 * 50);
  ASSERT_TRUE(WaitFor([&] { return DrivenWord(next.LastCommand(0)) >= 0; }, 3s));
  const sim::OutputFrame frame = next.LastCommand(0);
  int driven = 0;
  for (int k = 0; k < 3; ++k) driven += Drive(frame, k) != 0 ? 1 : 0;
  EXPECT_EQ(driven, 1) << "one motor runs";
}

// A Servoloop measurement left running: the rate branch comes before the sliders' command in
// the servo callback, so leaving the page ends the measurement and the slider drives its motor.
TEST_F(TestForcesPage, TheSlidersDriveTheirMotorAfterAServoloopMeasurementWasLeftRunning) {
  qtTandrelTest& w = OpenTestForces();
  ASSERT_NE(arm, nullptr);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_11);
  QTest::mouseClick(w.ui.hapticRate_startButton, Qt::LeftButton);
  ASSERT_TRUE(w.servoContext().flags.rateActive.load());
  QTest::qWait(100);
  QTest::mouseClick(w.ui.back_button, Qt::LeftButton);  // the Box Test
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_7);
  EXPECT_FALSE(w.servoContext().flags.rateActive.load()) << "the measurement ended with its page";
  EXPECT_TRUE(w.ui.hapticRate_startButton->isEnabled());
  w.ui.slider_X->setValue(w.ui.slider_X->maximum());
  ASSERT_TRUE(WaitFor([&] { return w.ui.force_x->text() == QLatin1String("-20000"); }, 3s));
  ASSERT_TRUE(WaitFor([&] { return DrivenWord(arm->LastCommand(0)) >= 0 && arm->AmplifiersActive(0); }, 3s))
      << "the slider's command reaches the frame";
  EXPECT_GT(std::abs(Drive(arm->LastCommand(0), DrivenWord(arm->LastCommand(0)))), 1000);
}

// Performance Testing (advanced mode) on the Corvo, a Tabla on the parallel port to change to:
// the frames each arm receives after a typed command, the passivity field or the friction ramp
// was left. A frame "drives" when the amplifiers are on and a DAC word carries torque.
class PerformanceCommands : public TestForcesAfterDeviceChange {
 protected:
  qtTandrelTest& OpenPerformanceTesting() {
    qtTandrelTest& w = *window;
    testapp_test::EnterCode(w, "ADV-3!");
    testapp_test::ChooseDevice(w, QStringLiteral("Corvo"));
    QTest::mouseClick(w.ui.next_button, Qt::LeftButton);
    EXPECT_GE(w.openDeviceHandle(), 0);
    const auto devices = sim::Bus1394::Instance().Devices();
    EXPECT_FALSE(devices.empty());
    if (!devices.empty()) arm = &devices.front()->Arm();
    w.ui.tabWidget->setCurrentWidget(w.ui.tab_15);
    return w;
  }

  // Types DAC 500, -300, 200 on Force Test and sets them: the Corvo's motors run.
  void TypeAndSetDac(qtTandrelTest& w) {
    w.ui.listWidget->setCurrentRow(1);  // "Force Test"
    ASSERT_EQ(w.ui.listWidget->currentItem()->text(), QStringLiteral("Force Test"));
    const char* values[3] = {"500", "-300", "200"};
    QLineEdit* fields[3] = {w.ui.cforce_1, w.ui.cforce_2, w.ui.cforce_3};
    for (int i = 0; i < 3; ++i) fields[i]->setText(QString::fromLatin1(values[i]));
    QTest::mouseClick(w.ui.pushButton_5, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return Drives(*arm); }, 5s)) << "the typed values drive the Corvo";
  }

  static bool Drives(const sim::ArmPlant& plant) {
    const sim::OutputFrame frame = plant.LastCommand(0);
    return (frame.control & sim::kControlAmplifiers) != 0 && DrivenWord(frame) >= 0;
  }

  // Over some 150 ms of frames, none drives and the amplifiers stay off.
  static void ExpectStill(const sim::ArmPlant& plant, const std::string& where) {
    ASSERT_TRUE(WaitFor([&] { return !plant.AmplifiersActive(0); }, 3s)) << "forces off " << where;
    for (int i = 0; i < 15; ++i) {
      QTest::qWait(10);
      EXPECT_FALSE(Drives(plant)) << where;
      EXPECT_FALSE(plant.AmplifiersActive(0)) << where;
    }
  }
};

TEST_F(PerformanceCommands, TypedCommandsEndWithThePageAndDriveNoOtherArm) {
  qtTandrelTest& w = OpenPerformanceTesting();
  ASSERT_NE(arm, nullptr);
  TypeAndSetDac(w);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_2);  // Calibrate
  ExpectStill(*arm, "on Calibrate");

  w.ui.tabWidget->setCurrentWidget(w.ui.tab_1);
  w.ui.m_cmbTANDReL->setCurrentIndex(w.ui.m_cmbTANDReL->findText(QStringLiteral("Tabla")));
  ASSERT_GE(w.openDeviceHandle(), 0) << w.ui.textBrowser->toPlainText().toStdString();
  ExpectStill(tabla->Arm(), "on the Tabla, still on Select");
  EXPECT_FALSE(w.servoContext().flags.perfForcesActive.load());
}

// Leaving the page with a typed command, the passivity field or the friction ramp current; and
// a sub-page change, which switches the forces off too.
TEST_F(PerformanceCommands, EveryPerformanceCommandEndsWhereTheForcesGoOff) {
  qtTandrelTest& w = OpenPerformanceTesting();
  ASSERT_NE(arm, nullptr);
  TypeAndSetDac(w);
  w.ui.listWidget->setCurrentRow(2);  // "Workspace Test"
  ExpectStill(*arm, "after the sub-page change");

  TypeAndSetDac(w);
  w.ui.listWidget->setCurrentRow(3);  // "Friction Test"
  QTest::mouseClick(w.ui.pushButton_4, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return arm->AmplifiersActive(0); }, 5s)) << "the ramp runs";
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_2);
  ExpectStill(*arm, "after leaving the friction ramp");
  EXPECT_FALSE(w.servoContext().flags.frictionPerfActive.load());

  // The Corvo rests below the box, outside its walls: the passivity field switches the forces on.
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_15);
  w.ui.listWidget->setCurrentRow(4);  // "Passivity Test"
  ASSERT_TRUE(WaitFor([&] { return arm->AmplifiersActive(0); }, 5s)) << "the field takes the arm";
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_2);
  ExpectStill(*arm, "after leaving the passivity field");
  EXPECT_FALSE(w.servoContext().flags.passivityActive.load());
  // Back on the page, its sub-page's field is what the page shows.
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_15);
  EXPECT_TRUE(w.servoContext().flags.passivityActive.load());
}

// Under a comma-decimal locale the technician types "1,5" for 1.5 N: no field that is not a
// number drives the arm as 0 (or as anything). Each such Set is refused in the error log, naming
// the field, and the motors get nothing; the same fields with "1.5" drive the Corvo.
TEST_F(PerformanceCommands, AFieldThatIsNoNumberIsRefusedAndCommandsNothing) {
  testsupport::ScopedCommaLocale locale;
  if (!locale.Active()) GTEST_SKIP() << locale.Reason();
  qtTandrelTest& w = OpenPerformanceTesting();
  ASSERT_NE(arm, nullptr);
  w.ui.listWidget->setCurrentRow(1);  // "Force Test"
  const struct {
    bool asForces;
    const char* texts[3];
    const char* refused;  // the message's start, null when the command drives
  } cases[] = {
      {true,
       {"0", "1,5", "0"},
       "DAC 2 / Force Y: \"1,5\" is not a number with a decimal point, as in 1.5; "
       "the command was not changed."},
      {true, {"abc", "0", "0"}, "DAC 1 / Force X: \"abc\" is not a number with a decimal point"},
      {false,
       {"500", "-300", "200,0"},
       "DAC 3 / Force Z: \"200,0\" is not a whole number, as in -300; the "
       "command was not changed."},
      {false, {"500", "1.5", "0"}, "DAC 2 / Force Y: \"1.5\" is not a whole number"},
      {true, {"0", "1.5", "0"}, nullptr},
  };
  QLineEdit* fields[3] = {w.ui.cforce_1, w.ui.cforce_2, w.ui.cforce_3};
  for (const auto& c : cases) {
    const int n = static_cast<int>(&c - cases);
    w.ui.sendForce_checkBox_2->setChecked(c.asForces);
    for (int i = 0; i < 3; ++i) fields[i]->setText(QString::fromLatin1(c.texts[i]));
    const QString logBefore = w.ui.error_browser->toPlainText();
    QTest::mouseClick(w.ui.pushButton_5, Qt::LeftButton);
    if (c.refused != nullptr) {
      const QString log = w.ui.error_browser->toPlainText().mid(logBefore.size());
      EXPECT_TRUE(log.contains(QString::fromLatin1(c.refused))) << n << ": " << log.toStdString();
      EXPECT_FALSE(w.servoContext().flags.perfForcesActive.load()) << n;
      ExpectStill(*arm, "after the refused case " + std::to_string(n));
    } else {
      EXPECT_TRUE(w.servoContext().flags.perfForcesActive.load()) << n;
      EXPECT_FLOAT_EQ(w.servoContext().perfForceValues.Get(1), 1.5f) << n;
      EXPECT_TRUE(WaitFor([&] { return Drives(*arm); }, 5s)) << "1.5 N drives the Corvo";
    }
  }
  QTest::mouseClick(w.ui.pushButton_15, Qt::LeftButton);  // "Clear"
  ExpectStill(*arm, "after Clear");
}

// The page's other modes end with it too: the workspace record and the processor load.
TEST_F(PerformanceCommands, TheRecordAndTheProcessorLoadEndWithThePage) {
  qtTandrelTest& w = OpenPerformanceTesting();
  w.ui.listWidget->setCurrentRow(2);  // "Workspace Test"
  QTest::mouseClick(w.ui.startRecord, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !w.ui.textBrowser_2->toPlainText().isEmpty(); }, 3s));
  w.ui.listWidget->setCurrentRow(5);  // "Servo Loop Test"
  QTest::mouseClick(w.ui.pushButton_7, Qt::LeftButton);
  ASSERT_FALSE(w.ui.pushButton_7->isEnabled()) << "the processor is loaded";
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_2);
  EXPECT_TRUE(w.ui.pushButton_7->isEnabled()) << "the load was released";
  EXPECT_TRUE(w.ui.startRecord->isEnabled()) << "the record stopped";
  const QString recorded = w.ui.textBrowser_2->toPlainText();
  QTest::qWait(100);
  EXPECT_EQ(w.ui.textBrowser_2->toPlainText(), recorded) << "nothing is recorded behind the page";
}

}  // namespace
