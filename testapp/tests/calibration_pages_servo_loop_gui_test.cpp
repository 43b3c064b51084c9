// The Calibrate and Calibration Details pages in the real window under X, on simulated arms: a
// Tabla on the parallel port at hardware revisions 7, 1 and 9 swept through its flags by the
// hand of the arm plant, a Corvo on IEEE 1394 seated in its inkwell, a Grandis A reset, and a
// six-axis arm with a thumbpad. Every test opens its device with the process's servo loop.
#include "sim/bus1394.h"
#include "support/tabla.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "gui/text_fit.h"
#include "gui/window_grab.h"
#include "iolib/tandrel.h"
#include "support/full_folder.h"
#include "support/window_driver.h"
#include "testing/file_text.h"
#include "window/qt_tandrel_test.h"

// The wall clock of this process, as every library in it reads it: while `steps` is set each
// reading is an hour later than the one before (a clock set forward again and again); the
// offset stays until `offset` is cleared. The other clocks are the system's.
namespace {
namespace wall_clock {
std::atomic<bool> steps{false};
std::atomic<long long> offset{0};
long long Seconds() {
  if (steps.load()) offset.fetch_add(3600);
  return offset.load();
}
}  // namespace wall_clock
}  // namespace

extern "C" __attribute__((visibility("default"))) int clock_gettime(clockid_t clock,
                                                                    struct timespec* time) noexcept {
  using Real = int (*)(clockid_t, struct timespec*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_gettime"));
  const int result = real(clock, time);
  if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
    time->tv_sec += static_cast<time_t>(wall_clock::Seconds());
  }
  return result;
}

extern "C" __attribute__((visibility("default"))) int gettimeofday(struct timeval* time,
                                                                   void* zone) noexcept {
  using Real = int (*)(struct timeval*, void*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "gettimeofday"));
  // The C library declares the argument non-null; a caller may pass null all the same.
  struct timeval* const seen = time;
  const int result = real(seen, zone);
  if (result == 0 && seen != nullptr) seen->tv_sec += static_cast<time_t>(wall_clock::Seconds());
  return result;
}

namespace {

namespace fs = std::filesystem;

constexpr int kSixAxisPort = 1;
constexpr int kGrandisPort = 2;
const QString kGreen = QStringLiteral("* { background-color: rgb(0,200,0) }");
const QString kPink = QStringLiteral("* { background-color: rgb(200,150,150) }");
const char kBullet[] = "    \xC2\xB7     ";

using tandrel::gui_test::WaitFor;
using testapp_test::Enter;
using testapp_test::FullFolder;
using testapp_test::OpenDevice;
using testapp_test::OwnMountNamespace;
using testapp_test::Sweep;
using namespace std::chrono_literals;

int Count(const QString& text, const QString& what) { return text.count(what); }

// Pixels of the illustration frame close to `colour`: which picture the page shows.
int PixelsLike(QWidget* frame, QColor colour) {
  const QImage image = tandrel::gui::GrabWidget(frame);
  return testapp_test::PixelsLike(image, image.rect(), colour);
}
const QColor kArrowGrey(0x77, 0x77, 0x77);  // the AUTO picture's arrows

double Luminance(QColor c) {
  const auto linear = [](double v) {
    v /= 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

// The contrast ratio (1 to 21) between a button's face, its commonest colour in the grab, and the
// pixel of its text area that stands out most from it: how readable its text is.
double TextContrast(QWidget* button) {
  const QImage image = tandrel::gui::GrabWidget(button);
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  }
  QRgb face = 0;
  int most = 0;
  for (const auto& [colour, n] : counts) {
    if (n > most) std::tie(face, most) = std::tie(colour, n);
  }
  const double faceL = Luminance(QColor(face));
  double best = 1.0;
  // Inside the frame the style draws around the face.
  for (int y = 4; y < image.height() - 4; ++y) {
    for (int x = 4; x < image.width() - 4; ++x) {
      const double l = Luminance(image.pixelColor(x, y));
      best = std::max(best, (std::max(l, faceL) + 0.05) / (std::min(l, faceL) + 0.05));
    }
  }
  return best;
}
constexpr double kReadable = 4.5;          // the usual least contrast for text
const QColor kBaseGrey(0xBD, 0xBD, 0xBD);  // the INKWELL picture's base

class CalibrationPages : public testapp_test::WindowTest {
 protected:
  void TearDown() override {
    window.reset();  // closes the device and stops the loop
    sim::EppCards::Instance().RemoveAllCards();
    WindowTest::TearDown();
  }

  std::shared_ptr<sim::EppCard> AddTabla(int revision) { return testapp_test::AddTabla(*sandbox, revision); }

  // A Grandis A on its own port of the parallel bus, with its "Grandis" .config file.
  void AddGrandis() {
    sim::EppCardOptions options;
    options.port = kGrandisPort;
    options.arm.modelType = kModelGrandisA;
    ASSERT_NE(sim::EppCards::Instance().AddCard(options), nullptr);
    sandbox->WriteConfig("Grandis", "ModelType=A\nCardType=EPP\nEPPDevice=2\nL1=209.55\nL2=209.55\n");
  }

  // The six-axis arm on its port of the parallel bus, with its "Six" .config file naming the
  // attachment (Extra6DOFOption: 0 none, 1 thumbpad, 2 scissor).
  std::shared_ptr<sim::EppCard> AddSixAxis(int attachment) {
    sim::EppCardOptions options;
    options.port = kSixAxisPort;
    options.arm.modelType = kModelGrandis6DOF;
    auto card = sim::EppCards::Instance().AddCard(options);
    sandbox->WriteConfig(
        "Six", "ModelType=P6\nCardType=DBLEPP\nEPPDevice=1\nL1=209.55\nL2=209.55\nExtra6DOFOption=" +
                   std::to_string(attachment) + "\n");
    return card;
  }

  std::string CalibrationFile(const std::string& name) const {
    return sandbox->ConfigDirectory() + "/TANDReL Calibration (" + name + ")";
  }
};

QString Browser2(const qtTandrelTest& w) { return w.ui.calibrate_textbrowser2->toPlainText(); }

TEST_F(CalibrationPages, TablaAtRevision7SweptThroughEveryFlagEndsCalibratedWithEveryWidthValid) {
  auto card = AddTabla(7);
  ASSERT_NE(card, nullptr);
  std::ofstream(CalibrationFile("Tabla")) << "Angle1 0 \n";
  qtTandrelTest& w = OpenWindow(true);
  OpenDevice(w, "Tabla");
  Enter(w, w.ui.tab_2);

  // Entry: the old calibration file is gone, named in the message, and the search begins.
  EXPECT_FALSE(fs::exists(CalibrationFile("Tabla")));
  EXPECT_EQ(w.ui.calibFileStatus->text(),
            QStringLiteral("Successfully deleted file :TANDReL Calibration (Tabla)"));
  EXPECT_EQ(
      w.ui.calibrate_textbrowser1->toPlainText(),
      QStringLiteral("You have chosen the following device profile for testing: \nTabla\n\nTandrel model "
                     "type: \nTANDREL Tabla"));
  EXPECT_TRUE(Browser2(w).startsWith(
      QStringLiteral("Successfully deleted file :TANDReL Calibration (Tabla)\nThis TANDREL model AUTO "
                     "calibrates when the moving "
                     "arm has been put through its entire range of motion in all three directions.\nPlease "
                     "slowly move the arm "
                     "from left to right, up and down, and towards and away from the unit.")))
      << Browser2(w).toStdString();
  for (QPushButton* home : {w.ui.X_HOME, w.ui.Y_HOME, w.ui.Z_HOME}) {
    EXPECT_TRUE(home->isVisible());
    EXPECT_EQ(home->text(), QStringLiteral("SEARCHING.."));
    EXPECT_EQ(home->styleSheet(), kPink);
  }
  EXPECT_FALSE(w.ui.calibrate_button->isEnabled());
  EXPECT_FALSE(w.ui.pinch_calibrate_button->isVisible()) << "no pinch attachment";
  EXPECT_EQ(w.ui.hardwareRev_label->text(), QStringLiteral("7"))
      << "read again once the arm has sent its image";
  EXPECT_GT(PixelsLike(w.ui.frame1, kArrowGrey), 300) << "the AUTO picture";
  EXPECT_LT(PixelsLike(w.ui.frame1, kBaseGrey), 1000);
  EXPECT_EQ(w.testResults().calibrationPassed, 0);

  Sweep(*card);
  ASSERT_TRUE(
      WaitFor([&] { return w.ui.calibrate_button->text() == QStringLiteral("CALIBRATION DONE"); }, 20s))
      << Browser2(w).toStdString();
  EXPECT_EQ(w.ui.calibrate_button->styleSheet(), kGreen);
  EXPECT_FALSE(w.ui.calibrate_button->isEnabled());
  EXPECT_EQ(w.ui.X_HOME->text(), QStringLiteral("X HOME FOUND"));
  EXPECT_EQ(w.ui.Y_HOME->text(), QStringLiteral("Y HOME FOUND"));
  EXPECT_EQ(w.ui.Z_HOME->text(), QStringLiteral("Z HOME FOUND"));
  EXPECT_EQ(w.ui.Z_HOME->styleSheet(), kGreen);
  EXPECT_TRUE(Browser2(w).endsWith(QStringLiteral("Calibration updated for Tabla..")));
  EXPECT_EQ(w.testResults().calibrationPassed, 1);
  int status = 0;
  EXPECT_GT(get_calibration_status(w.openDeviceHandle(), &status), 0);
  EXPECT_EQ(status & 0xF0, 0) << "the candidates were applied";
  EXPECT_TRUE(fs::exists(CalibrationFile("Tabla"))) << "the update wrote the new offsets";

  // The details page lists every flag and gap, each valid against the "Rev 7" limits.
  Enter(w, w.ui.tab_4);
  EXPECT_TRUE(w.ui.loseCalib_button->isEnabled() && w.ui.updateCalib_button->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return w.ui.calibDetails_textBox1->toPlainText().contains("Z axis"); }, 20s));
  QTest::qWait(100);
  const QString details = w.ui.calibDetails_textBox1->toPlainText();
  EXPECT_TRUE(details.startsWith(QStringLiteral("Counter:\t\t"))) << details.toStdString();
  EXPECT_TRUE(details.contains(QStringLiteral("Incorrect offsets:\tNo\tNo\tNo\t"))) << details.toStdString();
  EXPECT_TRUE(details.contains(QStringLiteral("Calibration status:\t0x0F"))) << details.toStdString();
  EXPECT_EQ(Count(details, "Found 3 flag(s)"), 2) << details.toStdString();
  EXPECT_EQ(Count(details, "Found 2 gap(s)"), 2);
  EXPECT_EQ(Count(details, "Found 1 flag(s)"), 1);
  EXPECT_EQ(Count(details, "(valid)"), 11) << details.toStdString();
  EXPECT_EQ(Count(details, "(invalid)"), 0);
  const QString status2 = w.ui.calibDetails_textBox2->toPlainText();
  EXPECT_TRUE(status2.contains(QStringLiteral("Hardware revision: 0x07"))) << status2.toStdString();
  EXPECT_TRUE(status2.contains(QStringLiteral("Watchdog: OK"))) << status2.toStdString();
  EXPECT_TRUE(status2.contains(QStringLiteral("      Overcurrent: OK")));

