// The IEEE 1394 transport: open, register access, the rate rule, starting and stopping the
// streams, the per-tick transfer, lights and status, and the two-arm class.
#include "connections/ieee1394_connection.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "common/no_throw.h"
#include "devaccess/ieee1394_lookup.h"
#include "devaccess/tandrel_device.h"
#include "iolib/log.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

// One-byte device registers at 0x0001'00001000 + register.
constexpr uint64_t kRegisterBase = 0x0001'0000'1000;
constexpr uint8_t kRegComputerChannel = 0x00;  // the channel the PC talks on
constexpr uint8_t kRegDeviceChannel = 0x01;    // the channel the device talks on
constexpr uint8_t kRegStartStopHapticsLoop = 0x02;
constexpr uint8_t kRegBoardStatus = 0x04;
constexpr uint8_t kRegFirmwareHigh = 0x82;
constexpr uint8_t kRegFirmwareLow = 0x83;
constexpr uint8_t kRegFrameBeaconRate = 0x87;
constexpr uint8_t kNoChannel = 63;
constexpr uint8_t kStartHapticsLoop = 10;

// Firmware from this revision on starts its stream at a rate of its own and allows rates
// other than 1000 Hz.
constexpr int kBeaconRateFirmware = 190;
constexpr uint32_t kDefaultRate = 1000;
constexpr uint32_t kHighestRate = 1600;
constexpr double kCyclesPerSecond = 8000.0;  // isochronous cycles of 125 us
constexpr double kRateTolerance = 0.015;     // of a whole number of cycles per frame

constexpr uint32_t kListenBuffers = 40;
constexpr uint32_t kMaxPayload = 1024;  // passed unchanged to the bandwidth requests
constexpr int kMaxDevices = 64;
constexpr int32_t kParseErrorsTolerated = 40;  // the 40th error in a row fails the read
// A read takes the newest frame only when it arrived within the servo tick's wait for it (100 ms):
// an older one means the device stopped sending (a hung or removed board), which serving the
// old frame again would hide.
constexpr int64_t kFrameWaitUs = 100'000;
constexpr uint8_t kControlTransportBits = 0xC0;
// How long the off command sent with the streams stopped may take to leave: a few bus cycles.
constexpr uint32_t kOffCommandSendMs = 50;
// The off command's talker is set up again after a refusal, this often and this far apart.
constexpr int kOffTalkerAttempts = 3;
constexpr uint32_t kTalkerRetryMs = 10;

unsigned ThreadId() { return static_cast<unsigned>(platform::CurrentThreadId()); }

bool IsStatusBlockModel(int32_t model) { return model == kModelCorvo || model == kModel2DOF; }

// Whole cycles per frame for `rate`: the value the frame-rate register takes.
uint32_t CyclesPerFrame(uint32_t rate) {
  if (rate == 0) return 0;
  return static_cast<uint32_t>(std::floor(kCyclesPerSecond / rate + 0.5));
}

void SetLightBits(OutputFrame& frame, uint8_t bits) {
  const uint8_t control = LoadRelaxed(frame.control);
  StoreRelaxed(frame.control,
               static_cast<uint8_t>((control & ~kControlLightMask) | (bits & kControlLightMask)));
}

void SetIdleDacWords(OutputFrame& frame) {
  for (uint16_t& word : frame.dac) StoreRelaxed(word, kIdleDacWord);
}

// The rate rule: 1000 Hz always; any other rate only on firmware that takes a frame rate, and
// only when it is a whole number of bus cycles per frame that fits the one-byte register.
bool RateIsAllowed(uint32_t rate, int firmware) {
  if (rate == 0 || rate > kHighestRate) return false;
  if (rate == kDefaultRate) return true;
  if (firmware < kBeaconRateFirmware) return false;
  const double cycles = kCyclesPerSecond / rate;
  return std::fabs(cycles - std::floor(cycles + 0.5)) <= kRateTolerance && CyclesPerFrame(rate) <= 0xFF;
}

}  // namespace

// ---------------------------------------------------------------- C1394Connection

C1394Connection::C1394Connection(ConnectionDescriptor* descriptorArg)
    : C1394Connection(descriptorArg, sizeof(OutputFrame)) {}

