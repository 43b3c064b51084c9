// The parallel-port connections: open, the exchange of frames and images, the rate rule, the
// timer event with the card's hardware timer, status lights and the status order.
#include "connections/epp_connection.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "iolib/log.h"
#include "platform/thread.h"
#include "servo/servo_loop_internal.h"

namespace {

// Highest port number AllocateConnection accepts, so ports 0 to 3 can be opened.
constexpr int kHighestPort = 3;
constexpr int kConnectionBadPortIndex = kConnection1394IndexTooLarge;  // the 1394 index's status, -12
constexpr int32_t kDefaultRate = 1000;
constexpr int32_t kNoLight = 3;  // neither a pattern nor an override given yet
constexpr uint8_t kImageLength = sizeof(InputImage);
constexpr uint8_t kFrameLength = sizeof(OutputFrame);

// Transport bits of the control byte: the card's hardware timer.
constexpr uint8_t kControlTimer2000Hz = 0x20;
// These two bits are raised and lowered together. With the 2000 Hz bit they make up
// kControlTimerBits: 0xC0 | 0x20 = 0xE0.
constexpr uint8_t kControlTimerOn = 0xC0;
constexpr uint8_t kControlTimerBits = 0xE0;

constexpr uint8_t kStatusLightBits[3] = {6, 5, 2};  // patterns 0 (amplifiers on), 1 (off), 2 (calibrate)

// The second arm's analog and switch words: the pinch handle rests near zero, and a reading
// below the switch threshold is the closed switch.
constexpr uint16_t kAnalogFloor = 26;
// One below kAnalogFloor, so a reading of 25 is still reported as analog 0 but no longer as a
// closed switch.
constexpr uint16_t kSwitchThreshold = 25;
constexpr int32_t kSwitchOnButtonOption = 3;

unsigned Tid() { return static_cast<unsigned>(platform::CurrentThreadId()); }

// Replaces only the bits under the mask, so lights, timer, amplifier and encoder-reset bits can
// share one byte. The load and the store are each atomic but the pair is not: a change made by
// another thread in between would be lost.
void SetControlBits(OutputFrame& frame, uint8_t mask, uint8_t bits) {
  const uint8_t control = LoadRelaxed(frame.control);
  StoreRelaxed(frame.control, static_cast<uint8_t>((control & ~mask) | (bits & mask)));
}

// Adds one arm to the exchange and marks its slot in armMask; slots 0 and 1 together give a mask
// of 3. The slot indexes the buffer's arrays unchecked, so callers must pass 0 or 1.
void PutArm(platform::EppExchangeBuffer& buffer, int slot, const OutputFrame& frame) {
  buffer.armMask = static_cast<uint8_t>(buffer.armMask | 1 << slot);
  buffer.imageLength[slot] = kImageLength;
  buffer.frameLength[slot] = kFrameLength;
  const OutputFrame sent = LoadFrame(frame);
  std::memcpy(buffer.block[slot], &sent, sizeof sent);
}

// Call this only after a successful Exchange, which replaces the sent frames in the buffer with
// the received images. After a failed one the block still holds outgoing data, and the image must
// keep its last good contents.
void TakeImage(const platform::EppExchangeBuffer& buffer, int slot, InputImage& image) {
  InputImage received;
  std::memcpy(&received, buffer.block[slot], sizeof received);
  StoreImage(image, received);
}

bool Amplifiers(const OutputFrame& frame) { return (LoadRelaxed(frame.control) & kControlAmplifiers) != 0; }

}  // namespace

// ---------------------------------------------------------------- CEPPConnection

CEPPConnection::CEPPConnection(ConnectionDescriptor* descriptorArg)
    : CIOConnection(descriptorArg),
      rate(kDefaultRate),
      timerRunning(false),
      lightOverridden(false),
      lightOverride(kNoLight),
      device(platform::kInvalidDriverHandle),
      lightPattern(kNoLight),
      commFailed(false) {}

// A connection deleted without DeleteConnection (an open that failed half-way) still gives
// its driver handle back.
CEPPConnection::~CEPPConnection() { CloseDevice(); }