  // Leaving the page judges the widths for the report.
  Enter(w, w.ui.tab_3);
  const testapp::CalibrationWidthResults& r = w.calibrationWidthResults();
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(r.flagPass[i], 1) << r.flagLines[i];
    EXPECT_EQ(std::strncmp(r.flagLines[i], kBullet, std::strlen(kBullet)), 0) << r.flagLines[i];
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.gapPass[i], 1) << r.gapLines[i];
  EXPECT_EQ(std::string(r.flagLines[0]).rfind(std::string(kBullet) + "Flag 0   980  11", 0), 0u)
      << r.flagLines[0];
  EXPECT_EQ(std::string(r.gapLines[3]).rfind(std::string(kBullet) + "Gap 1  2280  24", 0), 0u)
      << r.gapLines[3];
  EXPECT_EQ(r.otherRevFlagLines[0][0], '\0');
}

// The revision comes with the arm's first input image: it is known as soon as the device is
// open, so Calibration Details reached without visiting Calibrate judges by the "Rev 7" rule.
TEST_F(CalibrationPages, TablaAtRevision7OpenedStraightIntoCalibrationDetailsUsesTheRev7Rule) {
  auto card = AddTabla(7);
  ASSERT_NE(card, nullptr);
  qtTandrelTest& w = OpenWindow(true);
  OpenDevice(w, "Tabla");
  EXPECT_EQ(w.ui.hardwareRev_label->text(), QStringLiteral("7"));
  testapp::CalibrationLimits rev7{};
  testapp::ReadCalibrationTestLimits(testapp::kParameterFolder, "Calibration test - Rev 7", rev7);
  testapp::CalibrationLimits other{};
  testapp::ReadCalibrationTestLimits(testapp::kParameterFolder, "Calibration test", other);
  ASSERT_NE(std::memcmp(&rev7, &other, sizeof rev7), 0) << "the two sections must differ for this test";
  EXPECT_EQ(std::memcmp(&w.calibrationWidthLimits(), &rev7, sizeof rev7), 0) << "not the Rev 7 limits";

  Enter(w, w.ui.tab_4);
  ASSERT_TRUE(
      WaitFor([&] { return w.ui.calibDetails_textBox2->toPlainText().contains("Hardware revision"); }, 20s));
  Enter(w, w.ui.tab_6);  // leaving the page judges the widths
  const testapp::CalibrationWidthResults& r = w.calibrationWidthResults();
  EXPECT_NE(r.flagLines[0][0], '\0') << "the revision 2-7 lines are written";
  EXPECT_EQ(r.otherRevFlagLines[0][0], '\0') << "not the other revisions' one line per axis";
}

