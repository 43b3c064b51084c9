// Isochronous channels: buffer queues that the simulated bus fills (listen) or empties (talk).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <new>
#include <vector>

#include "ieee1394/vhpd_internal.h"

namespace {
enum class Mode { kNone, kListen, kTalk };

// The pending buffers in submission order: a ring that only grows, so that once a set-up's
// buffers have been queued, queueing them again allocates nothing (a deque would allocate a
// block every few dozen frames on the listener's per-frame path).
class PendingQueue {
 public:
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  CVhpdBuf* front() const { return slots_[head_]; }
  void pop_front() {
    head_ = (head_ + 1) % slots_.size();
    --count_;
  }
  void push_back(CVhpdBuf* buffer) {
    if (count_ == slots_.size()) Grow();
    slots_[(head_ + count_) % slots_.size()] = buffer;
    ++count_;
  }
  void clear() {
    head_ = 0;
    count_ = 0;
  }
  CVhpdBuf* at(size_t i) const { return slots_[(head_ + i) % slots_.size()]; }

 private:
  void Grow() {
    std::vector<CVhpdBuf*> bigger(std::max<size_t>(8, 2 * slots_.size()));
    for (size_t i = 0; i < count_; ++i) bigger[i] = at(i);
    slots_.swap(bigger);
    head_ = 0;
  }
  std::vector<CVhpdBuf*> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};
}  // namespace

// Lock order: a talk channel's mutex may be held while the bus delivers (bus mutex inside);
// the bus calls a listen channel's OnIsoPacket under its own mutex, so a listen channel never
// calls the bus while it holds its mutex.
struct CVhpdIsoChan::State final : sim::IsoReceiver {
  mutable std::mutex mutex;
  std::condition_variable completed;
  Mode mode = Mode::kNone;
  uint32_t channel = kVhpdNoChannel;
  VhpdBandwidth bandwidth = 0;  // owned by a talk set-up
  uint32_t bytesPerPacket = 0;
  uint32_t packetsPerBuffer = 0;
  uint32_t buffers = 0;
  bool started = false;
  bool receiving = false;  // registered with the bus
  PendingQueue pending;
  uint32_t packetsInFront = 0;  // packets already in the front buffer (listen)
  uint64_t dropped = 0;

  void OnIsoPacket(const uint8_t* data, uint32_t length) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (mode != Mode::kListen || !started || pending.empty()) {
        ++dropped;
        return;
      }
      CVhpdBuf* buffer = pending.front();
      const uint32_t offset = packetsInFront * bytesPerPacket;
      const uint32_t n = std::min({length, bytesPerPacket, buffer->Size() - offset});
      std::memcpy(buffer->Buffer() + offset, data, n);
      buffer->BytesTransferred += n;
      if (++packetsInFront < packetsPerBuffer) return;
      CompleteQuietly(buffer, kVhpdStatusSuccess);
    }
    // The worker is woken once the lock is free: woken under it, it would only block on it
    // again. The channel outlives this call, as the bus holds its receiver list meanwhile.
    completed.notify_all();
  }

  // Under the lock: the front buffer is done.
  void Complete(CVhpdBuf* buffer, uint32_t status);
  void CompleteQuietly(CVhpdBuf* buffer, uint32_t status);  // the caller wakes the waiters
  void AbortLocked();
  void Transmit(CVhpdBuf* buffer);
};

void CVhpdIsoChan::State::CompleteQuietly(CVhpdBuf* buffer, uint32_t status) {
  buffer->Status = status;
  SetPending(buffer, false);
  if (!pending.empty() && pending.front() == buffer) pending.pop_front();
  packetsInFront = 0;
}

void CVhpdIsoChan::State::Complete(CVhpdBuf* buffer, uint32_t status) {
  CompleteQuietly(buffer, status);
  completed.notify_all();
}

void CVhpdIsoChan::State::AbortLocked() {
  for (size_t i = 0; i < pending.size(); ++i) {
    CVhpdBuf* buffer = pending.at(i);
    buffer->Status = kVhpdStatusBuffersAborted;
    SetPending(buffer, false);
  }
  pending.clear();
  packetsInFront = 0;
  completed.notify_all();
}

void CVhpdIsoChan::State::Transmit(CVhpdBuf* buffer) {
  const uint32_t total = buffer->NumberOfBytesToTransfer;
  for (uint32_t offset = 0; offset < total; offset += bytesPerPacket) {
    sim::Bus1394::Instance().Transmit(this, channel, buffer->Buffer() + offset,
                                      std::min(bytesPerPacket, total - offset));
  }
  buffer->BytesTransferred = total;
  Complete(buffer, kVhpdStatusSuccess);
}

