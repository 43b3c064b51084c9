#pragma once
// The user-mode class library of the generic IEEE 1394 driver, as this package uses it: the
// device list of an interface, device handles with asynchronous reads and writes, isochronous
// bandwidth and channels, and isochronous channels that listen or talk through queues of
// buffers, with a worker thread that hands each received buffer to the listener.
//
// Here it stands in front of the simulated bus of sim/; with no simulated device the list is
// empty, as on a PC without the hardware. Completion codes are DWORD values; 0 is success.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/guid.h"
#include "platform/thread.h"

// Completion codes.
inline constexpr uint32_t kVhpdStatusSuccess = 0;
inline constexpr uint32_t kVhpdStatusFailed = 0xE0000001;  // also: no buffer completed yet
inline constexpr uint32_t kVhpdStatusInvalidParameter = 0xE0000002;
inline constexpr uint32_t kVhpdStatusNotOpen = 0xE0000003;       // no device open on the handle
inline constexpr uint32_t kVhpdStatusInvalidState = 0xE0000004;  // open already, set up already, not set up
inline constexpr uint32_t kVhpdStatusNoResources = 0xE0000005;   // no free channel or bandwidth
inline constexpr uint32_t kVhpdStatusBusy = 0xE0000351;          // the node was busy: retry after a pause
inline constexpr uint32_t kVhpdStatusTimeout = 0xE0000352;
inline constexpr uint32_t kVhpdStatusAddressError = 0xE0000353;
inline constexpr uint32_t kVhpdStatusDeviceRemoved = 0xE0000354;
inline constexpr uint32_t kVhpdStatusPending = 0xE0000355;         // the buffer is still queued
inline constexpr uint32_t kVhpdStatusBuffersAborted = 0xE0000500;  // reception or sending was stopped
inline constexpr uint32_t kVhpdStatusRetry = 0xE0008003;           // repeat the transaction at once
inline constexpr uint32_t kVhpdStatusNoMoreDevices = 0xE0008010;   // list index past the last device

inline constexpr uint32_t kVhpdAnyChannel = 0xFFFFFFFF;
inline constexpr uint32_t kVhpdNoChannel = 0xFFFFFFFE;
inline constexpr uint32_t kVhpdInfinite = 0xFFFFFFFF;

// Thread priorities of CVhpdThread::SetThreadPriority.
inline constexpr int kVhpdThreadPriorityNormal = 0;
inline constexpr int kVhpdThreadPriorityTimeCritical = 15;

// A device list made for one interface; opaque.
struct VhpdDeviceList;

// Bandwidth reserved on the bus; 0 is none.
using VhpdBandwidth = uint32_t;

// One buffer of an isochronous channel. The channel fills (listen) or empties (talk) it while
// it is pending; Status and BytesTransferred are valid once IsPending() is false.
class CVhpdBuf {
 public:
  explicit CVhpdBuf(uint32_t size);
  CVhpdBuf(const CVhpdBuf&) = delete;
  CVhpdBuf& operator=(const CVhpdBuf&) = delete;

  uint8_t* Buffer() { return data_.data(); }
  const uint8_t* Buffer() const { return data_.data(); }
  uint32_t Size() const { return static_cast<uint32_t>(data_.size()); }
  bool IsPending() const { return pending_.load(std::memory_order_acquire); }

  uint32_t NumberOfBytesToTransfer = 0;  // talk: bytes to send (whole packets)
  uint32_t BytesTransferred = 0;
  uint32_t Status = kVhpdStatusFailed;
  CVhpdBuf* Next = nullptr;  // free for the owner's lists

 private:
  friend class CVhpdIsoChan;
  std::vector<uint8_t> data_;
  std::atomic<bool> pending_{false};
};

// A fixed set of buffers of one size.
class CVhpdBufPool {
 public:
  CVhpdBufPool() = default;
  ~CVhpdBufPool();
  CVhpdBufPool(const CVhpdBufPool&) = delete;
  CVhpdBufPool& operator=(const CVhpdBufPool&) = delete;

