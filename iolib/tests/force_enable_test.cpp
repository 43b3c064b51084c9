// Switching forces on and off against the scripted connection. Every transfer of the test
// connection takes 1 ms of the injected clock, so the 3000 ms poll of the enable and the 20 ms
// amplifier loop run to their deadlines at once; a device fault is scripted as a watchdog fault
// that clears at a given time.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "devaccess/tandrel_device.h"
#include "devices/thermal_file.h"
#include "devices/thermal_model.h"
#include "support/api_fixture.h"

namespace {

constexpr int64_t kMs = 1000;

class ForceEnable : public ApiRigTest {
 protected:
  // Milliseconds of the injected clock since `start`.
  int64_t ElapsedMs(int64_t start) const { return (clock_.microseconds - start) / kMs; }
  void DirtyCommandState() {
    for (int i = 0; i < 6; ++i) {
      data_.jointTorque[i] = 1.0;
      data_.motorCommand[i] = 2.0;
      data_.dacValue[i] = 3;
    }
  }
  void ExpectCommandStateCleared(const char* what) {
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(data_.jointTorque[i], 0.0) << what << ", axis " << i;
      EXPECT_EQ(data_.motorCommand[i], 0.0) << what << ", axis " << i;
      EXPECT_EQ(data_.dacValue[i], 0) << what << ", axis " << i;
    }
  }
};

TEST_F(ForceEnable, WaitsUntilTheDeviceFaultClears) {
  const int64_t start = clock_.microseconds;
  fake_.faultUntilUs = start + 1500 * kMs;
  data_.statusErrorCount = 7;
  data_.updateCount = 40;
  DirtyCommandState();

  EXPECT_EQ(api_.EnableTandrelForces(1), 0);
  EXPECT_GE(ElapsedMs(start), 1500);
  EXPECT_LT(ElapsedMs(start), 1600) << "the poll ends with the first good status";
  EXPECT_EQ(data_.forcesEnabled, 1);
  EXPECT_TRUE(fake_.LastFrameAmplifiersOn());
  EXPECT_EQ(data_.statusErrorCount, 0);
  EXPECT_EQ(data_.updateCount, 40) << "the velocity estimate goes on";
  EXPECT_EQ(data_.rampActive, 1);
  ExpectCommandStateCleared("after the enable");
  ASSERT_EQ(api_.SendTandrelForce(std::array<double, 3>{0, 0, 1}.data()), 0);
  EXPECT_EQ(data_.lastForce[2], 0.0) << "the ramp starts again from no force";
}

TEST_F(ForceEnable, GivesUpAfter3000MsAndSwitchesTheAmplifiersOffAgain) {
  const int64_t start = clock_.microseconds;
  fake_.faultUntilUs = start + 60'000 * kMs;

  EXPECT_EQ(api_.EnableTandrelForces(1), -4);
  EXPECT_GE(ElapsedMs(start), 3000);
  EXPECT_LT(ElapsedMs(start), 3100);
  EXPECT_EQ(data_.forcesEnabled, 0);
  EXPECT_FALSE(fake_.LastFrameAmplifiersOn());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fake_.frames.back().dac[i], kIdleDacWord) << i;
  EXPECT_EQ(api_.SendTandrelForce(std::array<double, 3>{1, 0, 0}.data()), -12);
}

// The three-axis wait judges the device's answer to the enable. On IEEE 1394 only a read brings
// that answer into the image, so each poll reads the newest frame after its write: a device that
// is ready is enabled, one that stays faulted is not.
TEST_F(ForceEnable, OnIeee1394TheWaitReadsTheDevicesAnswerAfterEachWrite) {
  const InputImage faulted =
      FakeConnection::Image({0, 0, 0}, {}, FakeConnection::kDefaultStatus & ~kStatusWatchdogGood);
  const InputImage ready = FakeConnection::Image({0, 0, 0});
  // The image of the ticks before the enable, which sent no commands.
  fake_.PushImage(faulted);
  ASSERT_EQ(device_.ReadWriteTandrelData(0, 0), 0);

  fake_.PushImage(ready);
  int reads = fake_.reads;
  EXPECT_EQ(api_.EnableTandrelForces(1), 0);
  EXPECT_EQ(fake_.reads, reads + 1) << "the first poll's read has the answer";
  EXPECT_TRUE(fake_.LastFrameAmplifiersOn());
  ASSERT_EQ(api_.DisableTandrelForces(), 0);

  fake_.PushImage(faulted);
  reads = fake_.reads;
  const int64_t start = clock_.microseconds;
  EXPECT_EQ(api_.EnableTandrelForces(1), -4);
  EXPECT_GE(ElapsedMs(start), 3000);
  EXPECT_GT(fake_.reads, reads + 100);
  EXPECT_FALSE(fake_.LastFrameAmplifiersOn());
}