C1394Connection::C1394Connection(ConnectionDescriptor* descriptorArg, int32_t packetBytes)
    : CIOConnection(descriptorArg),
      commFailed(false),
      rate(kDefaultRate),
      timerRunning(false),
      lightOverridden(false),
      lightPattern(3),
      lightOverride(3),
      talker(lock),
      frameBytes(packetBytes),
      statusFilter{},
      listenChannel_(kVhpdNoChannel),
      listenBandwidth_(0) {
  WriteToLogFile("TID(%X, %d) C1394Connection constructor\n", ThreadId(), 0);
  WriteToLogFile("TID(%X, %d) C1394Connection constructor done\n", ThreadId(), 0);
}

C1394Connection::~C1394Connection() {
  WriteToLogFile("TID(%X, %d) C1394Connection destructor\n", ThreadId(), 0);
}

bool C1394Connection::ReadRegister(uint8_t reg, uint8_t* value) {
  const uint32_t code = AsyncReadWithRetry(&listener, kRegisterBase + reg, value, 1);
  if (code == kVhpdStatusSuccess) return true;
  WriteToLogFile("TID(%X, %d) C1394Connection::AsyncReadRegister failed: (0x%08X)\n", ThreadId(), 0, code);
  return false;
}

bool C1394Connection::WriteRegister(uint8_t reg, uint8_t value) {
  const uint32_t code = AsyncWriteWithRetry(&talker, kRegisterBase + reg, &value, 1);
  if (code == kVhpdStatusSuccess) return true;
  WriteToLogFile("TID(%X, %d) C1394Connection::AsyncWriteRegister failed: (0x%08X)\n", ThreadId(), 0, code);
  return false;
}

int C1394Connection::GetHardwareRevNum() {
  uint8_t low = 0;
  uint8_t high = 0;
  if (!ReadRegister(kRegFirmwareLow, &low) || !ReadRegister(kRegFirmwareHigh, &high)) return 0;
  return high * 256 + low;
}

bool C1394Connection::DeviceOpen() {
  WriteToLogFile("TID(%X, %d) In C1394Connection::DeviceOpen\n", ThreadId(), 0);
  const VhpdDeviceListPtr list(CVhpd::CreateDeviceList(kTandrel1394InterfaceGuid));
  if (list == nullptr) {
    WriteToLogFile("TID(%X, %d) CreateDeviceList Failed\n", ThreadId(), 0);
    return false;
  }
  const int index = descriptor->portIndex;
  for (CVhpd* handle : {static_cast<CVhpd*>(&listener), static_cast<CVhpd*>(&talker)}) {
    if (const uint32_t code = handle->Open(index, list.get()); code != kVhpdStatusSuccess) {
      WriteToLogFile("TID(%X, %d) Failed to open device %d (0x%08X)\n", ThreadId(), 0, index, code);
    }
  }
  return talker.IsOpen();
}

int C1394Connection::AllocateConnection() {
  WriteToLogFile("TID(%X, %d) C1394Connection AllocateConnection\n", ThreadId(), 0);
  const int base = AllocateConnectionBase();
  if (base != kConnectionOK) {
    commFailed = true;
    return base;
  }
  if (static_cast<uint32_t>(descriptor->portIndex) >= kMaxDevices) return kConnection1394IndexTooLarge;
  StoreRelaxed(frame.control, static_cast<uint8_t>(LoadRelaxed(frame.control) | kControlTransportBits));
  if (!DeviceOpen()) {
    commFailed = true;
    return kConnectionOpenFailed;
  }
  if (!PortTalkTest()) {
    commFailed = true;
    return kConnectionTalkTestFailed;
  }
  commFailed = false;
  timerRunning = false;
  WriteToLogFile("TID(%X, %d) C1394Connection AllocateConnection returning OK\n", ThreadId(), 0);
  return kConnectionOK;
}

void C1394Connection::DeleteConnection() {
  // A device closed with its streams still running would go on sending to a channel nobody
  // owns any more and keep its bus resources.
  if (timerRunning) EnableServoLoopTimer(0, 0);
  WriteToLogFile("TID(%X, %d) CIOConnection DeleteConnection returning OK\n", ThreadId(), 0);
  WriteToLogFile("TID(%X, %d) In C1394Connection::DeviceClose\n", ThreadId(), 0);
  listener.Close();
  talker.Close();
}

