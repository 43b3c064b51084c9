// The communication thread of the network connection: its clock, the command and reply
// rings, and the device's socket.
#include "connections/comm_udp_thread.h"

#include <thread>

#include "common/library_statics.h"
#include "common/saturating_count.h"
#include "iolib/log.h"
#include "platform/clock.h"

namespace {

constexpr int64_t kMutexWaitMicroseconds = 10'000;
// With the reply in, the thread sleeps until this long before the deadline and then watches
// the clock: the tick goes out on time instead of a wake-up latency late.
constexpr double kEarlyWake = 100e-6;
constexpr double kLateTickPeriods = 1.25;

// Takes the lock unless another thread holds it for longer than 10 ms. Holders never
// block while they hold it (the socket is non-blocking), so the wait is yielded away rather
// than slept: a caller on the servo path never sleeps.
bool LockWithin(std::unique_lock<std::mutex>& hold) {
  if (hold.try_lock()) return true;
  const int64_t deadline = platform::MicrosecondsNow() + kMutexWaitMicroseconds;
  do {
    std::this_thread::yield();
    if (hold.try_lock()) return true;
  } while (platform::MicrosecondsNow() < deadline);
  return false;
}

unsigned Tid() { return static_cast<unsigned>(platform::CurrentThreadId()); }

std::unique_ptr<platform::Thread> StartSuspended(std::function<void()> body) {
  return platform::Thread::Start(std::move(body), /*suspended=*/true);
}

CommandFrames IdleCommand() {
  CommandFrames idle{};
  for (int i = 0; i < 3; ++i) {
    idle.frame.dac[i] = kIdleDacWord;
    idle.frame2.dac[i] = kIdleDacWord;
  }
  return idle;
}

int16_t NextSlot(int16_t slot) { return static_cast<int16_t>((slot + 1) % kCommRingSize); }
int16_t NewestSlot(int16_t write) {
  return static_cast<int16_t>((write + kCommRingSize - 1) % kCommRingSize);
}

}  // namespace

CommUDPThread::CommUDPThread(ThreadStarter starter)
    : commandCounter(0),
      deviceCounter(0),
      frameWrite(0),
      frameRead(0),
      newestQueued(0),
      replyRing{},
      replyWrite(0),
      replyRead(0),
      socketStatus(kCommNoSocket),
      socket(platform::kInvalidSocket),
      destination{},
      receiveBuffer{},
      packetBuffer{},
      sendStatus(0),
      receiveStatus(kCommNothingReceived),
      replyStatus(kCommNothingReceived),
      replyFlag(false),
      event(0),
      threadId(0),
      state(kStateStopped),
      command(kCommandStop),
      period(0.001),
      rate(1000),
      tickCount(0),
      missedReads(0),
      lateWrites(0),
      key(nullptr),
      observer(nullptr),
      starter_(starter != nullptr ? starter : StartSuspended) {
  // A zero DAC word is full torque: a command that was never queued must never be sent as one.
  for (CommandFrames& slot : frameRing) slot = IdleCommand();
  WriteToLogFile("TID(%X, %d) CUDPConnection CommUDPThread constructor OK\n", Tid(), 0);
}

CommUDPThread::~CommUDPThread() {
  if (state.load() != kStateStopped || threadHandle) {
    WriteToLogFile("TID(%X, %d) CommThread is still running\n", Tid(), 0);
    StopCommRunThread();
  }
  {
    std::lock_guard<std::mutex> hold(mutex);
    CloseSocketLocked();
  }
  WriteToLogFile("TID(%X, %d) CUDPConnection CommUDPThread destructor OK\n", Tid(), 0);
}