// What the parallel-port and network transports exchange stays as it was: the wait only writes.
TEST_F(ForceEnable, OnTheOtherTransportsTheWaitOnlyWrites) {
  for (const int32_t card : {kCardEPP, kCardLAN}) {
    SCOPED_TRACE(card);
    ApiRig rig(clock_, {.cardType = card, .name = "Other"});
    rig.fake().faultUntilUs = clock_.microseconds + 100 * kMs;
    const int reads = rig.fake().reads;
    const int writes = rig.fake().writes;
    EXPECT_EQ(rig.api().EnableTandrelForces(1), 0);
    EXPECT_EQ(rig.fake().reads, reads);
    EXPECT_GE(rig.fake().writes - writes, 60) << "one write a poll";
  }
}

TEST_F(ForceEnable, WithoutWaitingDoesNotLookAtTheStatus) {
  const int64_t start = clock_.microseconds;
  fake_.faultUntilUs = start + 60'000 * kMs;
  EXPECT_EQ(api_.EnableTandrelForces(0), 0);
  EXPECT_LT(ElapsedMs(start), 100) << "only the amplifier loop's 20 ms";
  EXPECT_EQ(data_.forcesEnabled, 1);
  EXPECT_TRUE(fake_.LastFrameAmplifiersOn());
}

TEST_F(ForceEnable, ForcesThatAreOnStayAsTheyAre) {
  ASSERT_EQ(api_.EnableTandrelForces(1), 0);
  data_.updateCount = 12;
  const size_t frames = fake_.frames.size();
  EXPECT_EQ(api_.EnableTandrelForces(1), 0);
  EXPECT_EQ(fake_.frames.size(), frames);
  EXPECT_EQ(data_.updateCount, 12);
}

TEST_F(ForceEnable, AnArmWithAHugeReductionMustBeResetFirst) {
  data_.reduction[0] = 32767.0;
  EXPECT_EQ(api_.EnableTandrelForces(1), -16);
  EXPECT_TRUE(fake_.frames.empty());
  EXPECT_EQ(data_.forcesEnabled, 0);
  data_.resetDone = 1;
  EXPECT_EQ(api_.EnableTandrelForces(1), 0);
  data_.forcesEnabled = 0;
  data_.resetDone = 0;
  data_.reduction[0] = 32766.0;
  EXPECT_EQ(api_.EnableTandrelForces(1), 0);
}

TEST_F(ForceEnable, AFailedZeroFrameLeavesTheAmplifiersOff) {
  fake_.failWrites = 1;
  EXPECT_EQ(api_.EnableTandrelForces(1), -23);
  EXPECT_EQ(data_.forcesEnabled, 0);
  EXPECT_EQ(fake_.writes, 1) << "nothing after the zero frame";
}

TEST_F(ForceEnable, KeepsTheOtherDevicesWithForcesOnFed) {
  ApiRig second(clock_, {.name = "Arm2"});
  ApiRig idle(clock_, {.name = "Arm3"});
  ASSERT_EQ(second.api().EnableTandrelForces(1), 0);
  const int secondWrites = second.fake().writes;
  const int secondReads = second.fake().reads;
  const int idleWrites = idle.fake().writes;

  fake_.faultUntilUs = clock_.microseconds + 100 * kMs;
  ASSERT_EQ(api_.EnableTandrelForces(1), 0);
  // One device-ready write and, on IEEE 1394, one read per poll on each device, 4 ms a poll for
  // the 80 ms or so that the fault outlasts the amplifier loop.
  EXPECT_GE(second.fake().writes - secondWrites, 18);
  EXPECT_EQ(second.fake().reads - secondReads, second.fake().writes - secondWrites);
  EXPECT_TRUE(second.fake().LastFrameAmplifiersOn());
  EXPECT_EQ(idle.fake().writes, idleWrites) << "a device with forces off is left alone";
}