  bool Allocate(uint32_t count, uint32_t size);  // replaces an earlier set
  void Free();
  CVhpdBuf* Get();             // a free buffer, null when none is free
  void Put(CVhpdBuf* buffer);  // back to the free list
  uint32_t FreeCount() const { return static_cast<uint32_t>(free_.size()); }
  uint32_t Count() const { return static_cast<uint32_t>(all_.size()); }

 private:
  std::vector<std::unique_ptr<CVhpdBuf>> all_;
  std::vector<CVhpdBuf*> free_;
};

// A handle to one device of a device list.
class CVhpd {
 public:
  CVhpd();
  virtual ~CVhpd();
  CVhpd(const CVhpd&) = delete;
  CVhpd& operator=(const CVhpd&) = delete;

  // The devices present now under the interface; null when the list cannot be made.
  static VhpdDeviceList* CreateDeviceList(const platform::Guid& interfaceGuid);
  static void DestroyDeviceList(VhpdDeviceList* list);

  // kVhpdStatusNoMoreDevices when `index` is past the last device of the list.
  uint32_t Open(int index, VhpdDeviceList* list);
  virtual void Close();
  bool IsOpen() const;

  // One asynchronous transaction at a 48-bit address, waiting at most `timeoutMs` for it.
  uint32_t AsyncRead(uint64_t address, void* buffer, uint32_t bytes, uint32_t timeoutMs,
                     uint32_t* bytesRead = nullptr);
  uint32_t AsyncWrite(uint64_t address, const void* buffer, uint32_t bytes, uint32_t timeoutMs);

  // The device's text descriptor from its configuration ROM (the model's textual descriptor
  // leaf), at most capacity - 1 characters and a terminating 0; `length` without the 0.
  uint32_t GetTextDescriptor(char* text, uint32_t capacity, uint32_t* length);

  // Bandwidth for packets of `bytesPerPacket` at the speed whose largest payload is
  // `maxPayload` bytes (512, 1024, 2048 or 4096).
  uint32_t IsochAllocateBandwidth(uint32_t bytesPerPacket, uint32_t maxPayload, VhpdBandwidth* handle);
  uint32_t IsochFreeBandwidth(VhpdBandwidth handle);
  // A channel: `wanted`, or with kVhpdAnyChannel the lowest free one.
  uint32_t IsochAllocateChannel(uint32_t wanted, uint32_t* channel);
  uint32_t IsochFreeChannel(uint32_t channel);

 protected:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A device list destroyed with the scope that made it, also when no memory is left for a
// handle opened from it (the list holds its devices).
struct VhpdDeviceListDeleter {
  void operator()(VhpdDeviceList* list) const { CVhpd::DestroyDeviceList(list); }
};
using VhpdDeviceListPtr = std::unique_ptr<VhpdDeviceList, VhpdDeviceListDeleter>;

// An isochronous channel of an open device handle, set up to listen or to talk.
class CVhpdIsoChan : public CVhpd {
 public:
  CVhpdIsoChan();
  ~CVhpdIsoChan() override;  // stops, aborts and releases everything
  void Close() override;     // releases the channel, then closes the device

  // Listen on `channel` (allocated by the caller, with `bandwidth`) into `buffers` buffers of
  // `packetsPerBuffer` packets of `bytesPerPacket` bytes. `headerMode` 1 delivers packets
  // without their isochronous header; `packetMode` 1 completes a packet shorter than its
  // slot with its own length. The stand-in knows only those two values. A stopped listen
  // set-up may be set up again.
  uint32_t SetupListenEx(uint32_t channel, VhpdBandwidth bandwidth, uint32_t bytesPerPacket,
                         uint32_t packetsPerBuffer, uint32_t buffers, uint32_t headerMode,
                         uint32_t packetMode);
  // Talk: allocates a channel (`channel` or kVhpdAnyChannel) and the bandwidth for packets of
  // `bytesPerPacket` at the speed of `maxPayload`; `buffers` buffers may be queued.
  uint32_t SetupTalk(uint32_t channel, uint32_t bytesPerPacket, uint32_t packetsPerBuffer, uint32_t buffers,
                     uint32_t maxPayload);
  // Releases a talk channel's channel and bandwidth and ends any set-up (after stopping it).
  uint32_t ReleaseChannel();
  bool IsSetUp() const;
  uint32_t Channel() const;  // kVhpdNoChannel when not set up
  uint32_t BytesPerPacket() const;
  uint32_t PacketsPerBuffer() const;
  uint32_t BufferCount() const;  // the `buffers` of the set-up

