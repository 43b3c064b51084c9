// The Ethernet connection: open and close, the servo timer, transfers through the
// communication thread's rings, the reply unpacking, the status checks and the lights.
#include "connections/udp_connection.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "common/log_file.h"
#include "common/saturating_count.h"
#include "devaccess/config_directory.h"
#include "devaccess/tandrel_device.h"
#include "iolib/log.h"
#include "platform/thread.h"

namespace {

constexpr uint8_t kNetworkSpeedRevision = 13;
constexpr uint8_t kInputsWatchdogFault = 0x20;
constexpr uint32_t kLowestRate = 450;
constexpr uint32_t kHighestRate = 5000;
constexpr int32_t kTraceTimesBit = 0x08;
constexpr int32_t kTraceTemperaturesBit = 0x10;

static_assert(sizeof(Ipv4SocketAddress) == sizeof(platform::SocketAddressV4));

// The fastest joint a reply can report, in counts per second: half an encoder word per period at
// the highest rate. The encoder words of an arm any faster could not be followed at all.
constexpr float kFastestCountsPerSecond = 32768.0f * kHighestRate;

unsigned Tid() { return static_cast<unsigned>(platform::CurrentThreadId()); }

// A reply whose floats no arm can send (not a number, infinite, faster than any encoder) tells
// nothing about the arm: taken, one such value would stay in the velocity filter for good.
bool PlausibleReply(const ReplyRecord& reply, bool velocitiesUsed) {
  if (!std::isfinite(reply.current)) return false;
  if (!velocitiesUsed) return true;
  for (int i = 0; i < 3; ++i) {
    if (!(std::fabs(reply.value[i]) <= kFastestCountsPerSecond)) return false;
  }
  return true;
}

int16_t Negated(int16_t word) {
  return static_cast<int16_t>(static_cast<uint16_t>(0u - static_cast<uint16_t>(word)));
}

// Keys must not outlive the connection in freed memory.
void Wipe(void* bytes, size_t n) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
  for (size_t i = 0; i < n; ++i) p[i] = 0;
}

platform::SocketAddressV4 AddressOf(const ConnectionDescriptor* descriptor) {
  platform::SocketAddressV4 address{};
  if (descriptor != nullptr) std::memcpy(&address, &descriptor->deviceAddress, sizeof address);
  return address;
}

// "TraceLog.txt" beside the configuration files, when the log level asks for it.
std::FILE* OpenTraceFile() {
  const int32_t level = logLevel.load();
  if (!logEnabled.load() || (level & (kTraceTimesBit | kTraceTemperaturesBit)) == 0) return nullptr;
  const std::optional<std::string> path = ConfigDirectoryFile("TraceLog.txt");
  if (!path) return nullptr;
  std::FILE* file = OpenLogForWriting(*path, /*truncate=*/true);
  if (file == nullptr) {
    const std::string why = RefusalText(errno);
    WriteToLogFile("TraceLog.txt is not written: %s\n", why.c_str());
    return nullptr;
  }
  std::fputs(
      (level & kTraceTimesBit) != 0 ? "T1, t2, t3, T4\n" : "TempX, TempY, TempZ, Temp4, Temp5, Temp6\n",
      file);
  return file;
}

}  // namespace

CUDPConnection3::CUDPConnection3(_TANDREL_DEVICE_DATA* data, CommUDPThread::ThreadStarter starter)
    : CIOConnection(data != nullptr ? &data->descriptor : nullptr),
      rate(1000),
      timerRunning(false),
      lightOverridden(false),
      lightOverride(3),
      lightPattern(3),
      commFailed(false),
      lastResult(0),
      missCount(0),
      keyBytes{},
      deviceAddress(AddressOf(descriptor)),
      receivedCount(0),
      sentCount(0),
      replyUnpacked(false),
      replyTaken(false),
      deviceCounterTaken(false),
      lastDeviceCounter(0),
      traceFile(nullptr),
      savedImage{},
      lastVelocity{},
      deviceData(data),
      key{},
      preparedKey{} {
  if (descriptor != nullptr) std::memcpy(keyBytes, descriptor->safetyKey, sizeof keyBytes);
  image.speedRevision = kNetworkSpeedRevision;
  savedImage.speedRevision = kNetworkSpeedRevision;
  comm = std::make_unique<CommUDPThread>(starter);
  traceFile = OpenTraceFile();
  WriteToLogFile("TID(%X, %d) CUDPConnection constructor done\n", Tid(), 0);
}

