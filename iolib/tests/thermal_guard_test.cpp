// The over-temperature guard of the DAC path with the real thermal model: a sustained
// full-scale command latches at the tick the model's equations give (computed separately:
// motor code 20 from ambient at 1000 Hz crosses its 100 degC limit at the 2586th update), and
// the latch holds until every motor is below its restart margin.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "devaccess/tandrel_device.h"
#include "devices/tandrel_3dof_device.h"
#include "devices/thermal_file.h"
#include "devices/thermal_model.h"
#include "support/fake_connection.h"
#include "support/fake_library_clock.h"
#include "support/log_sandbox.h"

namespace {

constexpr char kDevice[] = "Arm";
constexpr int kLatchTick = 2586;

class ThermalGuard : public LogSandbox {
 protected:
  ThermalGuard() : data_{} {
    data_.modelType = kModelGrandisA;
    data_.descriptor.cardType = kCard1394;
    data_.tempCheckEnabled = 1;
    data_.updateRate = 1000.0;
    data_.dacBudget = -1;
    InitializeThermalState(data_.thermal);
    const int32_t codes[6] = {20, 20, 20, 0, 0, 0};
    EXPECT_TRUE(MotorThermalTable(data_.thermal, codes));
    for (int i = 0; i < 6; ++i) {
      data_.dacPerUnit[i] = 1.0;
      data_.maxMotorCommand[i] = 40000.0;
    }
    device_ = std::make_unique<CTandrel3DOFDevice>(&data_, kDevice);
    device_->AttachConnection(new FakeConnection(&data_.descriptor));
    OpenLogFile(kDevice);
  }

  void Command(double value) {
    for (int i = 0; i < 3; ++i) data_.motorCommand[i] = value;
  }
  // Full-scale updates until the guard refuses one (-1, too warm): the tick it did; 0 when none
  // did within three times the expected count, minus the tick when another error came first.
  int TicksToLatch() {
    Command(32767.0);
    for (int tick = 1; tick <= 3 * kLatchTick; ++tick) {
      const int result = device_->ComputeMotorDACValues(true);
      if (result != 0) return result == -1 ? tick : -tick;
    }
    return 0;
  }
  // Saves a temperature file with every motor's winding and core at `celsius`, written now.
  void SaveTemperatures(double celsius) {
    ThermalState saved = data_.thermal;
    for (int i = 0; i < 6; ++i) saved.copperTemp[i] = saved.ironTemp[i] = celsius;
    WriteTemperatureFile(&saved, kDevice, TemperatureFileClockNow());
  }
  // Seconds in which motor 0 of `from` cools to `celsius` (the analytic cooling).
  static double SecondsToCool(const ThermalState& from, double celsius) {
    double low = 0.0;
    double high = 36000.0;
    for (int i = 0; i < 100; ++i) {
      const double mid = (low + high) / 2;
      double copper = from.copperTemp[0];
      double iron = from.ironTemp[0];
      CoolMotor(from, 0, mid, copper, iron);
      (copper > celsius ? low : high) = mid;
    }
    return high;
  }
  std::string Log() const {
    CloseLogFile();
    return ReadText(LogPath(kDevice));
  }

