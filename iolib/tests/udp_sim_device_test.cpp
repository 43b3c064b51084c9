// The Ethernet connection against the simulated network device on loopback: the two sides'
// packet code is written apart, so each checks the other's framing and tag.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "connections/udp_connection.h"
#include "devaccess/tandrel_device.h"
#include "platform/sync.h"
#include "sim/netdevice.h"
#include "testing/loopback_device.h"

namespace {

// Drives a real CUDPConnection3 over loopback UDP against a simulated device in the same process.
// StartDevice starts the device, hands its address and key to the connection and starts the servo
// timer, so it has to come before Ticks. Tests then set the simulated arm or inject a fault, run
// Ticks to move frames both ways, and compare what the connection holds with what the device's
// plant and servo counters report.
const std::array<uint8_t, 16> kKey = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};

class UdpSimDevice : public ::testing::Test {
 protected:
  // `deviceKey` is the device's side alone; the connection's descriptor gets kKey in either case,
  // so passing another key makes the two sides disagree.
  void StartDevice(int model, std::optional<std::array<uint8_t, 16>> deviceKey = kKey) {
    std::string error;
    device_ = testsupport::StartLoopbackDevice(model, deviceKey, &error, "ET2000");
    ASSERT_NE(device_, nullptr) << error;

    data_ = std::make_unique<_TANDREL_DEVICE_DATA>();
    data_->modelType = model;
    data_->descriptor.cardType = kCardLAN;
    std::memcpy(data_->descriptor.safetyKey, kKey.data(), 16);
    const platform::SocketAddressV4 address =
        platform::MakeSocketAddressV4(platform::Ipv4Address(127, 0, 0, 1), device_->ServicePort());
    // The address goes in as raw bytes, so the descriptor field needs room for a whole
    // SocketAddressV4.
    std::memcpy(&data_->descriptor.deviceAddress, &address, sizeof address);
    connection_ = std::make_unique<CUDPConnection3>(data_.get());
    connection_->model = model;
    ASSERT_EQ(connection_->AllocateConnection(), 1);
    event_ = platform::CreateEventHandle(true, false);
    // Ticks waits for a count above this one before its own first transfer, so the baseline must
    // be read before the timer starts; a command sent while starting it would otherwise already be
    // counted and the first tick would wait in vain.
    handled_ = Handled();
    ASSERT_EQ(connection_->EnableServoLoopTimer(event_, 1), 1);
  }
  // The timer stops before its connection goes, and the event it was given is closed last. After a
  // failed start the connection may be null and the event still 0, hence the checks.
  void TearDown() override {
    if (connection_) connection_->EnableServoLoopTimer(0, 0);
    connection_.reset();
    device_.reset();
    if (event_ != 0) platform::CloseEventHandle(event_);
  }

  // The commands the device took or refused so far.
  uint64_t Handled() const {
    // Refused commands count as handled too; without them Ticks would time out against a device
    // with another key.
    const sim::ServoStats stats = device_->servo()->Stats();
    return stats.commandsAccepted + stats.commandsRefused;
  }

  // `n` servo ticks: read, then write the frame, as the device layer does. Each tick first waits
  // until the device has handled a command queued since the last one (the bound is against
  // hangs): the library counts every transfer without a new reply as a miss, and on a loaded
  // machine the device's thread may fall behind the ticks by more than the limit of misses.
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) {
      platform::WaitForEvent(event_, 100);
      platform::ResetEvent(event_);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (Handled() <= handled_) {
        // Returning at the first timeout keeps a dead device from costing 10 seconds per tick,
        // which would be 500 seconds for Ticks(50).
        if (std::chrono::steady_clock::now() > deadline) {
          ADD_FAILURE() << "the device handled no command of the last tick";
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      // Read before the transfers below: a command the device handles at once must still count as
      // new for the next tick.
      handled_ = Handled();
      connection_->ReadWriteTandrelData(0, 0);
      connection_->ReadWriteTandrelData(1, 2);
    }
  }

  std::unique_ptr<sim::NetDevice> device_;
  // The connection holds a raw pointer to this, so it is declared first and therefore destroyed
  // after the connection.
  std::unique_ptr<_TANDREL_DEVICE_DATA> data_;
  std::unique_ptr<CUDPConnection3> connection_;
  platform::EventHandle event_ = 0;
  uint64_t handled_ = 0;  // Handled() before the last tick queued its commands
};