CUDPConnection3::~CUDPConnection3() {
  comm.reset();
  if (traceFile != nullptr) {
    // Lines that did not reach the file are said: the trace would look whole without them.
    const bool flushed = std::fflush(traceFile) == 0 && std::ferror(traceFile) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(traceFile) == 0;
    if (!flushed || !closed) {
      WriteToLogFile("TraceLog.txt could not be written whole: %s\n",
                     std::strerror(!flushed ? flushError : errno));
    }
  }
  WriteToLogFile("TID(%X, %d) CUDPConnection destructor, recv OK package %d, send OK package %d\n", Tid(), 0,
                 receivedCount.load(), sentCount.load());
  Wipe(keyBytes, sizeof keyBytes);
  Wipe(&preparedKey, sizeof preparedKey);
  SetPacketKey(key, nullptr, 0);
}

bool CUDPConnection3::SplitImage() const { return model == kModelGrandis6DOF || model == kModelGrandisA; }

int CUDPConnection3::AllocateConnection() {
  WriteToLogFile("TID(%X, %d) CUDPConnection AllocateConnection\n", Tid(), 0);
  const int base = AllocateConnectionBase();
  if (base != kConnectionOK) {
    commFailed = true;
    return base;
  }
  SetServoLoopRate(static_cast<uint32_t>(rate.load()));
  // A reopened device may have been found at a new address.
  deviceAddress = AddressOf(descriptor);
  SetPacketKey(key, keyBytes, kPairingKeyLength);
  if (!PreparePacketKey(preparedKey, key) || comm->DeviceOpen(deviceAddress, &preparedKey) != 0) {
    commFailed = true;
    return kConnectionOpenFailed;
  }
  commFailed = false;
  timerRunning = false;
  missCount = 0;
  {
    std::lock_guard<platform::CriticalSection> hold(lock);
    deviceCounterTaken = false;
  }
  WriteToLogFile("TID(%X, %d) CUDPConnection AllocateConnection returning OK\n", Tid(), 0);
  // The device proves itself by its replies; there is no talk test to fail.
  return kConnectionOK;
}

void CUDPConnection3::DeleteConnection() {
  WriteToLogFile("TID(%X, %d) CIOConnection DeleteConnection returning OK\n", Tid(), 0);
  // The thread must not go on using a socket that is closed (and whose number may be reused).
  if (timerRunning) {
    comm->StopCommRunThread();
    timerRunning = false;
  }
  comm->DeviceClose();
}

[[gnu::hot]] int CUDPConnection3::GetGimbalValues(int16_t values[3]) {
  if (!SplitImage()) return CIOConnection::GetGimbalValues(values);
  values[0] = LoadRelaxed(image2.counts[2]);
  values[1] = LoadRelaxed(image2.counts[0]);
  values[2] = LoadRelaxed(image2.counts[1]);
  return kConnectionOK;
}

[[gnu::hot]] int CUDPConnection3::CheckStatus() {
  if (commFailed) {
    WriteToLogFile("CUDPConnection can't communicate!\n");
    return kConnectionCannotCommunicate;
  }
  const uint8_t inputs = LoadRelaxed(image.inputs);
  if ((inputs & kInputsWatchdogFault) != 0) {
    WriteToLogFile("Watchdog is not OK (security IC) in CUDPConnection, 0x%x\n", inputs);
    return kConnectionWatchdog;
  }
  const uint8_t status = LoadRelaxed(image.status);
  if ((status & kStatusOverCurrent) != 0) {
    WriteToLogFile("OverCurrent Error in CUDPConnection, 0x%x\n", status);
    return kConnectionOverCurrent;
  }
  const uint8_t speed = LoadRelaxed(image.speedRevision);
  if ((speed & kSpeedErrorMask) != 0) {
    WriteToLogFile("Velocity Error in CUDPConnection, 0x%x\n", speed);
    return kConnectionVelocityError;
  }
  return kConnectionOK;
}

[[gnu::hot]] int CUDPConnection3::GetInkwellSwitch() {
  return GetDigitalInput(model == kModelUlmar || ulmar != 0 ? 3 : 4);
}

int CUDPConnection3::WriteSecondDACValues(const uint16_t values[3]) {
  for (int i = 0; i < 3; ++i) StoreRelaxed(frame2.dac[i], DacWordFromMotorValue(values[i]));
  return kConnectionOK;
}