class TablaRevision : public CalibrationPages, public ::testing::WithParamInterface<int> {};

// Other revisions: one flag per axis finds the home; the width check judges one flag per axis
// against the "[Calibration test]" limits (flag 2 of X and Y, flag 1 of Z).
TEST_P(TablaRevision, AnyFlagOnEachAxisCalibratesAndOneFlagPerAxisIsJudged) {
  const int revision = GetParam();
  auto card = AddTabla(revision);
  ASSERT_NE(card, nullptr);
  qtTandrelTest& w = OpenWindow(true);
  OpenDevice(w, "Tabla");
  Enter(w, w.ui.tab_2);
  EXPECT_EQ(w.ui.calibFileStatus->text(),
            QStringLiteral("Calibration file does not exist for this Tandrel."));
  Sweep(*card);
  ASSERT_TRUE(
      WaitFor([&] { return w.ui.calibrate_button->text() == QStringLiteral("CALIBRATION DONE"); }, 20s));
  EXPECT_EQ(w.testResults().calibrationPassed, 1);
  // Disabled on green, its text is still plain to read.
  EXPECT_FALSE(w.ui.calibrate_button->isEnabled());
  EXPECT_GE(TextContrast(w.ui.calibrate_button), kReadable);
  ASSERT_TRUE(WaitFor([&] { return !card->Arm().FollowingPath(); }, 20s));

  Enter(w, w.ui.tab_4);
  ASSERT_TRUE(
      WaitFor([&] { return w.ui.calibDetails_textBox2->toPlainText().contains("Hardware revision"); }, 20s));
  EXPECT_TRUE(w.ui.calibDetails_textBox2->toPlainText().contains(
      QString::asprintf("Hardware revision: 0x%02X", revision)));
  Enter(w, w.ui.tab_6);
  const testapp::CalibrationWidthResults& r = w.calibrationWidthResults();
  // Table A (revision 1) has wider middle flags than the limits allow; table B's fit them.
  const bool pass = revision >= 9;
  const char* judged[3] = {"Flag 1 ", "Flag 1 ", "Flag 0 "};
  const char* limits[3] = {"1230", "1179", "654"};
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(r.otherRevFlagPass[a], pass ? 1 : 0) << r.otherRevFlagLines[a];
    const std::string line = r.otherRevFlagLines[a];
    EXPECT_EQ(line.rfind(std::string(kBullet) + judged[a], 0), 0u) << line;
    EXPECT_NE(line.find(limits[a]), std::string::npos) << line;
    EXPECT_EQ(line.find("not detected"), std::string::npos) << line;
  }
  EXPECT_EQ(r.flagLines[0][0], '\0') << "the revision 2-7 lines are not written";
}

INSTANTIATE_TEST_SUITE_P(Revisions, TablaRevision, ::testing::Values(1, 9));

TEST_F(CalibrationPages, CorvoCalibratesAfterFiftyTicksSeatedInTheInkwell) {
  auto devices = sim::Bus1394::Instance().Devices();
  ASSERT_FALSE(devices.empty());
  std::shared_ptr<sim::Device1394> corvo = devices.front();
  corvo->Arm().SetInkwellSeated(false);
  qtTandrelTest& w = OpenWindow(false);
  OpenDevice(w, "Corvo");
  Enter(w, w.ui.tab_2);
  EXPECT_EQ(w.ui.calibrate_button->text(), QStringLiteral("CALIBRATE ?"));
  EXPECT_TRUE(w.ui.calibrate_button->isEnabled());
  EXPECT_FALSE(w.ui.X_HOME->isVisible());
  EXPECT_TRUE(
      Browser2(w).endsWith(QStringLiteral("This TANDREL model INKWELL calibrates when the heel of the moving "
                                          "arm is placed in the receptacle at the "
                                          "base of the unit  (the 'ink well').")));
  EXPECT_GT(PixelsLike(w.ui.frame1, kBaseGrey), 2000) << "the INKWELL picture";
  fs::remove(CalibrationFile("Corvo"));

  // Ticks with the stylus out of the inkwell do not count (75 page ticks here).
  QTest::qWait(1500);
  EXPECT_EQ(w.ui.calibrate_button->text(), QStringLiteral("CALIBRATE ?"));
  EXPECT_FALSE(fs::exists(CalibrationFile("Corvo"))) << "no update while the stylus is out";

  corvo->Arm().SeatInInkwell();
  ASSERT_TRUE(
      WaitFor([&] { return w.ui.calibrate_button->text() == QStringLiteral("CALIBRATION DONE !"); }, 20s));
  EXPECT_EQ(w.ui.calibrate_button->styleSheet(), kGreen);
  EXPECT_TRUE(Browser2(w).endsWith(QStringLiteral("Corvo calibration successfully updated.")));
  EXPECT_EQ(w.testResults().calibrationPassed, 1);
  EXPECT_TRUE(fs::exists(CalibrationFile("Corvo")));

  // A forced update from the button, said once the library has made it.
  QTest::mouseClick(w.ui.calibrate_button, Qt::LeftButton);
  EXPECT_TRUE(WaitFor(
      [&] { return Browser2(w).endsWith(QStringLiteral("Forced the Calibration update for Corvo..")); }, 10s))
      << Browser2(w).toStdString();
  EXPECT_EQ(w.testResults().calibrationPassed, 1);

  // The details page belongs to Tabla arms only (user mode does not even show it).
  EXPECT_LT(w.ui.tabWidget->indexOf(w.ui.tab_4), 0);
  corvo->Arm().SetInkwellSeated(false);
}

// The Corvo's calibration passes only on updates the library made. A board that hangs (no
// frames, commands ignored) before the Calibrate page, where the servo loop then does not start
// again, or on the page with the loop running, takes none: seated in the inkwell the page never
// says the calibration was updated, the forced update from the button says it failed, the pass
// flag stays clear and the report fails its line. Answering again on the page, the inkwell
// calibration completes. A healthy arm's forced update passes.
enum class CorvoBoard { kHealthy, kHungBeforeThePage, kHungOnThePage };

class CorvoCalibration : public CalibrationPages, public ::testing::WithParamInterface<CorvoBoard> {};

