// The scriptable connection of the device-layer tests.
#include "support/fake_connection.h"

FakeConnection::FakeConnection(ConnectionDescriptor* descriptorArg) : CIOConnection(descriptorArg) {}

FakeConnection::~FakeConnection() {
  if (destroyedFlag != nullptr) *destroyedFlag = true;
}

// Axes {10, 20, 30} become words 20, 30, 10. Missing values stay 0 and values past the third are
// ignored, for the axes and the gimbal alike; gimbal values go to words 3 to 5 in the order given.
InputImage FakeConnection::Image(std::initializer_list<int16_t> axes, std::initializer_list<int16_t> gimbal,
                                 uint8_t status, uint8_t speedRevision) {
  InputImage result{};
  // The image keeps axis 1, axis 2, axis 0 in words 0, 1, 2.
  static constexpr int kWordOfAxis[3] = {2, 0, 1};
  int i = 0;
  for (int16_t value : axes) {
    if (i < 3) result.counts[kWordOfAxis[i]] = value;
    ++i;
  }
  i = 0;
  for (int16_t value : gimbal) {
    if (i < 3) result.counts[3 + i] = value;
    ++i;
  }
  result.status = status;
  result.speedRevision = speedRevision;
  return result;
}

// The false flag makes this tick leave image2 as it was, rather than clear it.
void FakeConnection::PushImage(const InputImage& next) { script_.push_back({next, InputImage{}, false}); }

void FakeConnection::PushImage(const InputImage& next, const InputImage& second) {
  script_.push_back({next, second, true});
}

int FakeConnection::ResetSecondEncoders() {
  return secondArm ? PulseEncoderReset(frame2) : CIOConnection::ResetSecondEncoders();
}

int FakeConnection::WriteDACValues(const uint16_t values[3]) {
  for (int i = 0; i < 3; ++i) motorValues[i] = values[i];
  return CIOConnection::WriteDACValues(values);
}

// The raw values are recorded even without a second arm, when the base class decides the result.
// With one, the converted words wait in frame2 until the next write transfer.
int FakeConnection::WriteSecondDACValues(const uint16_t values[3]) {
  for (int i = 0; i < 3; ++i) secondMotorValues[i] = values[i];
  if (!secondArm) return CIOConnection::WriteSecondDACValues(values);
  for (int i = 0; i < 3; ++i) StoreRelaxed(frame2.dac[i], DacWordFromMotorValue(values[i]));
  return kConnectionOK;
}

int FakeConnection::EnableSecondAmplifiers(bool on) {
  return secondArm ? RunAmplifierLoop(frame2, on) : CIOConnection::EnableSecondAmplifiers(on);
}

// The base allocation runs on each call and its failure takes precedence; allocateResult matters
// only once it succeeds.
int FakeConnection::AllocateConnection() {
  ++allocations;
  const int base = AllocateConnectionBase();
  return base != kConnectionOK ? base : allocateResult;
}

void FakeConnection::DeleteConnection() { ++deletions; }

int FakeConnection::CheckStatus() { return CheckStatusInOrder(); }

int FakeConnection::GetInkwellSwitch() { return GetDigitalInput(inkwellInput); }

bool FakeConnection::HasDeviceData() { return deviceData; }

int FakeConnection::GetServoLoopRate() { return servoRate; }

// Only the light bits of the control byte change, so the amplifier bit and the others survive.
// lightOverride keeps the pattern unmasked for ReadStatusLight.
int FakeConnection::OverrideStatusLight(int pattern) {
  lightOverridden = true;
  lightOverride = pattern;
  StoreRelaxed(frame.control, static_cast<uint8_t>((LoadRelaxed(frame.control) & ~kControlLightMask) |
                                                   (pattern & kControlLightMask)));
  return kConnectionOK;
}

int FakeConnection::RestoreStatusLight() {
  // Must be cleared before SetStatusLight, which returns early while an override is on. A negative
  // lightPattern is not written to the frame.
  lightOverridden = false;
  if (lightPattern >= 0) SetStatusLight(lightPattern);
  return kConnectionOK;
}

bool FakeConnection::IsStatusLightEnabled() { return lightOverridden; }

int FakeConnection::ReadStatusLight() { return lightOverride; }

bool FakeConnection::HasCommunicationFailed() { return communicationFailed; }

bool FakeConnection::PortTalkTest() { return talkTest; }

// Mode 2 and kTransferOff are writes, and any other mode is a read. An off transfer first puts
// both frames into their off state, which remains there even if the write then fails.
bool FakeConnection::ReadWriteTandrelData(int, int mode) {
  if (mode == kTransferOff) {
    SetOffFrame(frame);
    SetOffFrame(frame2);
  }
  if (mode == 2 || mode == kTransferOff) {
    ++writes;
    // With failWrites at 2, the next two writes fail and the third succeeds. Failed ones count in
    // writes but add no frame, and a later success does not clear communicationFailed.
    if (failWrites > 0) {
      --failWrites;
      communicationFailed = true;
      return false;
    }
    frames.push_back(LoadFrame(frame));
    // Stored on each successful write, second arm or not, so equal indexes in frames and frames2
    // belong to the same transfer.
    frames2.push_back(LoadFrame(frame2));
    return true;
  }
  ++reads;
  // A failed read leaves the script untouched, so its next image is delivered by the first read
  // that succeeds.
  if (failReads > 0) {
    --failReads;
    communicationFailed = true;
    return false;
  }
  // Once the script is used up the last image stays.
  if (!script_.empty()) {
    // Copied, because pop_front destroys the entry.
    const Tick next = script_.front();
    script_.pop_front();
    StoreImage(image, next.image);
    if (next.hasSecond) StoreImage(image2, next.image2);
  }
  return true;
}

void FakeConnection::SetStatusLight(int pattern) {
  // Remembered even during an override, so that RestoreStatusLight can apply the latest pattern
  // asked for.
  lightPattern = pattern;
  if (lightOverridden) return;
  StoreRelaxed(frame.control, static_cast<uint8_t>((LoadRelaxed(frame.control) & ~kControlLightMask) |
                                                   (pattern & kControlLightMask)));
}