bool C1394Connection::PortTalkTest() {
  uint8_t boardStatus = 0;
  bool passed = false;
  if (!ReadRegister(kRegBoardStatus, &boardStatus)) {
    WriteToLogFile("TID(%X, %d) Failed to read board status.\n", ThreadId(), 0);
  } else if (boardStatus == 0) {
    WriteToLogFile("TID(%X, %d) The Corvo board is hung. Bus reset required.\n", ThreadId(), 0);
  } else {
    passed = true;
  }
  commFailed = !passed;
  WriteToLogFile(passed ? "TID(%X, %d) C1394Connection PortTalkTest: SUCCESS\n"
                        : "TID(%X, %d) C1394Connection PortTalkTest: FAILED\n",
                 ThreadId(), 0);
  return passed;
}

[[gnu::hot]] bool C1394Connection::HasCommunicationFailed() { return commFailed; }

[[gnu::hot]] int C1394Connection::CheckStatus() {
  const int status = CheckStatusInOrder();
  if (status == kConnectionOverCurrent) WriteToLogFile("OverCurrent Error\n");
  if (status == kConnectionVelocityError) WriteToLogFile("Velocity Error\n");
  return status;
}

[[gnu::hot]] int C1394Connection::GetInkwellSwitch() { return GetDigitalInput(0); }

int C1394Connection::SetServoLoopRate(uint32_t rateHz) {
  // The firmware is asked only when the rate depends on it.
  bool allowed = rateHz == kDefaultRate;
  if (!allowed && rateHz != 0 && rateHz <= kHighestRate) allowed = RateIsAllowed(rateHz, GetHardwareRevNum());
  if (!allowed) {
    WriteToLogFile("TID(%X, %d) C1394Connection SetTandrelUpdateRate update rate out of range\n", ThreadId(),
                   0);
    return kConnectionServoRateOutOfRange;
  }
  rate = static_cast<int32_t>(rateHz);  // taken at the next start of the streams
  return kConnectionOK;
}

int C1394Connection::GetServoLoopRate() { return rate; }

// ---- streams

bool C1394Connection::StartTalker(int setupAttempts) {
  WriteToLogFile("TID(%X, %d) C1394Connection::StartTalker\n", ThreadId(), 0);
  for (int attempt = 1;; ++attempt) {
    const uint32_t code = talker.Setup(static_cast<uint32_t>(frameBytes));
    if (code == kVhpdStatusSuccess) break;
    WriteToLogFile("TID(%X, %d) SetupListenSharedBuffer() failed (0x%08X)\n", ThreadId(), 0, code);
    if (attempt >= setupAttempts) return false;
    platform::SleepMs(kTalkerRetryMs);
  }
  const uint32_t channel = talker.Channel();
  WriteToLogFile("TID(%X, %d) Informing device to listen on channel %d\n", ThreadId(), 0,
                 static_cast<int>(channel));
  if (WriteRegister(kRegComputerChannel, static_cast<uint8_t>(channel))) return true;
  WriteToLogFile("TID(%X, %d) Failed to inform computer channel\n", ThreadId(), 0);
  talker.CancelBuffers();
  talker.Release();
  if (!WriteRegister(kRegComputerChannel, kNoChannel)) {
    WriteToLogFile("TID(%X, %d) Failed to invalidate computer channel\n", ThreadId(), 0);
  }
  return false;
}

void C1394Connection::StopTalker() {
  talker.CancelBuffers();
  talker.Release();
  if (!WriteRegister(kRegComputerChannel, kNoChannel)) {
    WriteToLogFile("TID(%X, %d) Failed to invalidate computer channel\n", ThreadId(), 0);
  }
}