TEST_P(CorvoCalibration, PassesOnlyOnUpdatesTheLibraryMade) {
  auto devices = sim::Bus1394::Instance().Devices();
  ASSERT_FALSE(devices.empty());
  std::shared_ptr<sim::Device1394> corvo = devices.front();
  const bool healthy = GetParam() == CorvoBoard::kHealthy;
  corvo->Arm().SetInkwellSeated(healthy);  // the healthy arm seated at once, the hung ones later
  qtTandrelTest& w = OpenWindow(true);
  OpenDevice(w, "Corvo");
  const auto hang = [&] {
    const int before = w.servoContext().errors.Count();
    corvo->SetHung(true);
    // The loop's updates fail from the next frame wait on.
    ASSERT_TRUE(WaitFor([&] { return w.servoContext().errors.Count() > before; }, 10s));
  };
  if (GetParam() == CorvoBoard::kHungBeforeThePage) {
    corvo->Arm().SeatInInkwell();
    ASSERT_TRUE(WaitFor([&] { return w.servoContext().snapshot.inkwell.load() == 0; }, 10s));
    hang();
  }
  Enter(w, w.ui.tab_2);
  if (GetParam() == CorvoBoard::kHungOnThePage) {
    hang();
    corvo->Arm().SeatInInkwell();  // no frame tells it: the page goes on with the last one
  }
  if (healthy) {
    ASSERT_TRUE(
        WaitFor([&] { return w.ui.calibrate_button->text() == QStringLiteral("CALIBRATION DONE !"); }, 20s));
  } else {
    QTest::qWait(3000);  // fifty page ticks of 20 ms, three times over
    EXPECT_EQ(w.ui.calibrate_button->text(), QStringLiteral("CALIBRATE ?"));
    EXPECT_FALSE(Browser2(w).contains(QStringLiteral("Corvo calibration successfully updated.")));
    EXPECT_EQ(w.testResults().calibrationPassed, 0);
  }
  const QString before = Browser2(w);
  QTest::mouseClick(w.ui.calibrate_button, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return Browser2(w) != before; }, 10s));
  const QString said = Browser2(w).mid(before.size());
  if (healthy) {
    EXPECT_EQ(said, QStringLiteral("\nForced the Calibration update for Corvo.."));
  } else {
    EXPECT_TRUE(
        said.startsWith(QStringLiteral("\nError encountered during the forced Calibration update for "
                                       "Corvo (result -")))
        << said.toStdString();
    EXPECT_TRUE(said.endsWith(
        QStringLiteral("): the calibration was not updated. Check the device and the error log.")))
        << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("Forced the Calibration update for Corvo..")));
  }
  EXPECT_EQ(w.testResults().calibrationPassed, healthy ? 1 : 0);
  const std::string report = testapp_test::Report(w);
  const size_t at = report.find("Device can be calibrated successfully");
  ASSERT_NE(at, std::string::npos);
  const std::string line = report.substr(at, report.find('\n', at) - at);
  EXPECT_NE(line.find(healthy ? "    P" : "* F *"), std::string::npos) << line;

  if (GetParam() == CorvoBoard::kHungOnThePage) {
    // The board answers again, seated, and the page is back: the updates count from there.
    corvo->SetHung(false);
    Enter(w, w.ui.tab_2);
    ASSERT_TRUE(
        WaitFor([&] { return w.ui.calibrate_button->text() == QStringLiteral("CALIBRATION DONE !"); }, 20s));
    EXPECT_EQ(w.testResults().calibrationPassed, 1);
  }
  corvo->SetHung(false);
  corvo->Arm().SetInkwellSeated(false);
}

INSTANTIATE_TEST_SUITE_P(Boards, CorvoCalibration,
                         ::testing::Values(CorvoBoard::kHealthy, CorvoBoard::kHungBeforeThePage,
                                           CorvoBoard::kHungOnThePage),
                         [](const ::testing::TestParamInfo<CorvoBoard>& info) {
                           switch (info.param) {
                             case CorvoBoard::kHealthy:
                               return "Healthy";
                             case CorvoBoard::kHungBeforeThePage:
                               return "HungBeforeThePage";
                             case CorvoBoard::kHungOnThePage:
                               return "HungOnThePage";
                           }
                           return "";
                         });

TEST_F(CalibrationPages, CorvoDetailsPageIsNotValidAndSpaceDoesNothing) {
  auto devices = sim::Bus1394::Instance().Devices();
  ASSERT_FALSE(devices.empty());
  devices.front()->Arm().SetInkwellSeated(false);
  qtTandrelTest& w = OpenWindow(true);
  OpenDevice(w, "Corvo");
  Enter(w, w.ui.tab_2);
  const QString before = Browser2(w);
  QTest::keyClick(&w, Qt::Key_Space);
  QTest::qWait(50);
  EXPECT_EQ(Browser2(w), before) << "Space resets only arms without AUTO or INKWELL calibration";
  Enter(w, w.ui.tab_4);
  EXPECT_EQ(
      w.ui.calibDetails_textBox1->toPlainText(),
      QStringLiteral("This test is not valid for the device selected.\nPlease move on to the next test."));
  EXPECT_FALSE(w.ui.calibDetails_textBox1->isEnabled());
  EXPECT_FALSE(w.ui.loseCalib_button->isEnabled());
  EXPECT_FALSE(w.ui.updateCalib_button->isEnabled());
}

TEST_F(CalibrationPages, GrandisResetFromTheButtonAndFromSpaceOnTheCalibratePageOnly) {
  ASSERT_NO_FATAL_FAILURE(AddGrandis());
  qtTandrelTest& w = OpenWindow(true);
  OpenDevice(w, "Grandis");
  Enter(w, w.ui.tab_2);
  EXPECT_TRUE(Browser2(w).endsWith(
      QStringLiteral("This Tandrel model undergoes RESET type calibration.\nPlease Hold the TANDREL in the "
                     "reset position and "
                     "press ALT+C or click calibrate to reset.\nAt the RESET position, the links from the "
                     "4-bar linkage system "
                     "of the Tandrel must be orthogonal to each other to form a rectangle. ")))
      << Browser2(w).toStdString();
  EXPECT_TRUE(w.ui.calibrate_button->isEnabled());
  EXPECT_FALSE(w.ui.X_HOME->isVisible());
  EXPECT_GT(PixelsLike(w.ui.frame1, QColor(0x15, 0x65, 0xC0)), 300) << "the RESET picture";
  EXPECT_LT(PixelsLike(w.ui.frame1, kArrowGrey) + PixelsLike(w.ui.frame1, kBaseGrey), 300);

  QTest::mouseClick(w.ui.calibrate_button, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return Browser2(w).endsWith(QStringLiteral("RESET calibration.\n")); }, 20s))
      << Browser2(w).toStdString();
  EXPECT_TRUE(Browser2(w).endsWith(QStringLiteral("Tandrel successfully underwent RESET calibration.\n")));
  EXPECT_EQ(w.ui.calibrate_button->styleSheet(), kGreen);
  EXPECT_EQ(w.testResults().calibrationPassed, 1);

  // Space resets too, without touching the pass flag; on another page it does nothing.
  const int messages = Count(Browser2(w), "successfully underwent");
  QTest::keyClick(&w, Qt::Key_Space);
  ASSERT_TRUE(WaitFor([&] { return Count(Browser2(w), "successfully underwent") == messages + 1; }, 20s));
  Enter(w, w.ui.tab_3);
  QTest::keyClick(&w, Qt::Key_Space);
  QTest::qWait(100);
  EXPECT_EQ(Count(Browser2(w), "successfully underwent"), messages + 1);
}

// A request's time-out runs on the monotonic clock: with the wall clock set forward by an hour
// at every reading while the button posts the request, a Grandis reset and a Corvo's forced
// update, which the servo thread carries out at once, are told as done, not as failed.
enum class PostedRequest { kReset, kForcedUpdate };