TEST_F(ForceEnable, AnUnregisteredObjectStillPollsItsDevice) {
  ASSERT_GE(CIOLibAPI::RemoveTandrel(&api_), 0);
  fake_.faultUntilUs = clock_.microseconds + 100 * kMs;
  const int writes = fake_.writes;
  ASSERT_EQ(api_.EnableTandrelForces(1), 0);
  EXPECT_GE(fake_.writes - writes, 60) << "the 80 ms or so after the amplifier loop, 1 ms a poll";
}

TEST_F(ForceEnable, DisableZeroesTheMotorsAndSwitchesTheAmplifiersOff) {
  ASSERT_EQ(api_.EnableTandrelForces(1), 0);
  ASSERT_EQ(rig_.UpdateTimes(5), 0);
  ASSERT_EQ(api_.EnableTandrelRampForces(0), 0);
  ASSERT_EQ(api_.SendTandrelForce(std::array<double, 3>{0, 0, 1}.data()), 0);
  ASSERT_NE(fake_.frames.back().dac[2], kIdleDacWord);
  data_.statusErrorCount = 3;
  std::filesystem::remove(TemperatureFile());

  EXPECT_EQ(api_.DisableTandrelForces(), 0);
  EXPECT_EQ(data_.forcesEnabled, 0);
  EXPECT_FALSE(fake_.LastFrameAmplifiersOn());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fake_.frames.back().dac[i], kIdleDacWord) << i;
  EXPECT_EQ(data_.statusErrorCount, 0);
  EXPECT_EQ(data_.updateCount, 5) << "the velocity estimate goes on";
  EXPECT_EQ(data_.rampActive, 1) << "the ramp starts again at the next enable";
  ExpectCommandStateCleared("after the disable");
  EXPECT_TRUE(std::filesystem::exists(TemperatureFile()));

  const size_t frames = fake_.frames.size();
  EXPECT_EQ(api_.DisableTandrelForces(), 0) << "forces that are off";
  EXPECT_EQ(fake_.frames.size(), frames);
}

// Forces go off on one thread while a servo tick on another was already past its check of
// forces: that tick's force reaches the device after the off command, and the next update sends
// the off command once more (once only).
TEST_F(ForceEnable, AForceThatReachesTheDeviceAfterTheOffCommandIsFollowedByTheOffAgain) {
  ASSERT_EQ(api_.EnableTandrelForces(1), 0);
  ASSERT_EQ(api_.SendTandrelForce(std::array<double, 3>{0, 0, 1}.data()), 0);
  ASSERT_EQ(api_.DisableTandrelForces(), 0);
  ASSERT_FALSE(fake_.LastFrameAmplifiersOn());

  const uint16_t late[6] = {0xA000, 0x8000, 0x6000, 0x8000, 0x8000, 0x8000};
  ASSERT_EQ(device_.WriteDACWords(late), 0);
  ASSERT_EQ(device_.ReadWriteTandrelData(1, 2), 0);
  ASSERT_NE(fake_.frames.back().dac[0], kIdleDacWord) << "the late force went out";

  const size_t frames = fake_.frames.size();
  api_.UpdateTandrel();
  ASSERT_EQ(fake_.frames.size(), frames + 1) << "the off command again";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fake_.frames.back().dac[i], kIdleDacWord) << i;
  EXPECT_FALSE(fake_.LastFrameAmplifiersOn());
  api_.UpdateTandrel();
  EXPECT_EQ(fake_.frames.size(), frames + 1) << "once";
}