int CommUDPThread::DeviceOpen(const platform::SocketAddressV4& address, const PreparedPacketKey* packetKey) {
  std::lock_guard<std::mutex> hold(mutex);
  CloseSocketLocked();
  platform::SocketHandle s = platform::kInvalidSocket;
  int error = platform::CreateUdpSocket(&s);
  if (error != 0) {
    socketStatus = error;
    WriteToLogFile("TID(%X, %d) CUDPConnection DeviceOpen returning socket error %d\n", Tid(), 0, error);
    return error;
  }
  error = platform::SetNonBlocking(s);
  if (error != 0) {
    platform::CloseSocket(s);
    socketStatus = error;
    WriteToLogFile("TID(%X, %d) CUDPConnection DeviceOpen returning ioctlsocket error %d\n", Tid(), 0, error);
    return error;
  }
  destination = address;
  char text[16];
  platform::FormatIpv4Address(destination.address, text);
  WriteToLogFile("eTandrel IP applid = %s\n", text);
  // An empty address would connect to this machine itself, not to a device.
  const bool named =
      destination.family == platform::kAddressFamilyIpv4 && destination.address != 0 && destination.port != 0;
  error = named ? platform::Connect(s, destination) : kCommNoSocket;
  if (error != 0) {
    platform::CloseSocket(s);
    socketStatus = error;
    WriteToLogFile("TID(%X, %d) CUDPConnection DeviceOpen returning connect error %d\n", Tid(), 0, error);
    return error;
  }
  socket = s;
  key = packetKey;
  socketStatus = 0;
  return 0;
}

void CommUDPThread::DeviceClose() {
  std::lock_guard<std::mutex> hold(mutex);
  const platform::SocketHandle open = socket;
  const int error = open != platform::kInvalidSocket ? platform::CloseSocket(open) : 0;
  socket = platform::kInvalidSocket;
  if (error != 0)
    WriteToLogFile("TID(%X, %d) CUDPConnection DeviceClose returning closesocket error %d\n", Tid(), 0,
                   error);
  // A closed socket is no socket: a later servo-timer start must be refused, not run on it.
  socketStatus = kCommNoSocket;
  WriteToLogFile("TID(%X, %d) CUDPConnection DeviceClose returning WSACleanup status %d\n", Tid(), 0, 0);
}

void CommUDPThread::CloseSocketLocked() {
  if (socket != platform::kInvalidSocket) platform::CloseSocket(socket);
  socket = platform::kInvalidSocket;
  socketStatus = kCommNoSocket;
}

bool CommUDPThread::SocketReady() {
  std::lock_guard<std::mutex> hold(mutex);
  return socketStatus == 0;
}

void CommUDPThread::PrepareRun(int32_t rateHz, platform::EventHandle tickEvent) {
  std::lock_guard<std::mutex> hold(mutex);
  rate = rateHz;
  period = 1.0 / rateHz;
  event = tickEvent;
  tickEvent_ = tickEvent != 0 ? platform::EventFromHandle(tickEvent) : nullptr;
  // Replies of an earlier run, queued or in the socket, describe the arm as it was then.
  replyRead = replyWrite;
  for (int i = 0; i < 64 && socket != platform::kInvalidSocket; ++i) {
    int32_t received = 0;
    if (platform::ReceiveFrom(socket, receiveBuffer, sizeof receiveBuffer, &received) ==
        platform::WouldBlockError())
      break;
  }
}

int CommUDPThread::StartCommRunThread() {
  std::lock_guard<std::mutex> control(control_);
  std::unique_lock<std::mutex> hold(mutex, std::defer_lock);
  if (!LockWithin(hold)) return kCommWaitTimeout;
  const int32_t current = state.load();
  if (current == kStateRunning) return 0;
  if (current != kStateStopped || socket == platform::kInvalidSocket) return kCommNoSocket;

  WriteToLogFile("TID(%X, %d) Create CommRunThread begin\n", Tid(), 0);
  command.store(kCommandCreated);
  threadHandle = starter_([this] { CommRunThread(); });
  if (!threadHandle) {
    command.store(kCommandStop);
    WriteToLogFile("TID(%X, %d) Error creating CommRunThread, Error = %X\n", Tid(), 0,
                   static_cast<unsigned>(kCommThreadCreateFailed));
    return kCommThreadCreateFailed;
  }
  threadId = threadHandle->Id();
  WriteToLogFile("TID(%X, %d) Re-start CommRunThread, handle %d, id %d\n", Tid(), 0, 1, threadId);
  command.store(kCommandRun);
  state.store(kStateRunning);
  threadHandle->Resume();
  return 0;
}

int CommUDPThread::StopCommRunThread() {
  std::lock_guard<std::mutex> control(control_);
  if (!threadHandle) return 0;
  command.store(kCommandStop);
  // The thread notices within one period: it never waits longer than to its next deadline.
  threadHandle->Join(platform::kInfinite);
  threadHandle.reset();
  state.store(kStateStopped);
  return 0;
}