// The order matters: the port index is checked before it goes into the device name, and the talk
// test needs the open handle. When the talk test fails the handle stays open, and
// DeleteConnection, the destructor or the next open closes it.
int CEPPConnection::AllocateConnection() {
  if (const int status = AllocateConnectionBase(); status < 0) return status;
  if (descriptor->portIndex < 0 || descriptor->portIndex > kHighestPort) return kConnectionBadPortIndex;
  SetServoLoopRate(kDefaultRate);
  CloseDevice();  // opening again must not leak the earlier handle
  char path[32];
  // Port 2, for example, gives the device name \\.\TandrelEPP_2.
  std::snprintf(path, sizeof path, "\\\\.\\TandrelEPP_%d", static_cast<int>(descriptor->portIndex));
  device = platform::OpenDriverDevice(path);
  if (device == platform::kInvalidDriverHandle) return kConnectionOpenFailed;
  // PortTalkTest records the verdict in commFailed.
  return PortTalkTest() ? kConnectionOK : kConnectionTalkTestFailed;
}

void CEPPConnection::DeleteConnection() {
  WriteToLogFile("TID(%X, %d) CIOConnection DeleteConnection returning OK\n", Tid(), 0);
  CloseDevice();
}

// Can be called repeatedly: the handle is set to invalid after closing, so DeleteConnection
// followed by the destructor closes it once.
void CEPPConnection::CloseDevice() {
  if (device != platform::kInvalidDriverHandle) platform::CloseDriverDevice(device);
  device = platform::kInvalidDriverHandle;
}

[[gnu::hot]] int CEPPConnection::CheckStatus() { return CheckStatusInOrder(); }

[[gnu::hot]] int CEPPConnection::GetInkwellSwitch() { return GetDigitalInput(ulmar != 0 ? 3 : 0); }

// Accepts 500, 1000 and, without the software interrupt, 2000 Hz; any other value leaves the old
// rate in place. The rate is only stored here, so a timer already running keeps its pace until
// EnableServoLoopTimer is called again.
int CEPPConnection::SetServoLoopRate(uint32_t rateHz) {
  // The driver's own timer counts whole milliseconds: 2000 Hz needs the card's hardware timer.
  const bool software = descriptor != nullptr && descriptor->softwareInterrupt != 0;
  const bool accepted = rateHz == 500 || rateHz == 1000 || (rateHz == 2000 && !software);
  if (!accepted) {
    WriteToLogFile("TID(%X, %d) CEPPConnection SetServoLoopRate invalid update rate\n", Tid(), 0);
    return kConnectionServoRateOutOfRange;
  }
  rate = static_cast<int32_t>(rateHz);
  return kConnectionOK;
}

int CEPPConnection::GetServoLoopRate() { return rate; }

// Starts or stops the servo tick in two steps: the driver is told which event to signal, then,
// unless the software timer is in use, the card's timer bits are switched. Stopping a timer that
// is not running succeeds without touching the driver.
int CEPPConnection::EnableServoLoopTimer(platform::EventHandle event, int on) {
  // A device that is not the timing device gets no event and needs no timer.
  if (on && event == 0) return kConnectionOK;
  if (!on && !timerRunning) return kConnectionOK;

  // The card's timer serves only 1000 and 2000 Hz, so 500 Hz falls back to the driver's timer even
  // when the descriptor does not ask for it.
  const bool software =
      (descriptor != nullptr && descriptor->softwareInterrupt != 0) || (rate != 1000 && rate != 2000);
  bool sent;
  if (on) {
    platform::EppTimerEventRequest request{};
    request.event = static_cast<uint32_t>(event);
    request.softwareTimer = software ? 1 : 0;
    // Rounded to whole milliseconds: 500 Hz gives 2, 1000 Hz gives 1, and 2000 Hz gives 0.5 + 0.5
    // = 1.
    request.periodMs = static_cast<int32_t>(1000.0 / rate + 0.5);
    sent = platform::DriverIoControl(device, platform::IOCTL_ENABLE_TIMER_EVENT, &request, sizeof request,
                                     nullptr, 0);
    if (!sent) WriteToLogFile("TID(%X, %d) IOCTL_ENABLE_TIMER_EVENT failed\n", Tid(), 0);
  } else {
    sent = platform::DriverIoControl(device, platform::IOCTL_DISABLE_TIMER_EVENT, nullptr, 0, nullptr, 0);
    if (!sent) WriteToLogFile("TID(%X, %d) IOCTL_DISABLE_TIMER_EVENT failed\n", Tid(), 0);
  }
  if (!sent) {
    WriteToLogFile("TID(%X, %d) Error cleanup: GetLastError = %d\n", Tid(), 0,
                   static_cast<int>(platform::DriverLastError()));
    return kConnectionNotSupported;
  }
  if (!software && SetHardwareTimerFlags(on != 0) != kConnectionOK) {
    WriteToLogFile("TID(%X, %d) Failed to set hardware timer flags\n", Tid(), 0);
    timerRunning = false;
    WriteToLogFile("TID(%X, %d) Error cleanup: GetLastError = %d\n", Tid(), 0,
                   static_cast<int>(platform::DriverLastError()));
    return kConnectionNotSupported;
  }
  timerRunning = on != 0;
  return kConnectionOK;
}