int CUDPConnection3::SetServoLoopRate(uint32_t rateHz) {
  if (rateHz < kLowestRate || rateHz > kHighestRate) {
    WriteToLogFile("TID(%X, %d) CUDPConnection SetServoLoopRate returning out-of-range error %d\n", Tid(), 0,
                   static_cast<int>(rateHz));
    return kConnectionServoRateOutOfRange;
  }
  rate = static_cast<int32_t>(rateHz);
  return kConnectionOK;
}

int CUDPConnection3::GetServoLoopRate() { return rate; }

int CUDPConnection3::EnableServoLoopTimer(platform::EventHandle event, int on) {
  const bool start = on != 0;
  if (start == timerRunning) return kConnectionOK;
  if (start) {
    if (!comm->SocketReady()) {
      WriteToLogFile("Failed to start CUDPConnection ServoLoopTimer, invalid socket\n");
      return kConnectionNotSupported;
    }
    comm->PrepareRun(rate, event);
    // The first command sent is the current frame, not whatever a ring slot held; it still holds
    // the torque of the last command made, which after a pause longer than the watchdog the
    // device must not get back in one step before the run's first tick has restarted the ramp.
    QueueCurrentFrame(/*requeue=*/true);
    const int started = comm->StartCommRunThread();
    if (started != 0) {
      WriteToLogFile("Failed to start CUDPConnection CommTimerThread %d\n", started);
      return kConnectionNotSupported;
    }
    timerRunning = true;
    return kConnectionOK;
  }
  SetStatusLight(1);
  ReadWriteTandrelData(1, 0);
  const int stopped = comm->StopCommRunThread();
  if (stopped != 0) WriteToLogFile("Failed to stop CUDPConnection CommTimerThread %d\n", stopped);
  timerRunning = false;
  return kConnectionOK;
}

int CUDPConnection3::GetHardwareRevNum() { return 1; }

void CUDPConnection3::SetLightBits(uint8_t bits) {
  std::lock_guard<platform::CriticalSection> hold(lock);
  const uint8_t control = LoadRelaxed(frame.control);
  StoreRelaxed(frame.control,
               static_cast<uint8_t>((control & ~kControlLightMask) | (bits & kControlLightMask)));
}

int CUDPConnection3::OverrideStatusLight(int value) {
  lightOverridden = true;
  SetLightBits(static_cast<uint8_t>(value));
  lightOverride = value;
  return kConnectionOK;
}

int CUDPConnection3::RestoreStatusLight() {
  lightOverridden = false;
  SetStatusLight(lightPattern);
  return kConnectionOK;
}

bool CUDPConnection3::IsStatusLightEnabled() { return lightOverridden; }

int CUDPConnection3::ReadStatusLight() { return lightOverride; }

[[gnu::hot]] bool CUDPConnection3::HasCommunicationFailed() { return commFailed; }

bool CUDPConnection3::PortTalkTest() { return true; }

[[gnu::hot]] void CUDPConnection3::SetStatusLight(int pattern) {
  lightPattern = pattern;
  if (lightOverridden) return;
  static constexpr uint8_t kPatternBits[3] = {6, 5, 2};
  SetLightBits(pattern >= 0 && pattern < 3 ? kPatternBits[pattern] : 0);
}

[[gnu::hot]] bool CUDPConnection3::HasDeviceData() { return replyUnpacked.load(std::memory_order_relaxed); }

// The device answers each command it gets: a new reply is what shows that the commands reach it
// (a link that is down or a device that hangs takes the packets without a word).
[[gnu::hot]] bool CUDPConnection3::LastTransferReachedDevice() {
  return replyTaken.load(std::memory_order_relaxed);
}

[[gnu::hot]] bool CUDPConnection3::ReadWriteTandrelData(int, int mode) {
  replyTaken.store(false, std::memory_order_relaxed);
  if (mode == kTransferOff) return SendOff();
  // Before the servo timer runs there is no exchange to take part in.
  if (!timerRunning) return true;
  if (mode == 0 || mode == 1 || mode == 2) {
    TakeNewestReply();
    if (mode != 2 && lastResult != 0) {
      std::lock_guard<platform::CriticalSection> hold(lock);
      StoreImage(image, savedImage);
    }
    QueueCurrentFrame();
  }
  return !commFailed;
}

