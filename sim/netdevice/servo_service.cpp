// The servo service of the simulated network device: 'h' commands in, 'i' replies out.
#include "sim/netdevice_servo.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "sim/realtime.h"

namespace sim {

namespace {

constexpr int kGrandisA = 1;
constexpr int kSixAxis = 4;
constexpr int kCorvo = 5;
// The network Corvo's amplifier gives 2.7 times the torque per DAC count of its other
// transports (the library scales its commands down by as much).
constexpr double kCorvoNetworkGain = 2.7;
// A gap in the command stream longer than this moves the arm on by this much only.
constexpr double kLongestAdvance = 1.0;

int16_t Negated(int16_t word) {
  return static_cast<int16_t>(static_cast<uint16_t>(0u - static_cast<uint16_t>(word)));
}

uint16_t ScaledWord(uint16_t word, double gain) {
  const double value = kIdleDac + (static_cast<double>(word & 0x0FFF) - kIdleDac) * gain;
  return static_cast<uint16_t>(std::clamp(value, 0.0, 4095.0) + 0.5);
}

}  // namespace

ServoService::ServoService(ArmPlant& plant, std::optional<std::array<uint8_t, 16>> key)
    : plant_(plant), modelType_(plant.Model().modelType) {
  if (key) SetKey(*key);
}

void ServoService::SetKey(const std::array<uint8_t, 16>& key) {
  hmac_.emplace(key.data(), key.size());
  std::array<uint8_t, 16> other = key;
  for (uint8_t& b : other) b ^= 0xA5;
  foreign_ = DeviceHmac(other.data(), other.size());
}

void ServoService::InjectFault(ServoFault fault, uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
  faultCount_ = count;
}

void ServoService::ClearFault() { InjectFault(ServoFault::kNone); }

void ServoService::SetMotorCurrent(float amperes) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = amperes;
}

ServoStats ServoService::Stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

std::array<int32_t, 3> ServoService::JointCounts(const InputImage& image) const {
  const ArmModel& model = plant_.Model();
  const int16_t byAxis[3] = {image.counts[2], image.counts[0], image.counts[1]};
  std::array<int32_t, 3> counts{};
  for (int j = 0; j < 3; ++j) {
    const int source = model.rawEncoders ? j : model.axisMap[j];
    counts[j] = int32_t(byAxis[source]) * (model.rawEncoders ? 1 : model.encoderSign[j]);
  }
  return counts;
}

void ServoService::OnCommand(UdpEndpoint& endpoint, const uint8_t* data, size_t length,
                             const sockaddr_in& from) {
  if (!raised_) {
    // The firmware answers at once; a simulated device waiting behind busy threads would not.
    RaiseCurrentThreadToTimeCritical();
    raised_ = true;
  }
  if (!hmac_ || length < kServoCommandLength || data[kKindOffset] != kServoCommandKind ||
      !PacketTagGood(*hmac_, data, length)) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.commandsRefused;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fault_ == ServoFault::kHung) {
      // Neither applied nor answered: the arm's watchdog sees the silence.
      ++stats_.faultyReplies;
      if (faultCount_ > 0 && --faultCount_ == 0) fault_ = ServoFault::kNone;
      return;
    }
  }
  PacketParser command(data, length);
  command.Byte();
  const uint16_t rate = command.Be16();
  uint16_t words[6];
  for (uint16_t& w : words) w = command.Be16();
  const uint8_t control = command.Byte();
  const uint32_t commandCounter = command.Be32();
  const uint32_t echoed = command.Be32();

  const int64_t now = MonotonicNanoseconds();
  if (lastAdvanceNs_ != 0) plant_.Advance(std::min((now - lastAdvanceNs_) * 1e-9, kLongestAdvance));
  lastAdvanceNs_ = now;
  const double gain = modelType_ == kCorvo ? kCorvoNetworkGain : 1.0;
  OutputFrame first{
      {ScaledWord(words[0], gain), ScaledWord(words[1], gain), ScaledWord(words[2], gain)}, control, 0};
  plant_.ApplyCommand(0, first);
  if (plant_.Arms() == 2) plant_.ApplyCommand(1, OutputFrame{{words[3], words[4], words[5]}, control, 0});
  plant_.CountFrame();

  ServoFault fault;
  float current;
  {
    // One lock per packet for everything tests set and read.
    std::lock_guard<std::mutex> lock(mutex_);
    current = current_;
    ++stats_.commandsAccepted;
    if ((control & kControlAmplifiers) != 0) ++stats_.amplifierCommands;
    stats_.lastRate = rate;
    stats_.lastCommandCounter = commandCounter;
    stats_.lastEchoedCounter = echoed;
    fault = fault_;
    if (fault != ServoFault::kNone) {
      ++stats_.faultyReplies;
      if (faultCount_ > 0 && --faultCount_ == 0) fault_ = ServoFault::kNone;
    } else {
      ++stats_.repliesSent;
    }
  }
  Reply(commandCounter, now, current);
  uint8_t* reply = reply_.data();
  size_t replyLength = reply_.size();
  switch (fault) {
    case ServoFault::kNone:
      TagPacket(*hmac_, reply, replyLength);
      break;
    case ServoFault::kSilent:
    case ServoFault::kHung:  // made hung after the check above
      return;
    case ServoFault::kWrongKey:
      TagPacket(foreign_, reply, replyLength);
      break;
    case ServoFault::kForged:
      TagPacket(*hmac_, reply, replyLength);
      // An encoder word far from the arm's, as a forger would send.
      reply[33] = 0x7F;
      reply[34] = 0xFF;
      break;
    case ServoFault::kShort:
      TagPacket(*hmac_, reply, replyLength);
      replyLength = kTagLength;
      break;
    case ServoFault::kWrongKind:
      reply[kKindOffset] = kServoCommandKind;
      TagPacket(*hmac_, reply, replyLength);
      break;
    case ServoFault::kNotANumber: {
      // The three velocity floats as a quiet NaN, little-endian, signed as the device signs.
      constexpr size_t kVelocitiesOffset = kKindOffset + 1 + 4 + 12;
      const uint32_t bits = std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN());
      for (size_t v = 0; v < 3; ++v) {
        for (size_t i = 0; i < 4; ++i) reply[kVelocitiesOffset + 4 * v + i] = uint8_t(bits >> (8 * i));
      }
      TagPacket(*hmac_, reply, replyLength);
      break;
    }
  }
  endpoint.SendTo(reply, replyLength, from);
}