bool C1394Connection::StartListener(platform::EventHandle event) {
  WriteToLogFile("TID(%X, %d) C1394Connection::StartListener\n", ThreadId(), 0);
  bool started = false;
  do {
    if (listener.IsochAllocateBandwidth(k1394FrameBytes, kMaxPayload, &listenBandwidth_) !=
        kVhpdStatusSuccess) {
      listenBandwidth_ = 0;
      WriteToLogFile("TID(%X, %d) Failed to allocate bandwidth\n", ThreadId(), 0);
      break;
    }
    if (listener.IsochAllocateChannel(kVhpdAnyChannel, &listenChannel_) != kVhpdStatusSuccess) {
      listenChannel_ = kVhpdNoChannel;
      WriteToLogFile("TID(%X, %d) Failed to allocate channel\n", ThreadId(), 0);
      break;
    }
    // One 84-byte packet per buffer, headers stripped, short packets completed as they are.
    if (const uint32_t code = listener.SetupListenEx(listenChannel_, listenBandwidth_, k1394FrameBytes, 1,
                                                     kListenBuffers, 1, 1);
        code != kVhpdStatusSuccess) {
      WriteToLogFile("TID(%X, %d) SetupListenEx() failed (0x%08X)\n", ThreadId(), 0, code);
      break;
    }
    listener.ForgetFrame();
    listener.SetEvent(event);
    if (!listener.StartThread()) {
      WriteToLogFile("TID(%X, %d) Failed to start worker thread\n", ThreadId(), 0);
      break;
    }
    WriteToLogFile("TID(%X, %d) Informing device to talk on channel %d\n", ThreadId(), 0,
                   static_cast<int>(listenChannel_));
    if (!WriteRegister(kRegDeviceChannel, static_cast<uint8_t>(listenChannel_))) {
      WriteToLogFile("TID(%X, %d) Failed to inform device channel\n", ThreadId(), 0);
      break;
    }
    if (GetHardwareRevNum() < kBeaconRateFirmware) {
      WriteToLogFile("TID(%X, %d) Writing ASYNC_REG_START_STOP_HAPTICS_LOOP to request start\n", ThreadId(),
                     0);
      if (!WriteRegister(kRegStartStopHapticsLoop, kStartHapticsLoop)) {
        WriteToLogFile("TID(%X, %d) Failed to write ASYNC_REG_START_STOP_HAPTICS_LOOP\n", ThreadId(), 0);
        break;
      }
    } else {
      const uint8_t cycles = static_cast<uint8_t>(CyclesPerFrame(static_cast<uint32_t>(rate.load())));
      WriteToLogFile("TID(%X, %d) Writing ASYNC_REG_FRAME_BEACON_RATE to request start\n", ThreadId(), 0);
      if (!WriteRegister(kRegFrameBeaconRate, cycles)) {
        WriteToLogFile("TID(%X, %d) Failed to write ASYNC_REG_FRAME_BEACON_RATE\n", ThreadId(), 0);
        break;
      }
    }
    started = true;
  } while (false);
  if (!started) StopListener();
  return started;
}

void C1394Connection::StopListener() {
  if (listener.IsSetUp()) {
    if (const uint32_t code = listener.StopChannel(); code != kVhpdStatusSuccess) {
      WriteToLogFile("Failed to stop isochronous reception (0x%08X)", code);
    }
  }
  if (!listener.ShutdownThread()) WriteToLogFile("Failed to stop worker thread\n");
  if (listener.ThreadPriorityResult() == platform::PriorityResult::NotPermitted) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
      WriteToLogFile("TID(%X, %d) 1394 listener thread ran at normal priority (not permitted)\n", ThreadId(),
                     0);
    }
  }
  if (GetHardwareRevNum() < kBeaconRateFirmware) {
    WriteToLogFile("TID(%X, %d) Writing ASYNC_REG_START_STOP_HAPTICS_LOOP to request stop\n", ThreadId(), 0);
    if (!WriteRegister(kRegStartStopHapticsLoop, 0)) {
      WriteToLogFile("TID(%X, %d) Failed to write ASYNC_REG_START_STOP_HAPTICS_LOOP\n", ThreadId(), 0);
    }
  } else {
    WriteToLogFile("TID(%X, %d) Writing ASYNC_REG_FRAME_BEACON_RATE to request stop\n", ThreadId(), 0);
    if (!WriteRegister(kRegFrameBeaconRate, 0)) {
      WriteToLogFile("TID(%X, %d) Failed to write ASYNC_REG_FRAME_BEACON_RATE\n", ThreadId(), 0);
    }
  }
  if (!WriteRegister(kRegDeviceChannel, kNoChannel)) {
    WriteToLogFile("TID(%X, %d) Failed to invalidate device channel\n", ThreadId(), 0);
  }
  listener.SetEvent(0);
  listener.ReleaseChannel();
  if (listenChannel_ != kVhpdNoChannel) listener.IsochFreeChannel(listenChannel_);
  if (listenBandwidth_ != 0) listener.IsochFreeBandwidth(listenBandwidth_);
  listenChannel_ = kVhpdNoChannel;
  listenBandwidth_ = 0;
}