class WallClockSteps : public CalibrationPages, public ::testing::WithParamInterface<PostedRequest> {};

TEST_P(WallClockSteps, LeaveARequestsTimeOutAlone) {
  const bool reset = GetParam() == PostedRequest::kReset;
  if (reset) {
    ASSERT_NO_FATAL_FAILURE(AddGrandis());
  }
  qtTandrelTest& w = OpenWindow(true);
  OpenDevice(w, reset ? "Grandis" : "Corvo");
  Enter(w, w.ui.tab_2);
  ASSERT_TRUE(w.ui.calibrate_button->isEnabled());
  const QString before = Browser2(w);
  const QDateTime wallBefore = QDateTime::currentDateTime();
  wall_clock::steps.store(true);
  QTest::mouseClick(w.ui.calibrate_button, Qt::LeftButton);
  QTest::qWait(20);
  wall_clock::steps.store(false);
  EXPECT_GT(wallBefore.secsTo(QDateTime::currentDateTime()), 3600) << "the wall clock went forward";
  ASSERT_TRUE(WaitFor([&] { return Browser2(w) != before; }, 10s));
  QTest::qWait(100);
  const QString said = Browser2(w).mid(before.size());
  EXPECT_EQ(said, reset ? QStringLiteral("\nTandrel successfully underwent RESET calibration.\n")
                        : QStringLiteral("\nForced the Calibration update for Corvo.."));
  EXPECT_EQ(w.testResults().calibrationPassed, 1);
  wall_clock::offset.store(0);
}

INSTANTIATE_TEST_SUITE_P(Requests, WallClockSteps,
                         ::testing::Values(PostedRequest::kReset, PostedRequest::kForcedUpdate),
                         [](const ::testing::TestParamInfo<PostedRequest>& info) {
                           return info.param == PostedRequest::kReset ? "Reset" : "ForcedUpdate";
                         });

// Space typed into the window as the keyboard delivers it, to whichever widget has the focus: on
// the Calibrate page it resets and the page stays, also with the Next or Back button focused.
TEST_F(CalibrationPages, SpaceOnTheCalibratePageResetsWhicheverWidgetHasTheFocus) {
  ASSERT_NO_FATAL_FAILURE(AddGrandis());
  qtTandrelTest& w = OpenWindow(true);
  OpenDevice(w, "Grandis");
  Enter(w, w.ui.tab_2);
  const int handle = w.openDeviceHandle();
  for (QWidget* focused : {static_cast<QWidget*>(w.ui.next_button), static_cast<QWidget*>(w.ui.back_button),
                           static_cast<QWidget*>(w.ui.calibrate_button)}) {
    // The window's focus widget takes the window's keys, active or not: the other GUI tests on
    // the same X server may take the active window at any moment.
    focused->setFocus();
    ASSERT_EQ(w.focusWidget(), focused) << focused->objectName().toStdString();
    const int messages = Count(Browser2(w), "successfully underwent");
    QTest::keyClick(w.windowHandle(), Qt::Key_Space);
    ASSERT_TRUE(WaitFor([&] { return Count(Browser2(w), "successfully underwent") == messages + 1; }, 5s))
        << focused->objectName().toStdString() << ": " << Browser2(w).toStdString();
    QTest::qWait(100);
    EXPECT_EQ(w.ui.tabWidget->currentWidget(), w.ui.tab_2) << focused->objectName().toStdString();
    EXPECT_EQ(w.openDeviceHandle(), handle) << "the device was opened again";
    EXPECT_EQ(Count(Browser2(w), "successfully underwent"), messages + 1) << "one reset per Space";
  }
  EXPECT_EQ(w.testResults().calibrationPassed, 0) << "Space leaves the pass flag alone";
}

// How far the Corvo's calibration had come when the operator went on to the next arm.
struct CorvoCase {
  const char* name;
  bool finished;  // seated in its inkwell until "CALIBRATION DONE !"
};

void PrintTo(const CorvoCase& c, std::ostream* os) { *os << c.name; }

class SixAxisAfterCorvo : public CalibrationPages, public ::testing::WithParamInterface<CorvoCase> {};

// Select, the Corvo, Calibrate, Back, the six-axis arm chosen on Select, Next: the Calibrate
// page shows the RESET button of its own kind, with the Alt+C its guidance names, and Alt+C
// resets the arm: its encoders read 0 where it stands.
TEST_P(SixAxisAfterCorvo, TheResetButtonIsBackAndAltCResetsTheArm) {
  auto card = AddSixAxis(0);
  ASSERT_NE(card, nullptr);
  auto devices = sim::Bus1394::Instance().Devices();
  ASSERT_FALSE(devices.empty());
  sim::ArmPlant& corvo = devices.front()->Arm();
  corvo.SetInkwellSeated(false);
  qtTandrelTest& w = OpenWindow(false);
  OpenDevice(w, "Corvo");
  Enter(w, w.ui.tab_2);
  ASSERT_EQ(w.ui.calibrate_button->text(), QStringLiteral("CALIBRATE ?"));
  if (GetParam().finished) {
    corvo.SeatInInkwell();
    ASSERT_TRUE(
        WaitFor([&] { return w.ui.calibrate_button->text() == QStringLiteral("CALIBRATION DONE !"); }, 20s));
    corvo.SetInkwellSeated(false);
  }

  QTest::mouseClick(w.ui.back_button, Qt::LeftButton);
  ASSERT_EQ(w.ui.tabWidget->currentWidget(), w.ui.tab_1);
  w.ui.m_cmbTANDReL->setCurrentIndex(w.ui.m_cmbTANDReL->findText(QStringLiteral("Six")));
  ASSERT_EQ(w.ui.m_cmbTANDReL->currentText(), QStringLiteral("Six"));
  ASSERT_GE(w.openDeviceHandle(), 0) << w.ui.textBrowser->toPlainText().toStdString();
  QTest::mouseClick(w.ui.next_button, Qt::LeftButton);
  ASSERT_EQ(w.ui.tabWidget->currentWidget(), w.ui.tab_2);
  ASSERT_TRUE(Browser2(w).contains(QStringLiteral("press ALT+C or click calibrate to reset.")))
      << Browser2(w).toStdString();
  EXPECT_EQ(w.ui.calibrate_button->text(), QStringLiteral("&CALIBRATE "));
  EXPECT_EQ(w.ui.calibrate_button->styleSheet(), kPink);
  EXPECT_TRUE(w.ui.calibrate_button->isEnabled());

  // The arm held away from where its encoders were last zeroed.
  card->Arm().SetChannelCount(0, card->Arm().ChannelCount(0) + 600);
  const auto encoders = [&] {
    std::array<int32_t, 6> counts{};
    for (size_t i = 0; i < counts.size(); ++i) counts[i] = w.servoContext().snapshot.encoders.Get(i);
    return counts;
  };
  const auto zeroed = [&] {
    const std::array<int32_t, 6> counts = encoders();
    return std::all_of(counts.begin(), counts.end(), [](int32_t c) { return c == 0; });
  };
  ASSERT_TRUE(WaitFor([&] { return !zeroed(); }, 5s));
  const int32_t held = card->Arm().ChannelCount(0);

  // A mnemonic reaches only the active window, which another GUI test on the same X server may
  // take at any moment: the window is made active again until the key has gone through.
  const auto reset = [&] { return Count(Browser2(w), "successfully underwent RESET") > 0; };
  for (int attempt = 0; attempt < 5 && !reset(); ++attempt) {
    w.activateWindow();
    if (!QTest::qWaitForWindowActive(&w)) continue;
    QTest::keyClick(&w, Qt::Key_C, Qt::AltModifier);
    WaitFor(reset, 2s);
  }
  ASSERT_TRUE(reset()) << "Alt+C did not reset the arm: " << Browser2(w).toStdString();
  EXPECT_TRUE(WaitFor(zeroed, 5s)) << "the encoders read " << encoders()[0] << ", " << encoders()[1] << ", "
                                   << encoders()[2];
  EXPECT_EQ(card->Arm().ChannelCount(0), held) << "the arm itself stays where it was held";
  EXPECT_EQ(w.ui.calibrate_button->styleSheet(), kGreen);
  EXPECT_EQ(w.testResults().calibrationPassed, 1) << "Alt+C clicks the button";
}

