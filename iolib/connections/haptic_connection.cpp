// The connection bases, the image and frame accessors and the connection status map.
#include "connections/haptic_connection.h"

#include <atomic>

#include "common/poll_timeout.h"
#include "iolib/log.h"
#include "iolib/result_codes.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

// Running counts of the amplifier loop's log lines, shared by every connection of the process.
std::atomic<int> amplifierOnCount{1};
// fetch_add hands back the value before the increment, so a count that starts at 1 numbers the
// first logged fault (1).
std::atomic<int> amplifierOffCount{1};

// Time budget of the retry loop in RunAmplifierLoop. Each pass sleeps at least 1 ms and a fault
// pass at least 2 ms, so about 10 fault-clearing pulses fit at best.
constexpr uint32_t kAmplifierLoopMs = 20;
constexpr uint32_t kEncoderResetPulseMs = 125;

unsigned ThreadId() { return static_cast<unsigned>(platform::CurrentThreadId()); }

// The sleeps of the library's waiting loops run at 1 ms timer resolution.
void SleepAtFineResolution(uint32_t ms) {
  // The begin and end calls must stay paired around the sleep. A coarser timer could stretch each
  // 1 ms sleep and leave the amplifier loop only a few passes in its 20 ms.
  platform::BeginTimerPeriod(1);
  platform::SleepMs(ms);
  platform::EndTimerPeriod(1);
}

// Changes one bit and keeps the rest of the control byte, which also carries the light and
// transport bits.
void SetControlBit(OutputFrame& frame, uint8_t bit, bool on) {
  const uint8_t control = LoadRelaxed(frame.control);
  StoreRelaxed(frame.control, static_cast<uint8_t>(on ? control | bit : control & ~bit));
}

void SetIdleDacWords(OutputFrame& frame) {
  for (uint16_t& word : frame.dac) StoreRelaxed(word, kIdleDacWord);
}