// Each half is stopped whatever the other did, also when the driver library runs out of memory.
void C1394Connection::StopStreams() {
  NoThrow(false, [&] {
    StopListener();
    return true;
  });
  NoThrow(false, [&] {
    StopTalker();
    return true;
  });
}

int C1394Connection::EnableServoLoopTimer(platform::EventHandle event, int on) {
  const bool wanted = on != 0;
  if (wanted == timerRunning) return kConnectionOK;
  if (wanted) {
    // The driver library may run out of memory part-way (its buffers, its worker thread): that
    // is a failed start like any other, and nothing it set up stays.
    const bool threw = !NoThrow(false, [&] {
      if (!StartTalker()) {
        WriteToLogFile("Failed to start isochronous talker\n");
        StopListener();
        return true;
      }
      if (!StartListener(event)) {  // a failed start has stopped the listener already
        WriteToLogFile("Failed to start isochronous listener\n");
        // The talker must not stay set up: the next start could not set it up again.
        StopTalker();
        return true;
      }
      timerRunning = true;
      return true;
    });
    if (threw) {
      WriteToLogFile("Failed to start the isochronous streams: no memory\n");
      StopStreams();
    }
    return timerRunning ? kConnectionOK : kConnectionNotSupported;
  }
  NoThrow(false, [&] {
    SetStatusLight(1);
    return ReadWriteTandrelData(1, 0);
  });
  StopStreams();
  timerRunning = false;
  return kConnectionOK;
}

// ---- transfers

bool C1394Connection::TakeLatestFrame(uint8_t out[k1394FrameBytes]) {
  int64_t receivedUs = 0;
  if (listener.LatestFrame(out, &receivedUs)) {
    const int64_t ageUs = platform::MicrosecondsNow() - receivedUs;
    if (ageUs <= kFrameWaitUs) {
      staleLogged_ = false;
      return true;
    }
    if (!staleLogged_) {
      WriteToLogFile("TID(%X, %d) C1394Connection: no frame for %d ms\n", ThreadId(), 0,
                     static_cast<int>(ageUs / 1000));
      staleLogged_ = true;
    }
  }
  commFailed = true;
  return false;
}

void C1394Connection::LogReadFailed() {
  WriteToLogFile("TID(%X, %d) C1394Connection::ReadTANDReLData Failed\n", ThreadId(), 0);
}

bool C1394Connection::SendFrames(OutputFrame* const frames[], int count) {
  uint8_t packet[2 * sizeof(OutputFrame)];
  bool sent;
  {
    std::lock_guard<platform::CriticalSection> guard(lock);
    for (int i = 0; i < count; ++i) {
      StoreRelaxed(frames[i]->sequence, static_cast<uint8_t>(LoadRelaxed(frames[i]->sequence) + 1));
      const OutputFrame copy = LoadFrame(*frames[i]);
      std::memcpy(packet + i * sizeof(OutputFrame), &copy, sizeof copy);
    }
    sent = talker.Send(packet, static_cast<uint32_t>(count * sizeof(OutputFrame)));
  }
  if (!sent) {
    commFailed = true;
    WriteToLogFile("TID(%X, %d) C1394Connection::WriteTANDReLData Failed\n", ThreadId(), 0);
  }
  return sent;
}

bool C1394Connection::SendOff(OutputFrame* const frames[], int count) {
  for (int i = 0; i < count; ++i) SetOffFrame(*frames[i]);
  if (timerRunning) return SendFrames(frames, count);
  // The device keeps the last command it received until its watchdog falls: the off command
  // must reach it also when the servo loop has stopped the streams.
  // What the bus or the driver library refuses for a moment (bandwidth, a channel, memory for
  // the talker's buffers or its queue) is asked for again: the off command must get out.
  if (!StartTalker(kOffTalkerAttempts)) {
    commFailed = true;
    return false;
  }
  const bool queued = SendFrames(frames, count) || SendFrames(frames, count);
  const bool sent = queued && talker.WaitSent(kOffCommandSendMs);
  StopTalker();
  return sent;
}

