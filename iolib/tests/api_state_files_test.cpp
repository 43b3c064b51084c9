// An open device's state files as applications see them through the device object: the
// temperature and calibration files another program on the same arm writes meanwhile, the
// results of a calibration the file did not take or that a device out of reach cannot give,
// and the folder an open device keeps whatever the configuration directory says later. What
// another program does is written by the test, as another process would write it.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "common/library_statics.h"
#include "devices/haptic_device.h"
#include "devices/thermal_file.h"
#include "devices/thermal_model.h"
#include "iolib/result_codes.h"
#include "platform/clock.h"
#include "support/api_fixture.h"
#include "support/api_open_sandbox.h"
#include "testing/file_text.h"

namespace {

namespace fs = std::filesystem;

// A temperature file with motor 0's winding and core as given, the other motors at ambient.
std::string TemperatureText(double copper0, double iron0, int64_t written) {
  char text[256];
  std::snprintf(text, sizeof text,
                "%.2f 26.00 26.00\n%.2f 26.00 26.00\n26.00 26.00 26.00\n26.00 26.00 26.00\n%lld\n", copper0,
                iron0, static_cast<long long>(written));
  return text;
}

const char* const kGrandisA[] = {"ModelType=A", "CardType=EPP", "L1=209.55", "L2=209.55"};

// The library's clocks as they run, but for the wall clock and the clock that counts a suspend,
// which stand still: a motor cools by the time a test gives, not by how long a loaded machine
// took over it.
class StoppedCoolingClocks : public platform::Clock {
 public:
  StoppedCoolingClocks() { SetLibraryClock(this); }
  ~StoppedCoolingClocks() override { SetLibraryClock(nullptr); }
  StoppedCoolingClocks(const StoppedCoolingClocks&) = delete;
  StoppedCoolingClocks& operator=(const StoppedCoolingClocks&) = delete;
  int64_t BootTimeMicroseconds() override { return 0; }
  int64_t WallClockSeconds() override { return wallSeconds_; }

 private:
  const int64_t wallSeconds_ = platform::WallClockSeconds();
};

class StateFiles : public ApiOpenSandbox {
 protected:
  StoppedCoolingClocks clocks_;