uint8_t ServoService::Inputs(const InputImage& arm0, bool watchdogGood) const {
  uint8_t inputs = arm0.inputs;
  const ArmModel& model = plant_.Model();
  if (model.inkwell && !model.rawEncoders) {
    // This firmware reports the inkwell switch as digital input 4, clear while seated (the
    // status byte's bit 2 is set while seated).
    inputs = static_cast<uint8_t>((inputs & ~1u) | ((arm0.status & kStatusInput0) != 0 ? 0 : 1));
  }
  if (!watchdogGood) inputs |= 0x20;
  return inputs;
}

void ServoService::Reply(uint32_t commandCounter, int64_t now, float current) {
  const InputImage arm0 = plant_.Image(0);
  const InputImage arm1 = plant_.Image(1);
  int16_t e[6] = {};
  int16_t a[6] = {};
  if (modelType_ == kSixAxis || modelType_ == kGrandisA) {
    // This firmware sends the arm's words re-ordered and partly negated; joints 3..5 follow.
    e[0] = Negated(arm0.counts[1]);
    e[1] = Negated(arm0.counts[0]);
    e[2] = arm0.counts[2];
    const int16_t wrist[3] = {modelType_ == kSixAxis ? arm1.counts[2] : arm0.counts[3],
                              modelType_ == kSixAxis ? arm1.counts[0] : arm0.counts[4],
                              modelType_ == kSixAxis ? arm1.counts[1] : arm0.counts[5]};
    e[3] = wrist[2];
    e[4] = wrist[1];
    e[5] = Negated(wrist[0]);
  } else {
    for (int i = 0; i < 3; ++i) {
      e[i] = arm0.counts[i];
      a[i] = arm0.counts[3 + i];
    }
  }

  // Joint velocities in counts per second, with the sign the PC's connection takes off again:
  // F2 for joint 0, F0 for joint 1, F1 for joint 2.
  float f[6] = {};
  const std::array<int32_t, 3> counts = JointCounts(arm0);
  if (lastReplyNs_ != 0 && now > lastReplyNs_) {
    const double dt = (now - lastReplyNs_) * 1e-9;
    static constexpr int kSlotOfJoint[3] = {2, 0, 1};
    for (int j = 0; j < 3; ++j) {
      const int16_t step = static_cast<int16_t>(static_cast<uint16_t>(counts[j] - lastCounts_[j]));
      f[kSlotOfJoint[j]] = static_cast<float>(-step / dt);
    }
  }
  lastCounts_ = counts;
  lastReplyNs_ = now;

  uint8_t status = arm0.status;
  bool watchdogGood = (arm0.status & kStatusWatchdogGood) != 0;
  if (plant_.Arms() == 2) {
    status = static_cast<uint8_t>(status | (arm1.status & kStatusOverCurrent));
    watchdogGood = watchdogGood && (arm1.status & kStatusWatchdogGood) != 0;
  }
  // The layout of PacketBuilder's packets (tag, kind, big-endian integers, little-endian floats),
  // written in place.
  uint8_t* out = reply_.data();
  size_t at = 0;
  auto byte = [&](uint8_t v) { out[at++] = v; };
  auto be16 = [&](uint16_t v) {
    byte(uint8_t(v >> 8));
    byte(uint8_t(v));
  };
  auto be32 = [&](uint32_t v) {
    be16(uint16_t(v >> 16));
    be16(uint16_t(v));
  };
  auto floatLe = [&](float v) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) byte(uint8_t(bits >> (8 * i)));
  };
  for (size_t i = 0; i < kTagLength; ++i) byte(0);
  byte(kServoReplyKind);
  be32(commandCounter);  // not read by the PC; lets a measurement pair each reply with its command
  for (int16_t w : e) be16(static_cast<uint16_t>(w));
  for (float v : f) floatLe(v);
  for (int16_t w : a) be16(static_cast<uint16_t>(w));
  byte(status);
  byte(Inputs(arm0, watchdogGood));
  byte(0);
  be32(++deviceCounter_);
  be32(0);
  floatLe(current);
  floatLe(0.0f);
  while (at < reply_.size()) byte(0);
}

}  // namespace sim