  uint32_t StartChannel();
  bool IsStarted() const;
  // Stops the channel. Listening, the pending buffers complete with kVhpdStatusBuffersAborted;
  // talking, they stay queued until AbortIoBuffers or the next start.
  uint32_t StopChannel();
  uint32_t SubmitBuffer(CVhpdBuf* buffer);
  // The buffer's Status once it completed, or kVhpdStatusTimeout (it stays pending).
  uint32_t WaitForCompletion(CVhpdBuf* buffer, uint32_t timeoutMs);
  // Every pending buffer completes with kVhpdStatusBuffersAborted.
  uint32_t AbortIoBuffers();
  uint32_t PendingBuffers() const;
  uint64_t DroppedPackets() const;  // listening: packets that found no buffer

 private:
  struct State;
  static void SetPending(CVhpdBuf* buffer, bool pending) {
    buffer->pending_.store(pending, std::memory_order_release);
  }
  std::unique_ptr<State> chan_;
};

// A worker thread: ThreadRoutine runs while the run flag is set.
class CVhpdThread {
 public:
  CVhpdThread();
  virtual ~CVhpdThread();  // a derived class shuts the thread down in its own destructor
  CVhpdThread(const CVhpdThread&) = delete;
  CVhpdThread& operator=(const CVhpdThread&) = delete;

  bool StartThread();
  // Clears the run flag, wakes the thread (TerminateNotify) and waits for it to end.
  bool ShutdownThread(uint32_t timeoutMs = 5000);
  // Applied by the thread itself, at its start or at its next wake-up.
  void SetThreadPriority(int priority);
  // The outcome of the last priority change on the thread (NotPermitted: normal priority).
  platform::PriorityResult ThreadPriorityResult() const;
  bool IsThreadRunning() const;
  int32_t ThreadId() const;

 protected:
  virtual void ThreadRoutine() = 0;
  // Before the thread is made; false stops the start.
  virtual bool PrepareThread() { return true; }
  // Wakes a thread that waits so that it sees the cleared run flag.
  virtual void TerminateNotify() {}
  // After the thread ended in ShutdownThread.
  virtual void ThreadStopped() {}
  bool ShouldRun() const { return run_.load(std::memory_order_acquire); }
  void ClearRunFlag() { run_.store(false, std::memory_order_release); }
  // Called by the thread: applies a priority asked for since the last call.
  void ApplyPendingPriority();

 private:
  std::unique_ptr<platform::Thread> thread_;
  std::atomic<bool> run_{false};
  std::atomic<int> priority_{kVhpdThreadPriorityNormal};
  std::atomic<bool> priorityChanged_{false};
  std::atomic<int> priorityResult_{static_cast<int>(platform::PriorityResult::Raised)};
};

// Listens on an isochronous channel with a worker thread: the thread submits every buffer of
// the set-up, starts reception and then hands each completed buffer to ProcessBuffer and
// submits it again, while the run flag is set. Stopping the channel completes the pending
// buffers with kVhpdStatusBuffersAborted, which ProcessBuffer sees.
class CVhpdIsoListener : public CVhpdIsoChan, public CVhpdThread {
 public:
  CVhpdIsoListener();
  ~CVhpdIsoListener() override;

 protected:
  // On the worker, for each completed buffer (Status 0: received; kVhpdStatusBuffersAborted).
  virtual void ProcessBuffer(CVhpdBuf* buffer) = 0;
  // On the worker, before a buffer is submitted again.
  virtual void PrepareBuffer(CVhpdBuf*) {}

 private:
  bool PrepareThread() override;
  void ThreadRoutine() override;
  void TerminateNotify() override;
  void ThreadStopped() override;
  CVhpdBufPool buffers_;
  std::vector<CVhpdBuf*> order_;  // submission order
};