int32_t CommUDPThread::QueueCommand(const CommandFrames& next) { return Queue(next, true); }

int32_t CommUDPThread::RequeueCommand(const CommandFrames& next) { return Queue(next, false); }

int32_t CommUDPThread::Queue(const CommandFrames& next, bool stamp) {
  std::unique_lock<std::mutex> hold(mutex, std::defer_lock);
  if (!LockWithin(hold)) return kCommWaitTimeout;
  frameRing[frameWrite] = next;
  if (stamp) newestQueued = LibraryCounterNow();
  frameWrite = NextSlot(frameWrite);
  // A full ring would read as empty: the oldest entry goes instead.
  if (frameWrite == frameRead) frameRead = NextSlot(frameRead);
  return 0;
}

int32_t CommUDPThread::TakeLatestReply(ReplyRecord& reply) {
  std::unique_lock<std::mutex> hold(mutex, std::defer_lock);
  if (!LockWithin(hold)) return kCommWaitTimeout;
  if (replyWrite == replyRead) return kCommNoNewReply;
  reply = replyRing[NewestSlot(replyWrite)];
  replyRead = replyWrite;
  return replyStatus;
}

int32_t CommUDPThread::SendNow(const CommandFrames& next) {
  std::lock_guard<std::mutex> control(control_);  // the thread neither starts nor stops meanwhile
  if (threadHandle) return QueueCommand(next);
  if (const int32_t queued = QueueCommand(next); queued != 0) return queued;
  std::unique_lock<std::mutex> hold(mutex, std::defer_lock);
  if (!LockWithin(hold)) return kCommWaitTimeout;
  if (socket == platform::kInvalidSocket) return kCommNoSocket;
  const int32_t length = BuildCommand();
  if (length > 0) SendBuilt(length);
  return sendStatus;
}

void CommUDPThread::CommRunThread() {
  if (platform::SetCurrentThreadTimeCritical() == platform::PriorityResult::Failed)
    WriteToLogFile("TID(%X, %d) Error setting CommRunThread priority\n", Tid(), 0);
  if (command.load() == kCommandRun) {
    WriteToLogFile("TID(%X, %d) CommRunThread start OK\n", Tid(), 0);
    RunTicks();
  }
  {
    // The command queued last (the stop's own transfer, lights off) still reaches the device.
    int32_t length = 0;
    {
      std::unique_lock<std::mutex> hold(mutex, std::defer_lock);
      if (LockWithin(hold) && frameWrite != frameRead) length = BuildCommand();
    }
    if (length > 0) SendBuilt(length);
  }
  WriteToLogFile("TID(%X, %d) CommRunThread break and waiting for stop event\n", Tid(), 0);
  WriteToLogFile("TID(%X, %d) CommRunThread waiting for stop event\n", Tid(), 0);
  std::lock_guard<std::mutex> hold(mutex);
  state.store(kStateStopped);
  command.store(kCommandStop);
  WriteToLogFile("TID(%X, %d) CommRunThread exit done, TRW = %u, %u, %u\n", Tid(), 0, tickCount, missedReads,
                 lateWrites);
}

void CommUDPThread::RunTicks() {
  Restart();
  double deadline = GetTime() + period;
  replyFlag = false;
  tickCount = 0;
  missedReads = 0;
  lateWrites = 0;
  state.store(kStateRunning);
  while (command.load(std::memory_order_relaxed) == kCommandRun) {
    const double now = GetTime();
    if (now >= deadline) {
      const double late = now - deadline;
      if (late > kLateTickPeriods * period) {
        CountUp(lateWrites);
        WriteToLogFile("TID(%X, %d) CommRunThread failed to update write, %u, %.6f\n", Tid(), 0, lateWrites,
                       late);
      }
      // A thread woken late finds the reply that came in time still queued: take it first.
      if (!replyFlag) ReceiveQueued();
      if (!replyFlag) {
        CountUp(missedReads);
        WriteToLogFile("TID(%X, %d) CommRunThread failed to update read, %u, %d\n", Tid(), 0, missedReads,
                       receiveStatus);
      }
      CountUp(tickCount);
      // The deadlines keep the rate; after a whole period lost the clock starts again from now
      // rather than sending the missed commands in a burst.
      deadline += period;
      if (now >= deadline) deadline = now + period;
      int32_t length = 0;
      {
        std::unique_lock<std::mutex> hold(mutex, std::defer_lock);
        if (LockWithin(hold)) length = BuildCommand();
      }
      // The send itself (through the network stack, which wakes the device's side too) runs
      // without the mutex, so the servo thread never waits on it for the rings.
      if (length > 0) SendBuilt(length);
      // The servo tick follows the command that was queued before it: waking the servo thread
      // is a system call (microseconds on a virtual machine) the command need not wait for.
      if (tickEvent_) tickEvent_->Set();
      replyFlag = false;
    } else if (replyFlag) {
      const double wake = deadline - kEarlyWake;
      if (now < wake) ReceiveWhileReadable(wake - now);
    } else {
      ReceiveWhileReadable(deadline - now);
    }
  }
}