bool C1394Connection::ReadOneArm() {
  uint8_t raw[k1394FrameBytes];
  if (!TakeLatestFrame(raw)) {
    LogReadFailed();
    return false;
  }
  InputImage parsed{};
  const bool parsedOk = IsStatusBlockModel(model) ? ParseFWFrame(raw, statusFilter, &parsed)
                                                  : ParseFFrame(raw, &parsed, nullptr);
  if (parsedOk) {
    StoreImage(image, parsed);
    parseErrors_.store(0, std::memory_order_relaxed);
    return true;
  }
  // Single malformed frames keep the previous image; a run of them means the device is lost. The
  // count stops at the run that fails the read: however long the run, it never wraps back.
  const int32_t count = parseErrors_.load(std::memory_order_relaxed);
  WriteToLogFile("TID(%X, %d) C1394Connection ReadTANDReLData: Parse error [%d %u %u %u %u]\n", ThreadId(), 0,
                 count, raw[30], raw[31], raw[68], raw[69]);
  const int32_t run = count < kParseErrorsTolerated ? count + 1 : kParseErrorsTolerated;
  parseErrors_.store(run, std::memory_order_relaxed);
  if (run < kParseErrorsTolerated) return true;
  commFailed = true;
  LogReadFailed();
  return false;
}

[[gnu::hot]] void C1394Connection::NoteSent(bool sent) {
  lastTransferSent_.store(sent, std::memory_order_relaxed);
}

[[gnu::hot]] bool C1394Connection::LastTransferReachedDevice() {
  return lastTransferSent_.load(std::memory_order_relaxed);
}

[[gnu::hot]] bool C1394Connection::ReadWriteTandrelData(int, int mode) {
  if (mode == kTransferOff) {
    OutputFrame* const frames[] = {&frame};
    NoteSent(false);  // the off command drives nothing
    return SendOff(frames, 1);
  }
  NoteSent(false);
  if (!timerRunning) return true;  // nothing else is read or sent while the streams are stopped
  if (commFailed && !PortTalkTest()) return false;
  bool sent = false;
  if (mode == 0 || mode == 1) {
    ReadOneArm();
  } else if (mode == 2) {
    OutputFrame* const frames[] = {&frame};
    sent = SendFrames(frames, 1);
  }
  NoteSent(sent);
  return !commFailed;
}

// ---- lights

[[gnu::hot]] void C1394Connection::SetStatusLight(int pattern) {
  const int32_t previous = lightPattern.exchange(pattern);
  if (!lightOverridden) {
    uint8_t bits = 0;
    if (IsStatusBlockModel(model)) {
      bits = pattern == 0 ? 3 : pattern == 2 ? 1 : 0;
    } else {
      bits = pattern == 0 ? 6 : pattern == 1 ? 5 : pattern == 2 ? 2 : 0;
    }
    SetLightBits(frame, bits);
  }
  // These arms show a light change at once rather than with the next command.
  if ((model == kModelTabla || model == kModelCorvo) && previous != pattern) {
    ReadWrite(0, 2);
    WriteToLogFile("TID(%X, %d) Flushed Data::LED Status Change Occured\n", ThreadId(), 0);
  }
}

int C1394Connection::OverrideStatusLight(int value) {
  lightOverride = value;
  lightOverridden = true;
  SetLightBits(frame, static_cast<uint8_t>(value));
  return kConnectionOK;
}

int C1394Connection::RestoreStatusLight() {
  lightOverridden = false;
  SetStatusLight(lightPattern);
  return kConnectionOK;
}

bool C1394Connection::IsStatusLightEnabled() { return lightOverridden; }
int C1394Connection::ReadStatusLight() { return lightOverride; }

// ---------------------------------------------------------------- CDouble1394Connection