  void WriteGrandis(const std::string& name = "Arm") {
    WriteConfig(name, {kGrandisA[0], kGrandisA[1], kGrandisA[2], kGrandisA[3]});
  }
  void WriteTabla(const std::string& name = "Arm") {
    WriteConfig(name, {"ModelType=P", "CardType=EPP", "L1=209.55", "L2=209.55"});
  }
  fs::path Temperature(const fs::path& dir) const { return dir / "TANDReL Temperature (Arm)"; }
  fs::path Calibration(const fs::path& dir) const { return dir / "TANDReL Calibration (Arm)"; }
  // Motor 0's winding as the next opening of "Arm" reads it.
  double NextOpeningReads() {
    CIOLibAPI& next = NewApi(FakeTransportSystem());
    EXPECT_EQ(next.InitTandrel("Arm"), 0);
    const double copper = next.m_DeviceData.thermal.copperTemp[0];
    EXPECT_EQ(next.DisableTandrel(), 0);
    return copper;
  }
};

// ---------------------------------------------------------------------------------------------
// The temperature file at close: the hotter of this program's estimate and the file's.

// How this program lets go of the arm: closed by DisableTandrel (forces off first or not), or
// with forces on, the object ending without a close: on the stack, by a unique_ptr's reset, or
// unwound by an exception.
enum class Close { kDevice, kForcesThenDevice, kStackObject, kUniquePtrReset, kUnwound };

struct TemperatureCase {
  const char* name;
  double ownCopper;    // this program's estimate of motor 0 before it closes; 0: as read
  double theirCopper;  // what another program writes meanwhile; 0: nothing, -1: deletes the file
  double expected;     // motor 0 in the file after the close, as the next opening reads it
  double expectedIron;
  bool unchanged;  // the file keeps its bytes
  Close close;
};

class TemperatureAtClose : public StateFiles, public ::testing::WithParamInterface<TemperatureCase> {};

TEST_P(TemperatureAtClose, TheFileKeepsTheHotterEstimate) {
  const TemperatureCase& c = GetParam();
  WriteGrandis();
  const std::string earlier = TemperatureText(40.0, 35.0, TemperatureFileClockNow());
  WriteText(Temperature(configDir()), earlier);
  std::string before;
  // Opens `a` and runs it as far as its close: this program's estimate, the other's file.
  const auto openAndRun = [&](CIOLibAPI& a) {
    ASSERT_EQ(a.InitTandrel("Arm"), 0);
    ASSERT_NEAR(a.m_DeviceData.thermal.copperTemp[0], 40.0, 0.5);
    if (c.ownCopper > 0) {
      a.m_DeviceData.thermal.copperTemp[0] = c.ownCopper;  // as the model left it after driving
      a.m_DeviceData.thermal.ironTemp[0] = c.ownCopper - 10.0;
    }
    if (c.theirCopper > 0) {
      WriteText(Temperature(configDir()),
                TemperatureText(c.theirCopper, c.theirCopper - 10.0, TemperatureFileClockNow()));
    } else if (c.theirCopper < 0) {
      fs::remove(Temperature(configDir()));
    }
    before = fs::exists(Temperature(configDir())) ? ReadText(Temperature(configDir())) : "";
    if (c.close != Close::kDevice) a.m_DeviceData.forcesEnabled = 1;
  };
  switch (c.close) {
    case Close::kDevice:
    case Close::kForcesThenDevice: {
      CIOLibAPI& a = NewApi(FakeTransportSystem());
      openAndRun(a);
      if (HasFatalFailure()) return;
      if (c.close == Close::kForcesThenDevice) {
        EXPECT_EQ(a.DisableTandrelForces(), 0);
      }
      ASSERT_EQ(a.DisableTandrel(), 0);
      break;
    }
    case Close::kStackObject: {
      CIOLibAPI a(FakeTransportSystem());
      openAndRun(a);
      break;
    }
    case Close::kUniquePtrReset: {
      auto a = std::make_unique<CIOLibAPI>(FakeTransportSystem());
      openAndRun(*a);
      a.reset();
      break;
    }
    case Close::kUnwound:
      try {
        CIOLibAPI a(FakeTransportSystem());
        openAndRun(a);
        throw std::runtime_error("the application's own fault");
      } catch (const std::runtime_error&) {
      }
      break;
  }
  if (HasFatalFailure()) return;
  if (c.close != Close::kDevice && c.close != Close::kForcesThenDevice) {
    // The arm got the off command before its connection went.
    const ClosedFakeConnection& closed = LastClosedFakeConnection();
    ASSERT_TRUE(closed.closed);
    ASSERT_FALSE(closed.frames.empty());
    EXPECT_FALSE(closed.frames.back().control & kControlAmplifiers);
    for (const uint16_t word : closed.frames.back().dac) EXPECT_EQ(word, kIdleDacWord);
  }

  ASSERT_TRUE(fs::exists(Temperature(configDir())));
  const std::string after = ReadText(Temperature(configDir()));
  if (c.unchanged) {
    EXPECT_EQ(after, before) << "nothing new to say";
  }
  EXPECT_EQ(after, TemperatureText(c.expected, c.expectedIron, TemperatureFileClockNow()));
  EXPECT_NEAR(NextOpeningReads(), c.expected, 0.5) << after;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, TemperatureAtClose,
    ::testing::Values(
        TemperatureCase{"NobodyChangedIt", 0, 0, 40.0, 35.0, true, Close::kDevice},
        TemperatureCase{"AnotherProgramDroveTheMotor", 0, 82.17, 82.17, 72.17, true, Close::kDevice},
        TemperatureCase{"AnotherProgramDroveItForcesOffFirst", 0, 82.17, 82.17, 72.17, true,
                        Close::kForcesThenDevice},
        TemperatureCase{"ThisProgramDroveItHotter", 90.0, 60.0, 90.0, 80.0, false, Close::kDevice},
        TemperatureCase{"ThisProgramDroveItForcesOffFirst", 90.0, 60.0, 90.0, 80.0, false,
                        Close::kForcesThenDevice},
        TemperatureCase{"TheFileWasDeleted", 0, -1, 40.0, 35.0, false, Close::kDevice},
        TemperatureCase{"DroppedOnTheStackWithHotMotors", 90.0, 0, 90.0, 80.0, false, Close::kStackObject},
        TemperatureCase{"DroppedOnTheStackOverACoolerFile", 90.0, 60.0, 90.0, 80.0, false,
                        Close::kStackObject},
        TemperatureCase{"DroppedOnTheStackUnderAHotterFile", 70.0, 82.17, 82.17, 72.17, true,
                        Close::kStackObject},
        TemperatureCase{"ResetOverACoolerFile", 90.0, 60.0, 90.0, 80.0, false, Close::kUniquePtrReset},
        TemperatureCase{"ResetUnderAHotterFile", 70.0, 82.17, 82.17, 72.17, true, Close::kUniquePtrReset},
        TemperatureCase{"UnwoundOverACoolerFile", 90.0, 60.0, 90.0, 80.0, false, Close::kUnwound},
        TemperatureCase{"UnwoundUnderAHotterFile", 70.0, 82.17, 82.17, 72.17, true, Close::kUnwound}),
    [](const ::testing::TestParamInfo<TemperatureCase>& info) { return std::string(info.param.name); });

// An object that ends after its close writes the file no second time, and one whose open failed
// part-way writes none: its estimate was never read.
TEST_F(StateFiles, AnObjectEndingAfterItsCloseOrAFailedOpenWritesNoTemperatureFile) {
  WriteGrandis();
  {
    CIOLibAPI a(FakeTransportSystem());
    ASSERT_EQ(a.InitTandrel("Arm"), 0);
    a.m_DeviceData.thermal.copperTemp[0] = 90.0;
    a.m_DeviceData.forcesEnabled = 1;
    ASSERT_EQ(a.DisableTandrel(), 0);
    EXPECT_EQ(ReadText(Temperature(configDir())).substr(0, 6), "90.00 ");
    fs::remove(Temperature(configDir()));  // another program's doing, after the close
  }
  EXPECT_FALSE(fs::exists(Temperature(configDir()))) << "written twice";

  WriteConfig("Arm", {kGrandisA[0], kGrandisA[1], kGrandisA[2], kGrandisA[3], "Channel=2"});
  {
    CIOLibAPI a(FakeTransportSystem());
    ASSERT_LT(a.InitTandrel("Arm"), 0);
    ASSERT_NE(a.m_Device, nullptr) << "the device whose connection failed stays until the object goes";
    a.m_DeviceData.forcesEnabled = 1;
  }
  EXPECT_FALSE(fs::exists(Temperature(configDir()))) << "an object that never opened wrote its estimate";
}

// ---------------------------------------------------------------------------------------------
// The calibration file at close, as the two programs on a Corvo do: the one that held the arm
// without calibrating leaves the other one's new calibration alone.

TEST_F(StateFiles, AProgramThatCalibratedNothingLeavesTheOthersCalibration) {
  WriteConfig("Arm", {"ModelType=CORVO", "CardType=EPP"});
  const std::string calibrated =
      "Angle1 1.000000 \nAngle2 2.000000 \nAngle3 3.000000 \nAngle4 0.000000 \nAngle5 0.000000 \n"
      "Angle6 0.000000 \nVelocity1 0 \nVelocity2 0 \nVelocity3 0 \nVelocity4 0 \nVelocity5 0 \n"
      "Velocity6 2147483647 \nUserCorrectionsSet 0 \n";
  for (const bool before : {false, true}) {
    fs::remove(Calibration(configDir()));
    if (before) WriteText(Calibration(configDir()), "Angle1 9 \n");  // damaged: reads as none
    CIOLibAPI& a = NewApi(FakeTransportSystem());
    ASSERT_EQ(a.InitTandrel("Arm"), 0);
    WriteText(Calibration(configDir()), calibrated);  // the other program calibrated meanwhile
    ASSERT_EQ(a.DisableTandrel(), 0);
    EXPECT_EQ(ReadText(Calibration(configDir())), calibrated) << "with an earlier file: " << before;
  }
}

// ---------------------------------------------------------------------------------------------
// A calibration the file did not take, and one a device out of reach cannot give.

TEST_F(StateFiles, ACalibrationTheFileDidNotTakeIsReportedAsNotDone) {
  WriteTabla();
  CIOLibAPI& api = NewApi(FakeTransportSystem());
  ASSERT_EQ(api.InitTandrel("Arm"), 0);
  ASSERT_EQ(api.UpdateTandrel(), 0);
  fs::create_directories(Calibration(configDir()) / "in the way");
  const float held[3] = {10.0f, 20.0f, 30.0f};
  EXPECT_EQ(api.SetAngleOffsets(held), kTandrelNotFound);
  EXPECT_EQ(api.UpdateCalibration(), kTandrelNotFound);
  EXPECT_TRUE(fs::is_directory(Calibration(configDir()) / "in the way"));

  // With the file's place free again both succeed and the next opening reads the corrections.
  fs::remove_all(Calibration(configDir()));
  EXPECT_EQ(api.SetAngleOffsets(held), 0);
  EXPECT_EQ(api.UpdateCalibration(), 1);
  const std::string written = ReadText(Calibration(configDir()));
  EXPECT_NE(written.find("UserCorrectionsSet 1 \n"), std::string::npos) << written;
  ASSERT_EQ(api.DisableTandrel(), 0);
  EXPECT_EQ(ReadText(Calibration(configDir())), written);
  CIOLibAPI& next = NewApi(FakeTransportSystem());
  ASSERT_EQ(next.InitTandrel("Arm"), 0);
  int bits = 0;
  ASSERT_EQ(next.GetCalibrationStatus(bits), 1);
  EXPECT_EQ(bits, kCalibrationAllFound) << "the corrections hold at the next opening";
}

TEST_F(StateFiles, AnUpdateOfACalibrationFromADeviceOutOfReachFails) {
  WriteTabla();
  CIOLibAPI& api = NewApi(FakeTransportSystem());
  ASSERT_EQ(api.InitTandrel("Arm"), 0);
  FakeConnection* fake = LastFakeConnection();
  ASSERT_NE(fake, nullptr);
  ASSERT_EQ(api.UpdateTandrel(), 0);
  EXPECT_EQ(api.UpdateCalibration(), 1);

  // The last update found the device not answering.
  fake->failReads = 1;
  const int failed = api.UpdateTandrel();
  ASSERT_LT(failed, 0);
  const std::string file = fs::exists(Calibration(configDir())) ? ReadText(Calibration(configDir())) : "";
  EXPECT_EQ(api.UpdateCalibration(), failed);
  // The transport has noticed it is cut off, though no update has run since.
  fake->communicationFailed = false;
  ASSERT_EQ(api.UpdateTandrel(), 0);
  fake->communicationFailed = true;
  EXPECT_LT(api.UpdateCalibration(), 0);
  EXPECT_EQ(fs::exists(Calibration(configDir())) ? ReadText(Calibration(configDir())) : "", file)
      << "nothing is taken from a device out of reach";

  // Reachable again.
  fake->communicationFailed = false;
  ASSERT_EQ(api.UpdateTandrel(), 0);
  EXPECT_EQ(api.UpdateCalibration(), 1);
  EXPECT_EQ(NewApi(FakeTransportSystem()).UpdateCalibration(), kTandrelNoConnection)
      << "a device that is not open";
}

// ---------------------------------------------------------------------------------------------
// An open device's files stay in the folder it was opened from.

std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

TEST_F(StateFiles, AnOpenDeviceKeepsTheFolderItWasOpenedFrom) {
  WriteTabla();
  const fs::path other = root() / "other profile";
  fs::create_directories(other);
  WriteText(other / "Arm.config", "ModelType=P\nCardType=EPP\nL1=209.55\nL2=209.55\n");
  const std::string theirTemperature = TemperatureText(30.0, 28.0, TemperatureFileClockNow());
  const std::string theirCalibration = "Angle1 7 \n";
  WriteText(Temperature(other), theirTemperature);
  WriteText(Calibration(other), theirCalibration);
  WriteText(other / "Pinch Calibration (Arm)", "PinchMin 1 \nPinchMax 2 \n");
  const std::set<std::string> otherBefore = Listing(other);

  CIOLibAPI& api = NewApi(FakeTransportSystem());
  ASSERT_EQ(api.InitTandrel("Arm"), 0);
  ASSERT_EQ(api.UpdateTandrel(), 0);
  Environment("TANDREL_CONFIG_DIRECTORY", other.string());  // a framework switches profiles
  api.m_DeviceData.thermal.copperTemp[0] = 75.0;
  const float held[3] = {10.0f, 20.0f, 30.0f};
  EXPECT_EQ(api.SetAngleOffsets(held), 0);
  api.m_DeviceData.pinchType = 1;  // a thumbpad's limits go to the same folder
  EXPECT_EQ(api.SetPinchLimits(100, 3900), 0);
  ASSERT_EQ(api.DisableTandrel(), 0);

  EXPECT_EQ(Listing(other), otherBefore) << "no file of the open device in the other folder";
  EXPECT_EQ(ReadText(Temperature(other)), theirTemperature);
  EXPECT_EQ(ReadText(Calibration(other)), theirCalibration);
  EXPECT_EQ(ReadText(other / "Pinch Calibration (Arm)"), "PinchMin 1 \nPinchMax 2 \n");
  EXPECT_EQ(ReadText(configDir() / "Pinch Calibration (Arm)"), "PinchMin 100 \nPinchMax 3900 \n");
  EXPECT_NE(ReadText(Calibration(configDir())).find("UserCorrectionsSet 1 \n"), std::string::npos);
  Environment("TANDREL_CONFIG_DIRECTORY", configDir().string());
  EXPECT_NEAR(NextOpeningReads(), 75.0, 0.5) << "the estimate went to the folder it was opened from";
}

// ---------------------------------------------------------------------------------------------
// Forces on again after a forces-off write that failed: the estimate is newer than the file.

// Every write to a regular file of the process fails (EFBIG) for the object's lifetime.
class NoFileGrows {
 public:
  NoFileGrows() {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    active_ = ::getrlimit(RLIMIT_FSIZE, &previous_) == 0;
    rlimit none = previous_;
    none.rlim_cur = 0;
    active_ = active_ && ::setrlimit(RLIMIT_FSIZE, &none) == 0;
  }
  ~NoFileGrows() {
    if (active_) ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  bool Active() const { return active_; }
  NoFileGrows(const NoFileGrows&) = delete;
  NoFileGrows& operator=(const NoFileGrows&) = delete;

 private:
  rlimit previous_{};
  bool active_ = false;
  void (*previousHandler_)(int) = SIG_DFL;
};

class ForcesAgain : public ApiRigTest {};

TEST_F(ForcesAgain, ForcesOnAfterAFailedWriteKeepTheNewerEstimate) {
  const int32_t codes[6] = {20, 20, 20, 0, 0, 0};
  ASSERT_TRUE(MotorThermalTable(data_.thermal, codes));
  const std::string older = TemperatureText(26.0, 26.0, TemperatureFileClockNow());
  testsupport::WriteText(TemperatureFile(), older);
  ASSERT_EQ(api_.EnableTandrelForces(0), 0);
  data_.thermal.copperTemp[0] = 69.24;  // as the model stands after driving motor 0
  data_.thermal.ironTemp[0] = 50.0;
  {
    NoFileGrows full;
    ASSERT_TRUE(full.Active());
    EXPECT_EQ(api_.DisableTandrelForces(), 0);
  }
  EXPECT_EQ(ReadText(TemperatureFile()), older) << "the failed write left the older file";
  ASSERT_EQ(api_.EnableTandrelForces(0), 0);
  EXPECT_NEAR(data_.thermal.copperTemp[0], 69.24, 0.01) << "not the older file's 26";
  EXPECT_NEAR(data_.thermal.ironTemp[0], 50.0, 0.01);
  ASSERT_EQ(api_.DisableTandrelForces(), 0);
  EXPECT_EQ(ReadText(TemperatureFile()).substr(0, 6), "69.24 ") << ReadText(TemperatureFile());
}

// ---------------------------------------------------------------------------------------------
// A latched over-temperature cut-off within one opening: the wall clock moves neither way.

TEST_F(ForcesAgain, ALatchedCutOffWaitsForTheTimeThatReallyPassed) {
  const int32_t codes[6] = {20, 20, 20, 0, 0, 0};
  ASSERT_TRUE(MotorThermalTable(data_.thermal, codes));
  data_.thermal.copperTemp[0] = 101.0;  // over the limit
  data_.thermal.ironTemp[0] = 80.0;
  ASSERT_EQ(api_.EnableTandrelForces(0), 0);
  data_.overTempLatched = 1;
  ASSERT_EQ(api_.DisableTandrelForces(), 0);  // the estimate goes to the file

  for (const int64_t step : {3600, 86400, 10 * 365 * 86400}) {
    clock_.wallSeconds += step;  // the wall clock jumps forward: no motor cooled
    EXPECT_EQ(api_.EnableTandrelForces(0), -1) << "a wall step of " << step << " s";
    EXPECT_EQ(data_.overTempLatched, 1);
    EXPECT_GT(data_.thermal.copperTemp[0], 100.9);
  }
  clock_.wallSeconds -= 20 * 365 * 86400;  // and back before the file's time
  EXPECT_EQ(api_.EnableTandrelForces(0), -1);

  // An hour really passes, a suspend among it: the motor cooled and the cut-off goes.
  clock_.bootMicroseconds += int64_t{3600} * 1'000'000;
  EXPECT_EQ(api_.EnableTandrelForces(0), 0);
  EXPECT_EQ(data_.overTempLatched, 0);
  EXPECT_LT(data_.thermal.copperTemp[0], 60.0);
}

}  // namespace