void CUDPConnection3::TakeNewestReply() {
  ReplyRecord reply;
  int32_t result = comm->TakeLatestReply(reply);
  VelocityFilterState* velocity = deviceData != nullptr && (deviceData->velocityFilter.flags & 1) != 0
                                      ? &deviceData->velocityFilter
                                      : nullptr;
  // Under the lock: an application thread's transfer (switching the amplifiers) takes replies
  // while the servo thread does.
  std::lock_guard<platform::CriticalSection> hold(lock);
  // The device counts its replies: one not newer than the last taken (the counter wraps) is a
  // replay, and tells as little about the arm as no reply at all.
  if (result == 0 && deviceCounterTaken && static_cast<int32_t>(reply.deviceCounter - lastDeviceCounter) <= 0)
    result = kCommNoNewReply;
  if (result == 0 && !PlausibleReply(reply, velocity != nullptr)) result = kCommNoNewReply;
  if (result == 0) {
    deviceCounterTaken = true;
    lastDeviceCounter = reply.deviceCounter;
  }
  lastResult = result;
  replyTaken.store(result == 0, std::memory_order_relaxed);
  if (result == 0) {
    CountUp(receivedCount);
    UnpackReply(reply);
    missCount = 0;
    if (velocity != nullptr) {
      const double* perCount = deviceData->radiansPerCount;
      lastVelocity[0] = -reply.value[2] * perCount[0];
      lastVelocity[1] = -reply.value[0] * perCount[1];
      lastVelocity[2] = -reply.value[1] * perCount[2];
    }
  } else {
    StoreImage(image, savedImage);
    // A ring that could not be reached in time says nothing about the device.
    if (result != kCommWaitTimeout) {
      CountUp(missCount);
      if (missCount > kMaxMissedReplies) commFailed = true;
    }
  }
  if (velocity != nullptr) {
    for (int i = 0; i < 3; ++i) StoreRelaxed(velocity->deviceVelocity[i], lastVelocity[i]);
  }
}

void CUDPConnection3::UnpackReply(const ReplyRecord& reply) {
  InputImage next = LoadImage(image);
  if (SplitImage()) {
    next.counts[2] = reply.encoder[2];
    next.counts[0] = Negated(reply.encoder[1]);
    next.counts[1] = Negated(reply.encoder[0]);
    StoreRelaxed(image2.counts[2], Negated(reply.encoder[5]));
    StoreRelaxed(image2.counts[0], reply.encoder[4]);
    StoreRelaxed(image2.counts[1], reply.encoder[3]);
  } else {
    for (int i = 0; i < 3; ++i) {
      next.counts[i] = reply.encoder[i];
      next.counts[3 + i] = reply.analog[i];
    }
  }
  next.counter = static_cast<uint8_t>(next.counter + 1);
  // The float compare: 3.6 sent as a float is just below the double 3.6.
  next.status =
      static_cast<uint8_t>(reply.status | (reply.current >= kOverCurrentAmperes ? kStatusOverCurrent : 0));
  next.inputs = reply.inputs;
  next.speedRevision = kNetworkSpeedRevision;
  StoreImage(image, next);
  savedImage = next;
  replyUnpacked.store(true, std::memory_order_relaxed);
}

void CUDPConnection3::QueueCurrentFrame(bool requeue) {
  CommandFrames command;
  {
    std::lock_guard<platform::CriticalSection> hold(lock);
    command.frame = LoadFrame(frame);
    command.frame2 = LoadFrame(frame2);
  }
  if (commFailed) {
    // The library has given up on the device until it is opened again, so the device must not
    // act on the last command when it answers again: no torque, amplifiers off.
    for (OutputFrame* f : {&command.frame, &command.frame2}) {
      for (uint16_t& word : f->dac) word = kIdleDacWord;
      f->control = static_cast<uint8_t>(f->control & kControlLightMask);
    }
  }
  const int32_t result = requeue ? comm->RequeueCommand(command) : comm->QueueCommand(command);
  lastResult = result;
  if (result == 0) CountUp(sentCount);
}

bool CUDPConnection3::SendOff() {
  CommandFrames command;
  {
    std::lock_guard<platform::CriticalSection> hold(lock);
    SetOffFrame(frame);
    SetOffFrame(frame2);
    command.frame = LoadFrame(frame);
    command.frame2 = LoadFrame(frame2);
  }
  const int32_t result = comm->SendNow(command);
  if (result == 0) CountUp(sentCount);
  return result == 0;
}

CIOConnection* MakeUDPConnection(_TANDREL_DEVICE_DATA* data) {
  return new (std::nothrow) CUDPConnection3(data);
}