// Writes the timer bits to the card's register and also keeps them in the frame's control byte.
// Both must agree, because each later exchange sends that byte again. Turning on at 2000 Hz gives
// 0xC0 | 0x20 = 0xE0, at 1000 Hz 0xC0.
int CEPPConnection::SetHardwareTimerFlags(bool on) {
  WriteToLogFile("TID(%X, %d) CEPPConnection SetHardwareTimerFlags\n", Tid(), 0);
  uint8_t control = LoadRelaxed(frame.control);
  control =
      on ? static_cast<uint8_t>(control | kControlTimerOn) : static_cast<uint8_t>(control & ~kControlTimerOn);
  // The rate bit is set or cleared on stopping too, so it follows the current rate whether the
  // timer is on or off.
  if (rate == 1000) control = static_cast<uint8_t>(control & ~kControlTimer2000Hz);
  if (rate == 2000) control = static_cast<uint8_t>(control | kControlTimer2000Hz);
  SetControlBits(frame, kControlTimerBits, control);
  const uint8_t request[2] = {platform::kEppTimerFlagsRegister,
                              static_cast<uint8_t>(control & kControlTimerBits)};
  return platform::DriverIoControl(device, platform::IOCTL_SET_HARDWARE_TIMER_FLAGS, request, sizeof request,
                                   nullptr, 0)
             ? kConnectionOK
             : kConnectionNotSupported;
}

// Puts the caller's light bits straight into the frame, cut to the light mask, and blocks
// SetStatusLight from changing them until RestoreStatusLight. The value is remembered uncut for
// ReadStatusLight.
int CEPPConnection::OverrideStatusLight(int value) {
  lightOverride = value;
  lightOverridden = true;
  SetControlBits(frame, kControlLightMask, static_cast<uint8_t>(value));
  return kConnectionOK;
}

int CEPPConnection::RestoreStatusLight() {
  // The flag must be cleared first, or SetStatusLight would return before writing the pattern.
  lightOverridden = false;
  SetStatusLight(lightPattern);
  return kConnectionOK;
}

bool CEPPConnection::IsStatusLightEnabled() { return lightOverridden; }

// Gives the last override value even after it was restored, and 3 when none was ever set.
int CEPPConnection::ReadStatusLight() { return lightOverride; }

[[gnu::hot]] void CEPPConnection::SetStatusLight(int pattern) {
  // Remembered even during an override, so that RestoreStatusLight shows the newest pattern and
  // not the one from before the override.
  lightPattern = pattern;
  if (lightOverridden) return;
  // A pattern outside 0 to 2, including the initial 3, clears all the light bits.
  const uint8_t bits = pattern >= 0 && pattern <= 2 ? kStatusLightBits[pattern] : 0;
  SetControlBits(frame, kControlLightMask, bits);
}

[[gnu::hot]] bool CEPPConnection::HasCommunicationFailed() { return LoadRelaxed(commFailed); }

// Asks the driver whether the device answers and stores the result in commFailed, so a passed test
// also ends an earlier communication failure.
bool CEPPConnection::PortTalkTest() {
  const bool passed =
      platform::DriverIoControl(device, platform::IOCTL_PORT_TALK_TEST, nullptr, 0, nullptr, 0);
  StoreRelaxed(commFailed, !passed);
  return passed;
}

// Sends the buffer and receives the answer in the same memory. Success needs both a good driver
// call and a full-length answer; the outcome goes to commFailed, and the servo tick is cleared
// either way.
bool CEPPConnection::Exchange(platform::EppExchangeBuffer& buffer) {
  uint32_t returned = 0;
  // An answer shorter than the buffer would leave stale bytes in the images.
  const bool exchanged = platform::DriverIoControl(device, platform::IOCTL_READ_WRITE_DATA, &buffer,
                                                   sizeof buffer, &buffer, sizeof buffer, &returned) &&
                         returned == sizeof buffer;
  StoreRelaxed(commFailed, !exchanged);
  return ClearTick(exchanged);
}

