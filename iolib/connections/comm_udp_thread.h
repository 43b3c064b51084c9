#pragma once
// The communication thread of a network connection. While the servo timer runs it keeps its
// own clock at the servo rate: at each deadline it signals the servo event and sends the newest
// queued command as an 'h' packet; between deadlines it waits on the socket and takes in the
// device's 'i' replies. The servo thread reaches it only through the two rings, under `mutex`.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "connections/udp_packets.h"
#include "iolib/timers.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/thread.h"

inline constexpr int kCommRingSize = 16;
// The result of a ring access that did not get `mutex` within its time limit.
inline constexpr int32_t kCommWaitTimeout = 258;
// TakeLatestReply's result when no reply came since the last one taken.
inline constexpr int32_t kCommNoNewReply = 1;
// A command queued longer ago than this (the library's limit for a gap in the transfers, inside
// the device's 100 ms watchdog) is sent with no torque and the amplifiers off.
inline constexpr int64_t kStaleCommandMs = 80;

class CommUDPThread : public CIntervalTimer {
 public:
  // Values of `state` and `command`; bit 2 of `command` ends the thread.
  static constexpr int32_t kStateRunning = 2;
  static constexpr int32_t kStateStopped = 4;
  static constexpr int32_t kCommandCreated = 1;
  static constexpr int32_t kCommandRun = 2;
  static constexpr int32_t kCommandStop = 4;

  // Creates a thread that runs `body` once resumed; null when no thread can be created. The
  // default is platform::Thread; tests hand in one that fails.
  using ThreadStarter = std::unique_ptr<platform::Thread> (*)(std::function<void()> body);

  // Sees each command sent and each reply accepted, on the communication thread, with the
  // performance counter of the moment. A measuring seam: it must neither block nor allocate.
  class Observer {
   public:
    virtual void CommandSent(uint8_t commandCounter, int64_t counter) = 0;
    virtual void ReplyAccepted(const ReplyRecord& reply, int64_t counter) = 0;

   protected:
    ~Observer() = default;
  };

  explicit CommUDPThread(ThreadStarter starter = nullptr);
  ~CommUDPThread() override;  // stops a thread still running and closes the socket
  CommUDPThread(const CommUDPThread&) = delete;
  CommUDPThread& operator=(const CommUDPThread&) = delete;

  // Opens a non-blocking UDP socket connected to `address`, whose packets are tagged and
  // checked with `key` (kept by the caller); 0, or the socket error (kCommNoSocket for an
  // address that names no device). A socket open already is closed first.
  int DeviceOpen(const platform::SocketAddressV4& address, const PreparedPacketKey* key);
  void DeviceClose();
  bool SocketReady();  // socketStatus is 0

  // Before a start: the servo rate, the event to signal each tick (0: none); replies left from
  // an earlier run are dropped.
  void PrepareRun(int32_t rateHz, platform::EventHandle tickEvent);
  // 0 when the thread runs (also when it ran already); kCommNoSocket in a state that cannot
  // start, kCommThreadCreateFailed when no thread can be made, kCommWaitTimeout.
  int StartCommRunThread();
  // Ends the thread and waits until it has: a start right after finds it stopped. 0.
  int StopCommRunThread();

  // The servo thread's side, each under `mutex` with a 10 ms limit (kCommWaitTimeout when it
  // is not obtained). Queues a command, stamped with the time; a full ring drops its oldest
  // entry, never the newest.
  int32_t QueueCommand(const CommandFrames& command);
  // Queues `command` as old as the command queued before it (the clock's zero when none was):
  // the frame a run starts with is the last one made, and goes out with no torque when that
  // was made longer ago than the device's watchdog allows.
  int32_t RequeueCommand(const CommandFrames& command);
  // Copies the newest reply and drops the older ones: 0 (`replyStatus`), kCommNoNewReply.
  int32_t TakeLatestReply(ReplyRecord& reply);
  // Sends `command` now from the calling thread while the thread is stopped, or queues it for
  // the thread's next tick while it runs: 0, the send status, kCommNoSocket, kCommWaitTimeout.
  int32_t SendNow(const CommandFrames& command);

  // Fields; those the two threads share are guarded by `mutex`.
  uint8_t commandCounter;
  uint32_t deviceCounter;
  CommandFrames frameRing[kCommRingSize];
  int16_t frameWrite;
  int16_t frameRead;     // equal to frameWrite when nothing is queued
  int64_t newestQueued;  // the library clock's counter when the newest command was queued
  ReplyRecord replyRing[kCommRingSize];
  int16_t replyWrite;
  int16_t replyRead;
  int32_t socketStatus;  // 0 open and connected; kCommNoSocket before; else the error
  platform::SocketHandle socket;
  platform::SocketAddressV4 destination;
  uint8_t receiveBuffer[4000];
  uint8_t packetBuffer[kPacketCapacity];
  int32_t sendStatus;
  int32_t receiveStatus;
  int32_t replyStatus;
  bool replyFlag;  // a good reply came since the last command was sent
  platform::EventHandle event;
  std::unique_ptr<platform::Thread> threadHandle;
  int32_t threadId;
  std::atomic<int32_t> state;
  std::atomic<int32_t> command;
  std::mutex mutex;
  double period;  // seconds per tick
  int32_t rate;   // Hz, carried in each command
  uint32_t tickCount;
  uint32_t missedReads;  // ticks that found no reply to the command before
  uint32_t lateWrites;   // ticks later than 1.25 periods
  const PreparedPacketKey* key;
  Observer* observer;  // null: nothing watches

 private:
  void CommRunThread();
  void RunTicks();
  // Waits at most `seconds` for a datagram and takes in every one queued.
  void ReceiveWhileReadable(double seconds);
  void ReceiveQueued();  // takes in every datagram queued, without waiting
  // The caller holds `mutex`: the newest queued command into packetBuffer (with no torque and
  // the amplifiers off when it is stale); its length, or 0 when nothing goes out (sendStatus
  // tells why).
  int32_t BuildCommand();
  // Sends the packet BuildCommand made; without `mutex` (only this thread sends while it runs).
  void SendBuilt(int32_t length);
  // The caller holds `mutex`: files the datagram ReceiveFrom gave (`error`, `received` bytes in
  // receiveBuffer) into the reply ring, or records why it was refused.
  void ReceiveReplies(int error, int32_t received);
  void CloseSocketLocked();
  int32_t Queue(const CommandFrames& command, bool stamp);

  ThreadStarter starter_;
  std::mutex control_;  // one start or stop at a time
  std::shared_ptr<platform::Event> tickEvent_;
};