INSTANTIATE_TEST_SUITE_P(Corvo, SixAxisAfterCorvo,
                         ::testing::Values(CorvoCase{"LeftWaiting", false}, CorvoCase{"Calibrated", true}),
                         [](const ::testing::TestParamInfo<CorvoCase>& info) {
                           return std::string(info.param.name);
                         });

struct PinchCase {
  const char* name;
  int option;         // Extra6DOFOption: 1 thumbpad, 2 scissor
  const char* upper;  // "THUMBPAD", "SCISSOR"
  const char* title;  // "Thumbpad", "Scissor"
  const char* file;   // the limits the two clicks give
};

void PrintTo(const PinchCase& c, std::ostream* os) { *os << c.name; }

class SixAxisPinch : public CalibrationPages, public ::testing::WithParamInterface<PinchCase> {};

// Closed (3900) on the first click, open (150) on the second: the thumbpad (which pinch 1) takes
// the first reading as its second limit, the scissor as its first.
TEST_P(SixAxisPinch, IsCalibratedInTwoClicks) {
  const PinchCase& c = GetParam();
  const QString upper = QString::fromLatin1(c.upper);
  const QString title = QString::fromLatin1(c.title);
  auto card = AddSixAxis(c.option);
  ASSERT_NE(card, nullptr);
  card->Arm().SetAnalogValue(3900);
  qtTandrelTest& w = OpenWindow(true);
  OpenDevice(w, "Six");
  Enter(w, w.ui.tab_2);
  ASSERT_TRUE(w.ui.pinch_calibrate_button->isVisible());
  EXPECT_TRUE(w.ui.pinch_calibrate_button->isEnabled());
  EXPECT_EQ(w.ui.pinch_calibrate_button->text(), QStringLiteral("CLOSE %1 AND CLICK").arg(upper));
  EXPECT_TRUE(Browser2(w).endsWith(
      QStringLiteral("To Calibrate %1: Close the %2 and click button below").arg(title, upper)));
  EXPECT_TRUE(Browser2(w).contains(QStringLiteral("This Tandrel model undergoes RESET type calibration.")));
  EXPECT_TRUE(w.servoContext().flags.pinchActive.load());

  ASSERT_TRUE(WaitFor([&] { return w.servoContext().pinchValue.load() == 3900.0; }, 20s));
  QTest::mouseClick(w.ui.pinch_calibrate_button, Qt::LeftButton);
  EXPECT_EQ(w.ui.pinch_calibrate_button->text(), QStringLiteral("OPEN %1 AND CLICK").arg(upper));
  EXPECT_TRUE(Browser2(w).endsWith(QStringLiteral("Open %1 and press ALT+P.").arg(title)));

  card->Arm().SetAnalogValue(150);
  ASSERT_TRUE(WaitFor([&] { return w.servoContext().pinchValue.load() == 150.0; }, 20s));
  QTest::mouseClick(w.ui.pinch_calibrate_button, Qt::LeftButton);
  // Done once the servo thread has had the limits written.
  ASSERT_TRUE(WaitFor(
      [&] { return w.ui.pinch_calibrate_button->text() == QStringLiteral("%1 IS CALIBRATED").arg(upper); },
      10s))
      << w.ui.pinch_calibrate_button->text().toStdString();
  EXPECT_EQ(w.ui.pinch_calibrate_button->styleSheet(), kGreen);
  EXPECT_TRUE(Browser2(w).endsWith(QStringLiteral("%1 successfully calibrated").arg(title)));

  const std::string pinchFile = sandbox->ConfigDirectory() + "/Pinch Calibration (Six)";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(pinchFile); }, 20s));
  EXPECT_EQ(testsupport::ReadText(pinchFile), c.file);

  // The next visit finds the attachment calibrated.
  Enter(w, w.ui.tab_3);
  Enter(w, w.ui.tab_2);
  EXPECT_FALSE(w.ui.pinch_calibrate_button->isEnabled());
  EXPECT_EQ(w.ui.pinch_calibrate_button->text(), QStringLiteral("%1 IS CALIBRATED").arg(upper));
  EXPECT_GE(TextContrast(w.ui.pinch_calibrate_button), kReadable) << "disabled on green";
  EXPECT_TRUE(Browser2(w).endsWith(QStringLiteral("%1 is already calibrated").arg(upper)));
  EXPECT_FALSE(w.servoContext().flags.pinchActive.load());
}

// A first click on one arm is not the first of the next: the arm opened after it (another record
// of the same card) is calibrated from two readings of its own.
TEST_P(SixAxisPinch, TheNextArmOpenedStartsItsOwnTwoClicks) {
  const PinchCase& c = GetParam();
  const QString upper = QString::fromLatin1(c.upper);
  auto card = AddSixAxis(c.option);
  ASSERT_NE(card, nullptr);
  sandbox->WriteConfig("Six2",
                       "ModelType=P6\nCardType=DBLEPP\nEPPDevice=1\nL1=209.55\nL2=209.55\nExtra6DOFOption=" +
                           std::to_string(c.option) + "\n");
  card->Arm().SetAnalogValue(1000);
  qtTandrelTest& w = OpenWindow(true);
  OpenDevice(w, "Six");
  Enter(w, w.ui.tab_2);
  ASSERT_TRUE(WaitFor([&] { return w.servoContext().pinchValue.load() == 1000.0; }, 20s));
  QTest::mouseClick(w.ui.pinch_calibrate_button, Qt::LeftButton);
  ASSERT_EQ(w.ui.pinch_calibrate_button->text(), QStringLiteral("OPEN %1 AND CLICK").arg(upper));

  OpenDevice(w, "Six2");
  Enter(w, w.ui.tab_2);
  card->Arm().SetAnalogValue(3900);
  ASSERT_TRUE(WaitFor([&] { return w.servoContext().pinchValue.load() == 3900.0; }, 20s));
  QTest::mouseClick(w.ui.pinch_calibrate_button, Qt::LeftButton);
  EXPECT_EQ(w.ui.pinch_calibrate_button->text(), QStringLiteral("OPEN %1 AND CLICK").arg(upper))
      << "the first click on this arm";
  card->Arm().SetAnalogValue(150);
  ASSERT_TRUE(WaitFor([&] { return w.servoContext().pinchValue.load() == 150.0; }, 20s));
  QTest::mouseClick(w.ui.pinch_calibrate_button, Qt::LeftButton);
  const std::string pinchFile = sandbox->ConfigDirectory() + "/Pinch Calibration (Six2)";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(pinchFile); }, 20s));
  EXPECT_EQ(testsupport::ReadText(pinchFile), c.file) << "no reading of the arm before";
  EXPECT_FALSE(fs::exists(sandbox->ConfigDirectory() + "/Pinch Calibration (Six)"));
}