CVhpdIsoChan::CVhpdIsoChan() : chan_(std::make_unique<State>()) {}

CVhpdIsoChan::~CVhpdIsoChan() { ReleaseChannel(); }

void CVhpdIsoChan::Close() {
  ReleaseChannel();
  CVhpd::Close();
}

uint32_t CVhpdIsoChan::SetupListenEx(uint32_t channel, VhpdBandwidth bandwidth, uint32_t bytesPerPacket,
                                     uint32_t packetsPerBuffer, uint32_t buffers, uint32_t headerMode,
                                     uint32_t packetMode) {
  (void)bandwidth;  // reserved by the caller; listening uses no bus time of its own
  if (!IsOpen()) return kVhpdStatusNotOpen;
  if (channel >= sim::kNoChannel || bytesPerPacket == 0 || packetsPerBuffer == 0 || buffers == 0 ||
      headerMode != 1 || packetMode != 1) {
    return kVhpdStatusInvalidParameter;
  }
  std::lock_guard<std::mutex> lock(chan_->mutex);
  // A stopped listen set-up may be renewed: a listener is set up again at every start.
  const bool renewable = chan_->mode == Mode::kListen && !chan_->started && chan_->pending.empty();
  if (chan_->mode != Mode::kNone && !renewable) return kVhpdStatusInvalidState;
  chan_->mode = Mode::kListen;
  chan_->channel = channel;
  chan_->bytesPerPacket = bytesPerPacket;
  chan_->packetsPerBuffer = packetsPerBuffer;
  chan_->buffers = buffers;
  return kVhpdStatusSuccess;
}

uint32_t CVhpdIsoChan::SetupTalk(uint32_t channel, uint32_t bytesPerPacket, uint32_t packetsPerBuffer,
                                 uint32_t buffers, uint32_t maxPayload) {
  if (!IsOpen()) return kVhpdStatusNotOpen;
  if (bytesPerPacket == 0 || packetsPerBuffer == 0 || buffers == 0) return kVhpdStatusInvalidParameter;
  {
    std::lock_guard<std::mutex> lock(chan_->mutex);
    if (chan_->mode != Mode::kNone) return kVhpdStatusInvalidState;
  }
  VhpdBandwidth bandwidth = 0;
  uint32_t code = IsochAllocateBandwidth(bytesPerPacket, maxPayload, &bandwidth);
  if (code != kVhpdStatusSuccess) return code;
  uint32_t got = kVhpdNoChannel;
  code = IsochAllocateChannel(channel, &got);
  if (code != kVhpdStatusSuccess) {
    IsochFreeBandwidth(bandwidth);
    return code;
  }
  std::lock_guard<std::mutex> lock(chan_->mutex);
  chan_->mode = Mode::kTalk;
  chan_->channel = got;
  chan_->bandwidth = bandwidth;
  chan_->bytesPerPacket = bytesPerPacket;
  chan_->packetsPerBuffer = packetsPerBuffer;
  chan_->buffers = buffers;
  return kVhpdStatusSuccess;
}

uint32_t CVhpdIsoChan::ReleaseChannel() {
  StopChannel();
  AbortIoBuffers();
  Mode mode;
  uint32_t channel;
  VhpdBandwidth bandwidth;
  {
    std::lock_guard<std::mutex> lock(chan_->mutex);
    mode = chan_->mode;
    channel = chan_->channel;
    bandwidth = chan_->bandwidth;
    chan_->mode = Mode::kNone;
    chan_->channel = kVhpdNoChannel;
    chan_->bandwidth = 0;
  }
  if (mode == Mode::kTalk) {
    IsochFreeChannel(channel);
    IsochFreeBandwidth(bandwidth);
  }
  return kVhpdStatusSuccess;
}

bool CVhpdIsoChan::IsSetUp() const {
  std::lock_guard<std::mutex> lock(chan_->mutex);
  return chan_->mode != Mode::kNone;
}

uint32_t CVhpdIsoChan::Channel() const {
  std::lock_guard<std::mutex> lock(chan_->mutex);
  return chan_->channel;
}

uint32_t CVhpdIsoChan::BytesPerPacket() const {
  std::lock_guard<std::mutex> lock(chan_->mutex);
  return chan_->bytesPerPacket;
}