// Returns its argument unchanged, so that each exit of a transfer can clear the tick and report
// its result in one statement.
bool CEPPConnection::ClearTick(bool transferred) {
  CurrentServoLoopTimer().resetTick();
  return transferred;
}

// One transfer for a single arm: the frame goes out in the slot of the descriptor's channel and
// the image comes back from it. After an earlier failure the talk test must pass before data is
// exchanged again, so a device that returns is picked up without a new open.
[[gnu::hot]] bool CEPPConnection::ReadWriteTandrelData(int, int mode) {
  // The frame is switched off before the checks below, so it stays off for the next successful
  // transfer even if this one sends nothing.
  if (mode == kTransferOff) SetOffFrame(frame);
  // A transfer that sends nothing clears the tick as well: left set, the event would run the
  // servo loop flat out for as long as the device is gone.
  if (LoadRelaxed(commFailed) && !PortTalkTest()) return ClearTick(false);
  // The open refuses other channels; an unopened connection must not build a slot it lacks.
  const int32_t slot = descriptor != nullptr ? descriptor->channel : -1;
  if (slot != 0 && slot != 1) {
    StoreRelaxed(commFailed, true);
    return ClearTick(false);
  }
  platform::EppExchangeBuffer buffer{};
  PutArm(buffer, slot, frame);
  buffer.amplifiers = AreAmplifiersEnabled() ? 1 : 0;
  if (!Exchange(buffer)) return false;
  TakeImage(buffer, slot, image);
  return true;
}

// ---------------------------------------------------------------- CDoubleEPPConnection

CDoubleEPPConnection::CDoubleEPPConnection(ConnectionDescriptor* descriptorArg)
    : CEPPConnection(descriptorArg), image2nd{}, frame2nd{} {
  // The idle word must be written explicitly, since the zero that frame2nd{} leaves is not a
  // no-torque value for the DAC.
  for (uint16_t& word : frame2nd.dac) word = kIdleDacWord;
  WriteToLogFile("TID(%X, %d) CDoubleEPPConnection constructor\n", Tid(), 0);
}

CDoubleEPPConnection::~CDoubleEPPConnection() {
  WriteToLogFile("TID(%X, %d) CDoubleEPPConnection destructor\n", Tid(), 0);
}

int CDoubleEPPConnection::AllocateConnection() {
  const int status = CEPPConnection::AllocateConnection();
  // Done whatever the status, so torque words left from an earlier use of this object are not sent
  // after opening again.
  for (uint16_t& word : frame2nd.dac) StoreRelaxed(word, kIdleDacWord);
  return status;
}

// Raises the reset bit for one exchange and lowers it in the frame whether or not that exchange
// succeeded, so later frames do not keep resetting the encoders. The device sees the lowered bit
// with the next exchange.
int CDoubleEPPConnection::ResetSecondEncoders() {
  SetControlBits(frame2nd, kControlEncoderReset, kControlEncoderReset);
  const int written = ReadWrite(1, 2);
  SetControlBits(frame2nd, kControlEncoderReset, 0);
  return written == kConnectionOK ? kConnectionOK : kConnectionCannotCommunicate;
}

// The signed count is read as an unsigned word, and small readings become zero: 25 gives 0, 26
// gives 26.
int CDoubleEPPConnection::GetAnalogValue(uint16_t* value) {
  const auto word = static_cast<uint16_t>(LoadRelaxed(image2nd.counts[3]));
  *value = word < kAnalogFloor ? 0 : word;
  return kConnectionOK;
}

// The encoder order differs from the order of the values: counts 2, 0 and 1 fill values 0, 1 and
// 2.
[[gnu::hot]] int CDoubleEPPConnection::GetGimbalValues(int16_t values[3]) {
  values[0] = LoadRelaxed(image2nd.counts[2]);
  values[1] = LoadRelaxed(image2nd.counts[0]);
  values[2] = LoadRelaxed(image2nd.counts[1]);
  return kConnectionOK;
}