// A click of the pointer at the middle of the pinch button, where the countdown label lies over
// it, as the window system delivers it: the button takes it.
TEST_P(SixAxisPinch, ButtonTakesAPointerClickInItsMiddle) {
  const PinchCase& c = GetParam();
  auto card = AddSixAxis(c.option);
  ASSERT_NE(card, nullptr);
  qtTandrelTest& w = OpenWindow(true);
  OpenDevice(w, "Six");
  Enter(w, w.ui.tab_2);
  QPushButton* button = w.ui.pinch_calibrate_button;
  ASSERT_TRUE(button->isVisible() && button->isEnabled());
  ASSERT_TRUE(w.ui.calibTimerLabel->isVisible());
  const QPoint centre = button->mapTo(&w, button->rect().center());
  ASSERT_TRUE(
      w.ui.calibTimerLabel->geometry().contains(w.ui.calibTimerLabel->parentWidget()->mapFrom(&w, centre)))
      << "the label no longer lies over the button's middle";
  const QString upper = QString::fromLatin1(c.upper);
  QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, centre);
  ASSERT_TRUE(WaitFor([&] { return button->text() == QStringLiteral("OPEN %1 AND CLICK").arg(upper); }, 3s))
      << button->text().toStdString();
  // The second click ends the calibration (the click count outlives the window).
  QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, centre);
  EXPECT_TRUE(WaitFor([&] { return button->text() == QStringLiteral("%1 IS CALIBRATED").arg(upper); }, 3s))
      << button->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Attachments, SixAxisPinch,
    ::testing::Values(PinchCase{"Thumbpad", 1, "THUMBPAD", "Thumbpad", "PinchMin 150 \nPinchMax 3900 \n"},
                      PinchCase{"Scissor", 2, "SCISSOR", "Scissor", "PinchMin 3900 \nPinchMax 150 \n"}),
    [](const ::testing::TestParamInfo<PinchCase>& info) { return std::string(info.param.name); });

// The limits' file cannot be written when the thumbpad is calibrated: the configuration folder
// is full, or a folder stands where the file belongs. The page says the calibration was not
// saved and starts it again, what stood there is left alone, and the next opening finds the
// thumbpad not calibrated. A full folder needs a mount namespace of the test's own; without one
// that case is skipped, the folder in the file's place runs everywhere.
enum class PinchFileFault { kFullFolder, kFolderInPlace };

class UnsavedPinch : public CalibrationPages, public ::testing::WithParamInterface<PinchFileFault> {};

TEST_P(UnsavedPinch, APinchCalibrationThatCouldNotBeWrittenIsNotReportedAsDone) {
  const fs::path pinchFile = fs::path(sandbox->ConfigDirectory()) / "Pinch Calibration (Six)";
  std::optional<FullFolder> full;
  if (GetParam() == PinchFileFault::kFullFolder) {
    if (!OwnMountNamespace()) GTEST_SKIP() << "the process could not have a mount namespace of its own";
    full.emplace(sandbox->ConfigDirectory());
    if (!full->Mounted()) GTEST_SKIP() << "no file system of the test's own could be mounted on the folder";
  }
  auto card = AddSixAxis(kAttachmentThumb);
  ASSERT_NE(card, nullptr);
  if (full) {
    std::string why;
    ASSERT_TRUE(full->Fill(&why)) << why;
  } else {
    ASSERT_TRUE(fs::create_directories(pinchFile / "in the way"));
  }
  card->Arm().SetAnalogValue(3900);
  qtTandrelTest& w = OpenWindow(true);
  OpenDevice(w, "Six");
  Enter(w, w.ui.tab_2);
  ASSERT_TRUE(WaitFor([&] { return w.servoContext().pinchValue.load() == 3900.0; }, 20s));
  QTest::mouseClick(w.ui.pinch_calibrate_button, Qt::LeftButton);
  card->Arm().SetAnalogValue(150);
  ASSERT_TRUE(WaitFor([&] { return w.servoContext().pinchValue.load() == 150.0; }, 20s));
  QTest::mouseClick(w.ui.pinch_calibrate_button, Qt::LeftButton);

  ASSERT_TRUE(WaitFor([&] { return Browser2(w).contains(QStringLiteral("not saved")); }, 10s))
      << Browser2(w).toStdString();
  EXPECT_TRUE(Browser2(w).endsWith(
      QStringLiteral("Thumbpad calibration was not saved: the pinch calibration file could not be written. "
                     "Make room in the configuration folder and calibrate again.")))
      << Browser2(w).toStdString();
  EXPECT_FALSE(Browser2(w).contains(QStringLiteral("successfully calibrated")));
  EXPECT_EQ(w.ui.pinch_calibrate_button->text(), QStringLiteral("CLOSE THUMBPAD AND CLICK"));
  EXPECT_NE(w.ui.pinch_calibrate_button->styleSheet(), kGreen);
  if (full) {
    EXPECT_FALSE(fs::exists(pinchFile));
  } else {
    EXPECT_TRUE(fs::is_directory(pinchFile / "in the way")) << "the folder in the file's place is left alone";
  }

  // The device opened again reads no limits: the thumbpad waits for its calibration.
  Enter(w, w.ui.tab_1);
  ASSERT_GE(w.openDeviceHandle(), 0);
  Enter(w, w.ui.tab_2);
  EXPECT_TRUE(w.ui.pinch_calibrate_button->isEnabled());
  EXPECT_EQ(w.ui.pinch_calibrate_button->text(), QStringLiteral("CLOSE THUMBPAD AND CLICK"));
  EXPECT_FALSE(Browser2(w).contains(QStringLiteral("already calibrated"))) << Browser2(w).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Faults, UnsavedPinch,
                         ::testing::Values(PinchFileFault::kFullFolder, PinchFileFault::kFolderInPlace),
                         [](const ::testing::TestParamInfo<PinchFileFault>& info) {
                           return info.param == PinchFileFault::kFullFolder ? "FullFolder" : "FolderInPlace";
                         });