void CommUDPThread::ReceiveWhileReadable(double seconds) {
  bool readable = false;
  const int64_t microseconds = seconds > 0 ? static_cast<int64_t>(seconds * 1e6) : 0;
  if (platform::WaitReadable(socket, microseconds, &readable) != 0 || !readable) return;
  ReceiveQueued();
}

void CommUDPThread::ReceiveQueued() {
  // Each datagram is taken from the socket without the mutex and only filed under it, so the
  // servo thread never waits on a system call for the rings. Only this thread receives while it
  // runs (the socket is closed only while it is stopped).
  do {
    int32_t received = 0;
    const int error = platform::ReceiveFrom(socket, receiveBuffer, sizeof receiveBuffer, &received);
    std::unique_lock<std::mutex> hold(mutex, std::defer_lock);
    if (!LockWithin(hold)) return;
    ReceiveReplies(error, received);
  } while (receiveStatus == 0);
}

int32_t CommUDPThread::BuildCommand() {
  if (frameWrite == frameRead) {
    sendStatus = kCommNothingQueued;
    return 0;
  }
  CommandFrames newest = frameRing[NewestSlot(frameWrite)];
  frameRead = frameWrite;  // older queued commands are stale
  // After a stall of the whole process the newest command is older than the device's watchdog,
  // which has dropped the amplifiers meanwhile: sent as it is, it would put the old torque back
  // in one step, before the servo tick's own gap check starts the ramp again.
  if (LibraryCounterNow() - newestQueued > LibraryCounterFrequency() * kStaleCommandMs / 1000) {
    for (OutputFrame* f : {&newest.frame, &newest.frame2}) {
      for (uint16_t& word : f->dac) word = kIdleDacWord;
      f->control = static_cast<uint8_t>(f->control & kControlLightMask);
    }
  }
  ++commandCounter;
  const int32_t length = BuildCommandPacket(packetBuffer, newest, static_cast<uint16_t>(rate), commandCounter,
                                            deviceCounter, *key);
  if (length < 0) {
    sendStatus = kCommShortSend;
    return 0;
  }
  return length;
}

void CommUDPThread::SendBuilt(int32_t length) {
  int32_t sent = 0;
  const int error = platform::Send(socket, packetBuffer, size_t(length), &sent);
  sendStatus = error != 0 ? error : sent < length ? kCommShortSend : 0;
  if (sendStatus == 0 && observer != nullptr)
    observer->CommandSent(commandCounter, platform::PerformanceCounter());
}

void CommUDPThread::ReceiveReplies(int error, int32_t received) {
  if (error != 0) {
    receiveStatus = error;
    return;
  }
  if (received == 0) {
    receiveStatus = kCommEmptyDatagram;
    return;
  }
  // The slot at replyWrite holds no entry yet, so a refused datagram spoils nothing.
  ReplyRecord& slot = replyRing[replyWrite];
  if (ParseReplyPacket(receiveBuffer, received, *key, slot) != 0) {
    receiveStatus = kCommBadReply;
    return;
  }
  replyWrite = NextSlot(replyWrite);
  if (replyWrite == replyRead) replyRead = NextSlot(replyRead);
  deviceCounter = slot.deviceCounter;
  receiveStatus = 0;
  replyStatus = 0;
  replyFlag = true;
  if (observer != nullptr) observer->ReplyAccepted(slot, platform::PerformanceCounter());
}