// Checks both arms for one kind of fault before going on to the next, so a watchdog fault on the
// second arm is reported ahead of an over-current on the first. Communication comes first because
// after a failed exchange the images are old.
[[gnu::hot]] int CDoubleEPPConnection::CheckStatus() {
  if (HasCommunicationFailed()) {
    WriteToLogFile("Can't communicate!\n");
    return kConnectionCannotCommunicate;
  }
  // Both loops and results treat the arms alike: the returned code does not tell which arm has the
  // fault.
  const InputImage* const arms[2] = {&image, &image2nd};
  for (const InputImage* arm : arms) {
    if ((LoadRelaxed(arm->status) & kStatusWatchdogGood) == 0) {
      WriteToLogFile("Watchdog is not OK!\n");
      return kConnectionWatchdog;
    }
  }
  for (const InputImage* arm : arms)
    if ((LoadRelaxed(arm->status) & kStatusOverCurrent) != 0) return kConnectionOverCurrent;
  for (const InputImage* arm : arms)
    if ((LoadRelaxed(arm->speedRevision) & kSpeedErrorMask) != 0) return kConnectionVelocityError;
  return kConnectionOK;
}

int CDoubleEPPConnection::GetSwitch(int index) {
  if (index != 0) return 0;
  // The button bit is active low: a cleared bit means pressed and returns 1.
  if (armOption == kSwitchOnButtonOption) return (LoadRelaxed(image2nd.status) & kStatusButton) == 0;
  // Without the button option the analog word decides: 24 is closed, 25 is open. The unsigned cast
  // keeps a negative count from passing as closed; -1 reads as 65535.
  return static_cast<uint16_t>(LoadRelaxed(image2nd.counts[3])) < kSwitchThreshold;
}

// Active low as well: a cleared presence bit returns 1.
int CDoubleEPPConnection::GetPresence() { return (LoadRelaxed(image2nd.status) & kStatusPresence) == 0; }

[[gnu::hot]] int CDoubleEPPConnection::GetInkwellSwitch() { return kConnectionNotAvailable; }

int CDoubleEPPConnection::GetDigitalInput(int) { return kConnectionNotAvailable; }

// Only fills the second frame; the torques reach the arm with the next exchange.
int CDoubleEPPConnection::WriteSecondDACValues(const uint16_t values[3]) {
  for (int i = 0; i < 3; ++i) StoreRelaxed(frame2nd.dac[i], DacWordFromMotorValue(values[i]));
  return kConnectionOK;
}

int CDoubleEPPConnection::EnableSecondAmplifiers(bool on) { return RunAmplifierLoop(frame2nd, on); }

int CDoubleEPPConnection::OverrideStatusLight(int) { return kConnectionNotAvailable; }

int CDoubleEPPConnection::RestoreStatusLight() { return kConnectionNotAvailable; }

// No override exists on this transport, so none is active.
bool CDoubleEPPConnection::IsStatusLightEnabled() { return false; }

int CDoubleEPPConnection::ReadStatusLight() { return kConnectionNotAvailable; }

[[gnu::hot]] void CDoubleEPPConnection::SetStatusLight(int) {}

// Both arms travel in one exchange, in fixed slots 0 and 1, so the descriptor's channel is not
// used. No talk test precedes it: after a failure the next call simply tries the full exchange
// again, and its result updates commFailed.
[[gnu::hot]] bool CDoubleEPPConnection::ReadWriteTandrelData(int, int mode) {
  if (mode == kTransferOff) {
    SetOffFrame(frame);
    SetOffFrame(frame2nd);
  }
  platform::EppExchangeBuffer buffer{};
  PutArm(buffer, 0, frame);
  PutArm(buffer, 1, frame2nd);
  // One flag serves both arms, so it is set as soon as either frame has its amplifier bit on.
  buffer.amplifiers = Amplifiers(frame) || Amplifiers(frame2nd) ? 1 : 0;
  if (!Exchange(buffer)) return false;
  TakeImage(buffer, 0, image);
  TakeImage(buffer, 1, image2nd);
  return true;
}

// ---------------------------------------------------------------- makers

CIOConnection* MakeEPPConnection(ConnectionDescriptor* descriptor) {
  // Without memory this gives null instead of throwing, which CreateConnection passes on to its
  // caller.
  return new (std::nothrow) CEPPConnection(descriptor);
}

CIOConnection* MakeDoubleEPPConnection(ConnectionDescriptor* descriptor) {
  return new (std::nothrow) CDoubleEPPConnection(descriptor);
}