TEST_F(CalibrationPages, LoseAndUpdateButtonsOfTheDetailsPage) {
  auto card = AddTabla(7);
  ASSERT_NE(card, nullptr);
  qtTandrelTest& w = OpenWindow(true);
  OpenDevice(w, "Tabla");
  Enter(w, w.ui.tab_4);
  QTest::mouseClick(w.ui.updateCalib_button, Qt::LeftButton);
  EXPECT_EQ(w.ui.calibFileStatus->text(), QStringLiteral("Updated the calibration."));
  EXPECT_TRUE(fs::exists(CalibrationFile("Tabla")));
  QTest::mouseClick(w.ui.loseCalib_button, Qt::LeftButton);
  EXPECT_EQ(w.ui.calibFileStatus->text(),
            QStringLiteral("Successfully deleted file :TANDReL Calibration (Tabla)"));
  EXPECT_FALSE(fs::exists(CalibrationFile("Tabla")));
  QTest::mouseClick(w.ui.loseCalib_button, Qt::LeftButton);
  EXPECT_EQ(w.ui.calibFileStatus->text(),
            QStringLiteral("Calibration file does not exist for this Tandrel."));
  // The servo loop runs again after each button.
  const QString counter = w.ui.calibDetails_textBox1->toPlainText().section('\n', 0, 0);
  ASSERT_TRUE(
      WaitFor([&] { return w.ui.calibDetails_textBox1->toPlainText().section('\n', 0, 0) != counter; }, 20s));
  int status = 0;
  EXPECT_GT(get_calibration_status(w.openDeviceHandle(), &status), 0);
}

// The calibration file cannot be written when Update is pressed: the configuration folder is
// full, or a folder stands where the file belongs. The page tells the update failed and why,
// never that it was done; once the file can be written again, Update writes it.
class UnsavedCalibration : public CalibrationPages, public ::testing::WithParamInterface<PinchFileFault> {};

TEST_P(UnsavedCalibration, AnUpdateTheFileDidNotTakeIsNotReportedAsDone) {
  const fs::path file = CalibrationFile("Tabla");
  std::optional<FullFolder> full;
  if (GetParam() == PinchFileFault::kFullFolder) {
    if (!OwnMountNamespace()) GTEST_SKIP() << "the process could not have a mount namespace of its own";
    full.emplace(sandbox->ConfigDirectory());
    if (!full->Mounted()) GTEST_SKIP() << "no file system of the test's own could be mounted on the folder";
  }
  auto card = AddTabla(7);
  ASSERT_NE(card, nullptr);
  if (full) {
    std::string why;
    ASSERT_TRUE(full->Fill(&why)) << why;
  } else {
    ASSERT_TRUE(fs::create_directories(file / "in the way"));
  }
  qtTandrelTest& w = OpenWindow(true);
  OpenDevice(w, "Tabla");
  Enter(w, w.ui.tab_4);
  QTest::mouseClick(w.ui.updateCalib_button, Qt::LeftButton);
  EXPECT_EQ(
      w.ui.calibFileStatus->text(),
      QStringLiteral("Error encountered when updating calibration for Tabla: the calibration file could "
                     "not be written."));
  // The whole of it shows, not only what fits on the label's first line.
  const QStringList cut = tandrel::gui::CutTexts(w.ui.tab_4).filter(QStringLiteral("calibFileStatus"));
  EXPECT_TRUE(cut.isEmpty()) << cut.join('\n').toStdString();
  if (full) {
    EXPECT_FALSE(fs::exists(file));
    fs::remove(fs::path(sandbox->ConfigDirectory()) / "filler");
  } else {
    EXPECT_TRUE(fs::is_directory(file / "in the way")) << "the folder in the file's place is left alone";
    fs::remove_all(file);
  }

  // With room again, the same button writes the file and says so.
  QTest::mouseClick(w.ui.updateCalib_button, Qt::LeftButton);
  EXPECT_EQ(w.ui.calibFileStatus->text(), QStringLiteral("Updated the calibration."));
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_NE(testsupport::ReadText(file.string()).find("Angle1 "), std::string::npos)
      << testsupport::ReadText(file.string());
}

INSTANTIATE_TEST_SUITE_P(Faults, UnsavedCalibration,
                         ::testing::Values(PinchFileFault::kFullFolder, PinchFileFault::kFolderInPlace),
                         [](const ::testing::TestParamInfo<PinchFileFault>& info) {
                           return info.param == PinchFileFault::kFullFolder ? "FullFolder" : "FolderInPlace";
                         });

}  // namespace

namespace {

// Another holder of the cross-process "ServoLoop" lock: a second open of the lock file contends
// with this process's as another process would.
class ServoLoopLockHolder {
 public:
  ServoLoopLockHolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string dir = runtime != nullptr && *runtime != '\0'
                                ? std::string(runtime)
                                : "/tmp/tandrel-" + std::to_string(::geteuid());
    fd_ = ::open((dir + "/ServoLoop.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  }
  ~ServoLoopLockHolder() {
    if (taker_.joinable()) taker_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  // Takes the lock as soon as it is free, from a thread of its own; false after `seconds`.
  void TakeWhenFree(double seconds) {
    taker_ = std::thread([this, seconds] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
      while (fd_ >= 0 && std::chrono::steady_clock::now() < end) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
          taken_ = true;
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    });
  }
  bool Taken() {
    if (taker_.joinable()) taker_.join();
    return taken_;
  }
  bool TakenYet() const { return taken_; }

 private:
  int fd_ = -1;
  std::thread taker_;
  std::atomic<bool> taken_{false};
};

TEST_F(CalibrationPages, AServoLoopThatCannotRestartIsReportedOnThePageAndInTheErrorLog) {
  auto card = AddTabla(7);
  ASSERT_NE(card, nullptr);
  qtTandrelTest& w = OpenWindow(true);
  OpenDevice(w, "Tabla");
  Enter(w, w.ui.tab_4);
  ServoLoopLockHolder other;
  // The button stops the loop, which frees the lock for the other holder. The lock is free only
  // for the few milliseconds until the button restarts the loop, and a loaded machine may not run
  // the holder's thread in that gap: the button is pressed again until the holder got the lock.
  other.TakeWhenFree(10.0);
  QTest::qWait(50);
  for (int press = 0; press < 20 && !other.TakenYet(); ++press)
    QTest::mouseClick(w.ui.loseCalib_button, Qt::LeftButton);
  ASSERT_TRUE(other.Taken());
  ASSERT_TRUE(WaitFor(
      [&] { return w.ui.calibFileStatus->text() == QStringLiteral("Error starting ServoLoop"); }, 20s));
  ASSERT_TRUE(WaitFor(
      [&] {
        return w.ui.error_browser->toPlainText().contains(QStringLiteral(" : Error starting ServoLoop"));
      },
      20s));
  EXPECT_TRUE(
      w.ui.calibrate_textbrowser2->toPlainText().endsWith(QStringLiteral("Error starting ServoLoop")));
}

}  // namespace