TEST_F(ForceEnable, DisableSwitchesOffEvenWhenTheZeroFrameFails) {
  ASSERT_EQ(api_.EnableTandrelForces(1), 0);
  fake_.failWrites = 1;
  EXPECT_EQ(api_.DisableTandrelForces(), -23);
  EXPECT_EQ(data_.forcesEnabled, 0);
  EXPECT_FALSE(fake_.LastFrameAmplifiersOn());
  EXPECT_TRUE(std::filesystem::exists(TemperatureFile()));
}

// The over-temperature lock-out: with the latch set, the temperature file decides. One motor of
// the file is hot (200 degrees C, the limit of motor code 20 being 100 minus a margin of 6).
struct LockOutCase {
  const char* what;
  int32_t model;
  int hotMotor;
  bool hotCore;  // the core is hot, else the winding
  int result;
};

const LockOutCase kLockOutCases[] = {
    {"three-axis arm, motor 2", kModelGrandisA, 2, false, -1},
    {"three-axis arm, motor 3 is not its own", kModelGrandisA, 3, false, 0},
    {"three-axis arm, a hot core alone", kModelGrandisA, 0, true, 0},
    {"six-axis arm, motor 5", kModelGrandis6DOF, 5, false, -1},
    {"Ulmar arm, motor 2", kModelUlmar, 2, false, -1},
    {"Ulmar arm, motor 3: it has three", kModelUlmar, 3, false, 0},
    {"two-axis controller, motor 1", kModel2DOF, 1, false, -1},
    {"two-axis controller, motor 2", kModel2DOF, 2, false, 0},
    {"Corvo arm, the core", kModelCorvo, 1, true, -1},
    {"Corvo arm, a hot winding alone", kModelCorvo, 1, false, 0},
    {"Tabla arm, motor 0", kModelTabla, 0, false, -1},
};

TEST_F(ForceEnable, TheOverTemperatureLockOutLooksAtTheModelsMotors) {
  for (const LockOutCase& c : kLockOutCases) {
    ASSERT_EQ(api_.DisableTandrelForces(), 0);
    data_.modelType = c.model;
    for (int i = 0; i < 6; ++i) data_.motorCode[i] = 20;
    MotorThermalTable(data_.thermal, data_.motorCode);
    ThermalState saved = data_.thermal;
    (c.hotCore ? saved.ironTemp : saved.copperTemp)[c.hotMotor] = 200.0;
    WriteTemperatureFile(&saved, api_.m_DeviceName, TemperatureFileClockNow());
    data_.overTempLatched = 1;
    const size_t frames = fake_.frames.size();

    EXPECT_EQ(api_.EnableTandrelForces(1), c.result) << c.what;
    EXPECT_EQ(data_.overTempLatched, c.result == 0 ? 0 : 1) << c.what;
    EXPECT_EQ(data_.forcesEnabled, c.result == 0 ? 1 : 0) << c.what;
    if (c.result != 0) {
      EXPECT_EQ(fake_.frames.size(), frames + 1) << c.what << ": only the zero frame";
      EXPECT_FALSE(fake_.LastFrameAmplifiersOn()) << c.what;
    }
  }
}

TEST_F(ForceEnable, TheUlmarArmsMissingFourthMotorDoesNotLockItOut) {
  // Its fourth motor has no table entry, hence no temperature limit of its own.
  data_.modelType = kModelUlmar;
  const int32_t codes[6] = {20, 20, 20, 0, 0, 0};
  MotorThermalTable(data_.thermal, codes);
  WriteTemperatureFile(&data_.thermal, api_.m_DeviceName, TemperatureFileClockNow());
  data_.overTempLatched = 1;
  EXPECT_EQ(api_.EnableTandrelForces(1), 0);
}

TEST_F(ForceEnable, WithoutTheLatchAHotFileDoesNotStopTheEnable) {
  ThermalState saved = data_.thermal;
  saved.copperTemp[0] = 200.0;
  WriteTemperatureFile(&saved, api_.m_DeviceName, TemperatureFileClockNow());
  data_.overTempLatched = 0;
  EXPECT_EQ(api_.EnableTandrelForces(1), 0);
  // The successful enable reads the file, so the guard of the next command sees the hot motor.
  EXPECT_GT(data_.thermal.copperTemp[0], 150.0);
}

}  // namespace