CDouble1394Connection::CDouble1394Connection(ConnectionDescriptor* descriptorArg)
    : C1394Connection(descriptorArg, 2 * sizeof(OutputFrame)), image2nd{}, frame2nd{} {
  SetIdleDacWords(frame2nd);
  WriteToLogFile("TID(%X, %d) CDouble1394Connection constructor\n", ThreadId(), 0);
}

CDouble1394Connection::~CDouble1394Connection() {
  WriteToLogFile("TID(%X, %d) CDouble1394Connection destructor\n", ThreadId(), 0);
}

int CDouble1394Connection::AllocateConnection() {
  const int result = C1394Connection::AllocateConnection();
  SetIdleDacWords(frame2nd);
  return result;
}

int CDouble1394Connection::ResetSecondEncoders() { return PulseEncoderReset(frame2nd); }

int CDouble1394Connection::GetAnalogValue(uint16_t* value) {
  const uint16_t word = static_cast<uint16_t>(LoadRelaxed(image2nd.counts[3]));
  *value = word < 26 ? 0 : word;  // readings this low are the line's noise floor
  return kConnectionOK;
}

[[gnu::hot]] int CDouble1394Connection::GetGimbalValues(int16_t values[3]) {
  values[0] = LoadRelaxed(image2nd.counts[2]);
  values[1] = LoadRelaxed(image2nd.counts[0]);
  values[2] = LoadRelaxed(image2nd.counts[1]);
  return kConnectionOK;
}

[[gnu::hot]] int CDouble1394Connection::CheckStatus() {
  if (commFailed) {
    WriteToLogFile("Can't communicate!\n");
    return kConnectionCannotCommunicate;
  }
  const int first = CheckImageStatus(image);
  const int second = CheckImageStatus(image2nd);
  // Either arm's fault counts, in the order of the one-arm check.
  for (const int fault : {kConnectionWatchdog, kConnectionOverCurrent, kConnectionVelocityError}) {
    if (first == fault || second == fault) {
      if (fault == kConnectionWatchdog) WriteToLogFile("Watchdog is not OK!\n");
      return fault;
    }
  }
  return kConnectionOK;
}

int CDouble1394Connection::GetSwitch(int index) {
  if (index != 0) return 0;
  if (armOption == 3) return (LoadRelaxed(image2nd.status) & kStatusButton) == 0;
  return static_cast<uint16_t>(LoadRelaxed(image2nd.counts[3])) < 25;
}

int CDouble1394Connection::WriteSecondDACValues(const uint16_t values[3]) {
  for (int i = 0; i < 3; ++i) StoreRelaxed(frame2nd.dac[i], DacWordFromMotorValue(values[i]));
  return kConnectionOK;
}

int CDouble1394Connection::EnableSecondAmplifiers(bool on) { return RunAmplifierLoop(frame2nd, on); }

[[gnu::hot]] bool CDouble1394Connection::ReadWriteTandrelData(int, int mode) {
  if (mode == kTransferOff) {
    OutputFrame* const frames[] = {&frame, &frame2nd};
    NoteSent(false);
    return SendOff(frames, 2);
  }
  NoteSent(false);
  if (!timerRunning) return true;
  if (commFailed && !PortTalkTest()) return false;
  bool sent = false;
  if (mode == 0 || mode == 1) {
    uint8_t raw[k1394FrameBytes];
    bool ok = TakeLatestFrame(raw);
    if (ok && model == kModelGrandis6DOF) {
      InputImage first{};
      InputImage second = LoadImage(image2nd);
      ok = ParseFFrame(raw, &first, &second);
      if (ok) {
        StoreImage(image, first);
        StoreImage(image2nd, second);
      }
    }
    // Two arms tolerate no malformed frame.
    if (!ok) {
      commFailed = true;
      LogReadFailed();
    }
  } else if (mode == 2) {
    OutputFrame* const frames[] = {&frame, &frame2nd};
    sent = SendFrames(frames, 2);
  }
  NoteSent(sent);
  return !commFailed;
}

// ---------------------------------------------------------------- makers

CIOConnection* Make1394Connection(ConnectionDescriptor* descriptor) {
  return new (std::nothrow) C1394Connection(descriptor);
}

CIOConnection* MakeDouble1394Connection(ConnectionDescriptor* descriptor) {
  return new (std::nothrow) CDouble1394Connection(descriptor);
}