  _TANDREL_DEVICE_DATA data_;
  std::unique_ptr<CTandrel3DOFDevice> device_;
};

TEST_F(ThermalGuard, SustainedFullScaleLatchesAtTheTickTheModelGives) {
  EXPECT_EQ(TicksToLatch(), kLatchTick);
  EXPECT_EQ(data_.overTempLatched, 1);
  EXPECT_GT(data_.thermal.copperTemp[0], 100.0);
  EXPECT_LT(data_.thermal.copperTemp[0], 100.01);

  // The estimate went to the temperature file, and the event to the debug log.
  const std::string file = ReadText(configDir() / "TANDReL Temperature (Arm)");
  EXPECT_EQ(file.rfind("100.01 100.01 100.01\n", 0), 0u) << file;
  EXPECT_NE(Log().find("Detected Motor Too Warm error, DAC = 32767, 32767, 32767\n"), std::string::npos);
}

// A temperature file colder than any motor (written just now, so nothing cools): the estimate
// starts at ambient, and a sustained full-scale command latches at the same tick as from there.
TEST_F(ThermalGuard, AColdTemperatureFileLatchesAtTheTickOfAmbient) {
  const int32_t codes[6] = {20, 20, 20, 0, 0, 0};
  for (const char* celsius : {"-230", "-2000", "-1e308"}) {
    SCOPED_TRACE(celsius);
    std::string text;
    for (int line = 0; line < 4; ++line) text += std::string(celsius) + " " + celsius + " " + celsius + "\n";
    text += std::to_string(TemperatureFileClockNow()) + "\n";
    testsupport::WriteText(configDir() / "TANDReL Temperature (Arm)", text);
    ASSERT_TRUE(MotorThermalTable(data_.thermal, codes));
    data_.overTempLatched = 0;
    ReadTemperatureFile(&data_.thermal, kDevice);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(data_.thermal.copperTemp[i], 26.0) << "motor " << i;
      EXPECT_EQ(data_.thermal.ironTemp[i], 26.0) << "motor " << i;
    }
    EXPECT_EQ(TicksToLatch(), kLatchTick);
  }
}

// The latched estimate cools for the time that really passed (the clock that counts a suspend),
// and the latch goes once every motor is below its restart margin. Neither a wall clock that
// jumps ahead nor a cooler temperature file cools it.
TEST_F(ThermalGuard, ReleaseWaitsForTheRestartMargin) {
  FakeLibraryClock clock;
  Command(32767.0);
  while (device_->ComputeMotorDACValues(true) == 0) {
  }
  ASSERT_EQ(data_.overTempLatched, 1);
  const ThermalState latched = data_.thermal;
  Command(0.0);

  // No time to cool: still latched.
  EXPECT_EQ(device_->ComputeMotorDACValues(true), -1);
  EXPECT_EQ(data_.overTempLatched, 1);

  clock.wallSeconds += 86400;
  SaveTemperatures(30.0);
  EXPECT_EQ(device_->ComputeMotorDACValues(true), -1);
  EXPECT_EQ(data_.overTempLatched, 1);
  EXPECT_GT(data_.thermal.copperTemp[0], 100.0) << "neither the wall clock nor the file cooled it";

  // Below the limit (100) but within the margin (6): still refused, at the temperature that
  // much time gives.
  const double within = SecondsToCool(latched, 97.0);
  clock.bootMicroseconds += static_cast<int64_t>(within * 1e6);
  EXPECT_EQ(device_->ComputeMotorDACValues(true), -1);
  EXPECT_EQ(data_.overTempLatched, 1);
  EXPECT_NEAR(data_.thermal.copperTemp[0], 97.0, 0.01);

  // Below the margin: released, and the command goes through.
  const double below = SecondsToCool(latched, 93.0);
  clock.bootMicroseconds += static_cast<int64_t>((below - within) * 1e6);
  EXPECT_EQ(device_->ComputeMotorDACValues(true), 0);
  EXPECT_EQ(data_.overTempLatched, 0);
  EXPECT_LT(data_.thermal.copperTemp[0], 94.0);
  EXPECT_GT(data_.thermal.copperTemp[0], 92.0);
}

TEST_F(ThermalGuard, NoCheckWhenTheTemperatureCheckIsOff) {
  data_.tempCheckEnabled = 0;
  Command(32767.0);
  for (int tick = 0; tick < kLatchTick + 10; ++tick) ASSERT_EQ(device_->ComputeMotorDACValues(true), 0);
  EXPECT_EQ(data_.thermal.copperTemp[0], 26.0);
}

}  // namespace