bool InWindow(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

// ---------------------------------------------------------------- CHapticConnection

CHapticConnection::~CHapticConnection() = default;
int CHapticConnection::ReadWrite(int, int) { return kConnectionOK; }
// MapConnectionError relies on this null: a connection without an I/O part is mapped with card
// type 0.
CIOConnection* CHapticConnection::GetIOConnection() { return nullptr; }
int CHapticConnection::ReservedOperation5() { return 1; }
int CHapticConnection::ReservedOperation6() { return 1; }
int CHapticConnection::GetPresence() { return 1; }
[[gnu::hot]] int CHapticConnection::GetInkwellSwitch() { return 0; }
int CHapticConnection::GetDigitalInput(int) { return 0; }
int CHapticConnection::WriteSecondDACValues(const uint16_t*) { return kConnectionOK; }
int CHapticConnection::EnableSecondAmplifiers(bool) { return kConnectionOK; }
int CHapticConnection::SetServoLoopRate(uint32_t) { return kConnectionNotSupported; }
int CHapticConnection::EnableServoLoopTimer(platform::EventHandle, int) { return kConnectionNotSupported; }
int CHapticConnection::GetHardwareRevNum() { return 0; }

// ---------------------------------------------------------------- CIOConnection

CIOConnection::CIOConnection(ConnectionDescriptor* descriptorArg)
    : descriptor(descriptorArg),
      model(0),
      ulmar(0),
      armOption(0),
      image{},
      frame{},
      image2{},
      frame2{},
      request(0) {
  // A zeroed frame is not a harmless one: DAC word 0 is what DacWordFromMotorValue gives for
  // 0xFFF0 and above, the far end of the torque range. The idle words must therefore be in place
  // before a transfer can send the frame.
  SetIdleDacWords(frame);
  SetIdleDacWords(frame2);
}

CIOConnection::~CIOConnection() { WriteToLogFile("TID(%X, %d) CIOConnection destructor\n", ThreadId(), 0); }

int CIOConnection::ReadWrite(int type, int mode) {
  return ReadWriteTandrelData(type, mode) ? kConnectionOK : kConnectionCannotCommunicate;
}

[[gnu::hot]] CIOConnection* CIOConnection::GetIOConnection() { return this; }
int CIOConnection::ReservedOperation5() { return 1; }
int CIOConnection::ReservedOperation6() { return 1; }

int CIOConnection::ResetEncoders() { return PulseEncoderReset(frame); }
// With a single output frame both resets pulse the same bit. A class with a second arm overrides
// this to pulse that arm's own frame.
int CIOConnection::ResetSecondEncoders() { return PulseEncoderReset(frame); }

// The image holds the axes in another order than the caller sees: words 10, 20, 30 come back as
// 30, 10, 20. SubtractOffsets uses the same order, so the two must change together.
[[gnu::hot]] int CIOConnection::GetEncoders(int16_t encoders[3]) {
  encoders[0] = LoadRelaxed(image.counts[2]);
  encoders[1] = LoadRelaxed(image.counts[0]);
  encoders[2] = LoadRelaxed(image.counts[1]);
  return kConnectionOK;
}

int CIOConnection::GetAnalogValue(uint16_t* value) {
  *value = static_cast<uint16_t>(LoadRelaxed(image.counts[3]));
  return kConnectionOK;
}

[[gnu::hot]] int CIOConnection::GetGimbalValues(int16_t values[3]) {
  for (int i = 0; i < 3; ++i) values[i] = LoadRelaxed(image.counts[3 + i]);
  return kConnectionOK;
}

// Both switch bits are active low: a cleared bit reads as 1. Index 1 tests the same bit as
// GetPresence, and an unknown index reads as 0.
[[gnu::hot]] int CIOConnection::GetSwitch(int index) {
  const uint8_t status = LoadRelaxed(image.status);
  if (index == 0) return (status & kStatusButton) == 0;
  if (index == 1) return (status & kStatusPresence) == 0;
  return 0;
}

int CIOConnection::CheckButtonWindow(int button, int value) {
  // The three buttons share one analog line; each level window is one combination of buttons.
  switch (button) {
    // A value of 300 is button 0 alone, 500 is button 1 alone and 1000 is button 2 alone; 800 is
    // buttons 0 and 1 together, 1600 is 1 and 2. Values in the gaps, such as 420, match no button.
    // A combined window has to be listed under both of its buttons.
    case 0:
      return InWindow(value, 191, 390) || InWindow(value, 715, 907);
    case 1:
      return InWindow(value, 453, 605) || InWindow(value, 715, 907) || InWindow(value, 1501, 1690);
    case 2:
      return InWindow(value, 977, 1129) || InWindow(value, 1501, 1690);
    default:
      return 0;
  }
}

[[gnu::hot]] int CIOConnection::GetPresence() { return (LoadRelaxed(image.status) & kStatusPresence) == 0; }

// Inputs 0 to 2 are active low, while 3 and 4 are active high and come from other parts of the
// image: bit 12 of count word 5 and bit 0 of the inputs byte.
[[gnu::hot]] int CIOConnection::GetDigitalInput(int index) {
  switch (index) {
    case 0:
      return (LoadRelaxed(image.status) & kStatusInput0) == 0;
    case 1:
      return (LoadRelaxed(image.status) & kStatusInput1) == 0;
    case 2:
      return (LoadRelaxed(image.status) & kStatusInput2) == 0;
    case 3:
      return (static_cast<uint16_t>(LoadRelaxed(image.counts[5])) >> 12) & 1;
    case 4:
      return LoadRelaxed(image.inputs) & 1;
    default:
      return 0;
  }
}

// Only fills the frame; the torque reaches the device with a later write transfer. The scale is
// inverted: 0x8000 becomes 4095 - 2048 = 2047, 0 becomes 4095 and 0xFFFF becomes 0.
[[gnu::hot]] int CIOConnection::WriteDACValues(const uint16_t values[3]) {
  for (int i = 0; i < 3; ++i) StoreRelaxed(frame.dac[i], DacWordFromMotorValue(values[i]));
  return kConnectionOK;
}

int CIOConnection::WriteSecondDACValues(const uint16_t*) { return kConnectionOK; }
int CIOConnection::EnableAmplifiers(bool on) { return RunAmplifierLoop(frame, on); }
int CIOConnection::EnableSecondAmplifiers(bool) { return kConnectionOK; }
int CIOConnection::SetServoLoopRate(uint32_t) { return kConnectionNotSupported; }
int CIOConnection::EnableServoLoopTimer(platform::EventHandle, int) { return kConnectionNotSupported; }

int CIOConnection::GetHardwareRevNum() { return LoadRelaxed(image.speedRevision) & kRevisionMask; }

// Reports the bit last put in the command frame, not an answer from the device.
bool CIOConnection::AreAmplifiersEnabled() { return (LoadRelaxed(frame.control) & kControlAmplifiers) != 0; }

// Works in place, so it must run once for each newly stored image; a second run on the same image
// would take the offsets off twice.
[[gnu::hot]] void CIOConnection::SubtractOffsets(const int32_t offsets[6]) {
  // Word order of the image: offsets are in axis order, as GetEncoders reports the words.
  static constexpr int kWordOfOffset[6] = {2, 0, 1, 3, 4, 5};
  for (int i = 0; i < 6; ++i) {
    int16_t& word = image.counts[kWordOfOffset[i]];
    const uint16_t value = static_cast<uint16_t>(LoadRelaxed(word));
    // The unsigned arithmetic wraps at 16 bits like the counters themselves: -32768 less an offset
    // of 1 becomes 32767, with no signed overflow.
    StoreRelaxed(word,
                 static_cast<int16_t>(static_cast<uint16_t>(value - static_cast<uint16_t>(offsets[i]))));
  }
}

[[gnu::hot]] bool CIOConnection::HasDeviceData() { return true; }

[[gnu::hot]] bool CIOConnection::LastTransferReachedDevice() { return true; }

int CIOConnection::AllocateConnectionBase() {
  WriteToLogFile("TID(%X, %d) CIOConnection AllocateConnection\n", ThreadId(), 0);
  if (descriptor == nullptr) return kConnectionOpenFailed;
  // The unsigned cast also rejects negative channels: -1 becomes 4294967295. Only 0 and 1 pass.
  if (static_cast<uint32_t>(descriptor->channel) > 1) {
    WriteToLogFile("TID(%X, %d) CIOConnection AllocateConnection returning error\n", ThreadId(), 0);
    return kConnectionBadChannel;
  }
  // A connection opened again must not start with torques left from earlier use. Frames added by
  // derived classes are not reached here, so those classes idle them themselves.
  SetIdleDacWords(frame);
  SetIdleDacWords(frame2);
  WriteToLogFile("TID(%X, %d) CIOConnection AllocateConnection returning OK\n", ThreadId(), 0);
  return kConnectionOK;
}

int CIOConnection::CheckImageStatus(const InputImage& source) {
  const uint8_t status = LoadRelaxed(source.status);
  // The watchdog bit is set when all is well, the other two fault tests when something is wrong.
  // An image still zeroed, before a first read, therefore reports a watchdog fault. This test
  // comes first and hides the other faults.
  if ((status & kStatusWatchdogGood) == 0) return kConnectionWatchdog;
  if ((status & kStatusOverCurrent) != 0) return kConnectionOverCurrent;
  if ((LoadRelaxed(source.speedRevision) & kSpeedErrorMask) != 0) return kConnectionVelocityError;
  return kConnectionOK;
}

[[gnu::hot]] int CIOConnection::CheckStatusInOrder() {
  // Asked before the image is looked at, because after a failed transfer the image only holds
  // older data.
  if (HasCommunicationFailed()) {
    WriteToLogFile("Can't communicate!\n");
    return kConnectionCannotCommunicate;
  }
  const int status = CheckImageStatus(image);
  if (status == kConnectionWatchdog) WriteToLogFile("Watchdog is not OK!\n");
  return status;
}

int CIOConnection::RunAmplifierLoop(OutputFrame& target, bool on) {
  // Switching off must not command the last torques while the fault-clearing pulse briefly
  // enables the amplifiers.
  if (!on) SetIdleDacWords(target);
  // Some IEEE 1394 models send the frame at once when the light pattern changes, so the idle DAC
  // words must already be set here.
  SetStatusLight(on ? 0 : 1);

  std::atomic<int>& count = on ? amplifierOnCount : amplifierOffCount;
  PollTimeout deadline;
  InitPollTimeout(kAmplifierLoopMs, &deadline, 0);
  int status;
  // The body runs at least once, so the bit is written even if the deadline is already near. A
  // status without a branch below, such as lost communication, is simply tried again until the
  // time is up.
  do {
    SetControlBit(target, kControlAmplifiers, on);
    ReadWrite(1, 2);
    // On the IEEE 1394 transport mode 2 sends without reading, so this judges the image that the
    // last mode 0 or 1 transfer stored.
    status = CheckStatus();
    if (status == kConnectionVelocityError || status == kConnectionOverCurrent) {
      WriteToLogFile(status == kConnectionVelocityError ? ">>>  Overspeed (%d)\n" : ">>>  Overcurrent (%d)\n",
                     count.fetch_add(1, std::memory_order_relaxed));
      SleepAtFineResolution(1);
      // A short pulse of the enable bit clears the device's latched fault.
      SetControlBit(target, kControlAmplifiers, !on);
      ReadWrite(1, 2);
    } else if (status == kConnectionWatchdog) {
      // No pulse for a watchdog fault: the next pass just writes the wanted bit again.
      WriteToLogFile(">>>  Watchdog (%d)\n", count.fetch_add(1, std::memory_order_relaxed));
    } else if (status == kConnectionOK && on) {
      // Only a successful switch-on restarts its numbering at 1; the switch-off count keeps
      // running.
      count.store(1, std::memory_order_relaxed);
    }
    SleepAtFineResolution(1);
  } while (status != kConnectionOK && !PollTimedOut(&deadline));

  // A deadline that falls right after a clearing pulse leaves the bit inverted. Without this last
  // write, a switch-off that timed out on a fault would end with the amplifiers enabled.
  SetControlBit(target, kControlAmplifiers, on);
  ReadWrite(1, 2);
  // The caller checks the device status itself.
  return kConnectionOK;
}

// Blocks the caller for at least 125 ms, also when the write failed. The result covers only the
// write that raises the bit.
int CIOConnection::PulseEncoderReset(OutputFrame& target) {
  SetControlBit(target, kControlEncoderReset, true);
  const int written = ReadWrite(1, 2);
  SleepAtFineResolution(kEncoderResetPulseMs);
  SetControlBit(target, kControlEncoderReset, false);  // the next write carries the cleared bit
  return written == kConnectionOK ? kConnectionOK : kConnectionCannotCommunicate;
}

// ---------------------------------------------------------------- status map

int MapConnectionStatus(int32_t cardType, int status) {
  switch (status) {
    case kConnectionOK:
      return kTandrelOK;
    // Zero is not success here: kConnectionOK is a different value, and 0 counts as no connection.
    case 0:
    case -1:
    case kConnectionOpenFailed:
      return kTandrelNoConnection;
    case -2:
      return kTandrelAdapterListFailed;
    case -3:
      return kTandrelConnectionStatus3;
    case -4:
      return kTandrelConnectionStatus4;
    case -5:
      return kTandrelConnectionStatus5;
    case kConnectionBadChannel:
      return kTandrelNoGimbal;
    case kConnectionNotAvailable:
      return kTandrelNotConfigured;
    case -8:
      return kTandrelNoDevice;
    case -9:
      return kTandrelConnectionStatus9;
    case -10:
      return kTandrelTransferFailed;
    case kConnection1394IndexTooLarge:
      return kTandrel1394IndexTooLarge;
    case kConnectionNotSupported:
      return kTandrelNotSupported;
    case -14:
      return kTandrelConnectionStatus14;
    case kConnectionCannotCommunicate:
      return cardType == 3 ? kTandrelCannotCommunicate1394 : kTandrelCannotCommunicate;
    case kConnectionWatchdog:
      return kTandrelDeviceFault;
    case kConnectionOverCurrent:
      return kTandrelLimitExceeded;
    case kConnectionVelocityError:
      return kTandrelVelocityExceeded;
    case kConnectionTalkTestFailed:
      // Card types 1 and 2 are the parallel port and 3 is IEEE 1394. Any other type, including the
      // 0 used when no connection is known, gets the network code.
      if (cardType == 1 || cardType == 2) return kTandrelParallelTalkTestFailed;
      return cardType == 3 ? kTandrel1394TalkTestFailed : kTandrelNetworkTalkTestFailed;
    case kConnectionServoRateOutOfRange:
      return kTandrelServoRateOutOfRange;
    default:
      return kTandrelNoConnection;
  }
}

int MapConnectionError(CHapticConnection* connection, int status) {
  int32_t cardType = 0;
  if (connection != nullptr) {
    // The descriptor is read through the connection, so it must still exist when an error is
    // mapped.
    const CIOConnection* io = connection->GetIOConnection();
    if (io != nullptr && io->descriptor != nullptr) cardType = io->descriptor->cardType;
  }
  return MapConnectionStatus(cardType, status);
}