TEST_F(UdpSimDevice, TheImageFollowsTheArm) {
  StartDevice(kModelCorvo);
  device_->plant()->SetPose({0.2, -0.1, 0.3, 0.1, 0.2, 0.3});
  Ticks(50);
  // Shows that replies really came in, so that the comparison below is not made on an image never
  // filled.
  ASSERT_GT(connection_->receivedCount, 10);
  const sim::InputImage arm = device_->plant()->Image(0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(connection_->image.counts[i], arm.counts[i]) << "word " << i;
  EXPECT_EQ(connection_->CheckStatus(), 1);
  EXPECT_GE(device_->servo()->Stats().commandsAccepted, 10u);
  EXPECT_EQ(device_->servo()->Stats().commandsRefused, 0u) << "the device takes the library's tag";
  // The period of 1 that StartDevice passes to the timer arrives at the device as a rate of 1000.
  EXPECT_EQ(device_->servo()->Stats().lastRate, 1000);
}

TEST_F(UdpSimDevice, TheCorvosInkwellSwitchIsDigitalInputFour) {
  StartDevice(kModelCorvo);
  device_->plant()->SetInkwellSeated(true);
  Ticks(20);
  EXPECT_EQ(connection_->GetInkwellSwitch(), 0) << "seated";
  // Both positions are checked, since an input stuck at one level would pass either half alone.
  device_->plant()->SetInkwellSeated(false);
  Ticks(20);
  EXPECT_EQ(connection_->GetInkwellSwitch(), 1) << "out of the inkwell";
}

TEST_F(UdpSimDevice, SixAxisWristJointsComeThroughTheSecondBlock) {
  StartDevice(kModelGrandis6DOF);
  device_->plant()->SetPose({0.2, -0.1, 0.3, 0.4, -0.5, 0.6});
  // The words are 0x8100, 0x8000 and 0x7F00, one above, one at and one below the middle, so a
  // swapped axis or a lost sign shows.
  const uint16_t wrist[3] = {0x8000 + 0x100, 0x8000, 0x8000 - 0x100};
  connection_->WriteSecondDACValues(wrist);
  Ticks(50);
  const sim::InputImage a0 = device_->plant()->Image(0);
  const sim::InputImage a1 = device_->plant()->Image(1);
  int16_t encoders[3];
  int16_t gimbal[3];
  connection_->GetEncoders(encoders);
  connection_->GetGimbalValues(gimbal);
  // Joint order differs from the order of the counts in a block: joint 0 is counts[2], joint 1
  // counts[0], joint 2 counts[1]. The second block has the same rotation for joints 3 to 5.
  const int16_t arm[3] = {a0.counts[2], a0.counts[0], a0.counts[1]};
  const int16_t joints3to5[3] = {a1.counts[2], a1.counts[0], a1.counts[1]};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(encoders[i], arm[i]) << "joint " << i;
    EXPECT_EQ(gimbal[i], joints3to5[i]) << "joint " << 3 + i;
  }
  const sim::OutputFrame second = device_->plant()->LastCommand(1);
  // Unlike the counts, the DAC words keep their index; only their value is converted.
  EXPECT_EQ(second.dac[0], DacWordFromMotorValue(wrist[0]));
  EXPECT_EQ(second.dac[2], DacWordFromMotorValue(wrist[2]));
}

TEST_F(UdpSimDevice, AmplifiersOnMoveTheArmAgainstTheHand) {
  StartDevice(kModelCorvo);
  sim::ArmPlant& arm = *device_->plant();
  const double before = arm.GetPose()[0];
  connection_->EnableAmplifiers(true);
  // Axis 0 gets 0x6000, below the middle, and the others stay at 0x8000. The test asks for
  // movement, not for a direction.
  const uint16_t push[3] = {0x8000 - 0x2000, 0x8000, 0x8000};
  connection_->WriteDACValues(push);
  Ticks(200);
  EXPECT_TRUE(arm.AmplifiersActive(0));
  EXPECT_NE(arm.GetPose()[0], before) << "the torque reached the arm";
  connection_->EnableAmplifiers(false);
  // Switching off takes effect at the device through later frames, so some ticks must run before
  // the plant is asked.
  Ticks(20);
  EXPECT_FALSE(arm.AmplifiersActive(0));
}

TEST_F(UdpSimDevice, FaultyRepliesAreDroppedAndSilenceFailsTheDevice) {
  StartDevice(kModelCorvo);
  Ticks(20);
  const int16_t word = connection_->image.counts[0];
  // The arm stands still, so good replies repeat the same word and a change could come only from a
  // faulty one. The 40 ticks outlast the 20 given to each fault, which lets good replies return
  // before the next fault.
  for (sim::ServoFault fault : {sim::ServoFault::kWrongKey, sim::ServoFault::kForged, sim::ServoFault::kShort,
                                sim::ServoFault::kWrongKind}) {
    device_->servo()->InjectFault(fault, 20);
    Ticks(40);
    EXPECT_FALSE(connection_->HasCommunicationFailed()) << int(fault);
    EXPECT_EQ(connection_->image.counts[0], word) << "a forged word never reaches the image";
  }
  device_->servo()->InjectFault(sim::ServoFault::kSilent);
  // Ticks still needs the device to count commands, so silence holds back replies only. Ticking
  // one at a time stops at the first failure, with 200 as the bound.
  for (int i = 0; i < 200 && !connection_->HasCommunicationFailed(); ++i) Ticks(1);
  EXPECT_TRUE(connection_->HasCommunicationFailed());
  EXPECT_EQ(MapConnectionError(connection_.get(), connection_->CheckStatus()), -28);
}

// One flipped bit in the first key byte, 3 becoming 2, is enough: commands are counted as refused,
// no reply is received and nothing reaches the plant.
TEST_F(UdpSimDevice, AWronglyKeyedConnectionIsRefusedByTheDevice) {
  std::array<uint8_t, 16> other = kKey;
  other[0] ^= 1;
  StartDevice(kModelCorvo, other);
  Ticks(20);
  EXPECT_EQ(connection_->receivedCount, 0);
  EXPECT_GT(device_->servo()->Stats().commandsRefused, 0u);
  EXPECT_EQ(device_->plant()->CommandsReceived(), 0u);
}

}  // namespace