uint32_t CVhpdIsoChan::PacketsPerBuffer() const {
  std::lock_guard<std::mutex> lock(chan_->mutex);
  return chan_->packetsPerBuffer;
}

uint32_t CVhpdIsoChan::BufferCount() const {
  std::lock_guard<std::mutex> lock(chan_->mutex);
  return chan_->buffers;
}

uint32_t CVhpdIsoChan::StartChannel() {
  State& c = *chan_;
  uint32_t channel;
  {
    std::unique_lock<std::mutex> lock(c.mutex);
    if (c.mode == Mode::kNone) return kVhpdStatusInvalidState;
    if (c.started) return kVhpdStatusSuccess;
    if (c.mode == Mode::kTalk) {
      c.started = true;
      while (!c.pending.empty()) c.Transmit(c.pending.front());
      return kVhpdStatusSuccess;
    }
    channel = c.channel;
  }
  try {
    sim::Bus1394::Instance().AddReceiver(channel, &c);
  } catch (const std::bad_alloc&) {
    return kVhpdStatusNoResources;
  }
  std::lock_guard<std::mutex> lock(c.mutex);
  c.receiving = true;
  c.started = true;
  return kVhpdStatusSuccess;
}

bool CVhpdIsoChan::IsStarted() const {
  std::lock_guard<std::mutex> lock(chan_->mutex);
  return chan_->started;
}

uint32_t CVhpdIsoChan::StopChannel() {
  State& c = *chan_;
  bool receiving;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.mode == Mode::kNone) return kVhpdStatusInvalidState;
    receiving = c.receiving;
    c.receiving = false;
    if (c.mode == Mode::kTalk) {
      c.started = false;
      return kVhpdStatusSuccess;
    }
  }
  // Outside the channel's lock: the bus may be delivering to it right now.
  if (receiving) sim::Bus1394::Instance().RemoveReceiver(&c);
  std::lock_guard<std::mutex> lock(c.mutex);
  c.started = false;
  c.AbortLocked();
  return kVhpdStatusSuccess;
}

uint32_t CVhpdIsoChan::SubmitBuffer(CVhpdBuf* buffer) {
  if (!buffer) return kVhpdStatusInvalidParameter;
  State& c = *chan_;
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.mode == Mode::kNone) return kVhpdStatusInvalidState;
  if (buffer->IsPending()) return kVhpdStatusInvalidParameter;
  if (c.mode == Mode::kListen) {
    if (buffer->Size() < c.bytesPerPacket * c.packetsPerBuffer) return kVhpdStatusInvalidParameter;
    buffer->BytesTransferred = 0;
  } else if (buffer->NumberOfBytesToTransfer == 0 || buffer->NumberOfBytesToTransfer > buffer->Size() ||
             buffer->NumberOfBytesToTransfer > c.bytesPerPacket * c.packetsPerBuffer) {
    return kVhpdStatusInvalidParameter;
  }
  try {
    c.pending.push_back(buffer);  // the queue grows before the buffer counts as pending
  } catch (const std::bad_alloc&) {
    return kVhpdStatusNoResources;
  }
  buffer->Status = kVhpdStatusPending;
  SetPending(buffer, true);
  if (c.mode == Mode::kTalk && c.started) {
    while (!c.pending.empty()) c.Transmit(c.pending.front());
  }
  return kVhpdStatusSuccess;
}

uint32_t CVhpdIsoChan::WaitForCompletion(CVhpdBuf* buffer, uint32_t timeoutMs) {
  if (!buffer) return kVhpdStatusInvalidParameter;
  State& c = *chan_;
  std::unique_lock<std::mutex> lock(c.mutex);
  auto done = [&] { return !buffer->IsPending(); };
  if (timeoutMs == kVhpdInfinite) {
    c.completed.wait(lock, done);
  } else if (!c.completed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done)) {
    return kVhpdStatusTimeout;
  }
  return buffer->Status;
}

uint32_t CVhpdIsoChan::AbortIoBuffers() {
  std::lock_guard<std::mutex> lock(chan_->mutex);
  if (chan_->mode == Mode::kNone) return kVhpdStatusInvalidState;
  chan_->AbortLocked();
  return kVhpdStatusSuccess;
}

uint32_t CVhpdIsoChan::PendingBuffers() const {
  std::lock_guard<std::mutex> lock(chan_->mutex);
  return static_cast<uint32_t>(chan_->pending.size());
}

uint64_t CVhpdIsoChan::DroppedPackets() const {
  std::lock_guard<std::mutex> lock(chan_->mutex);
  return chan_->dropped;
}
