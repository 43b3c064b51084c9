// The isochronous listener and talker of the IEEE 1394 connection.
#include "connections/ieee1394_isoch.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "iolib/log.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

// Moves fixed-size frames between the 1394 library's buffers and the connection, in both
// directions. On receipt, ProcessBuffer copies a completed buffer into lastFrame under the
// listener's own lock and then sets the servo event, and LatestFrame copies the frame out. On the
// transmit side a buffer goes from the pool to the submitted list and back, under a lock the
// connection supplies. Setup must succeed before Send can queue anything, and CancelBuffers comes
// before Release.
unsigned ThreadId() { return static_cast<unsigned>(platform::CurrentThreadId()); }

// Decides both what ProcessBuffer stores and what LatestFrame hands out, so the two must keep
// using the same test.
bool IsFrameStatus(uint32_t status) {
  return status == kVhpdStatusSuccess || status == kVhpdStatusBuffersAborted;
}

}  // namespace

// ---------------------------------------------------------------- listener

CTandrel1394IsochListener::CTandrel1394IsochListener()
    : event(0), lastFrame{}, lastStatus(kVhpdStatusFailed), lastFrameUs(0) {
  SetThreadPriority(kVhpdThreadPriorityTimeCritical);
}

CTandrel1394IsochListener::~CTandrel1394IsochListener() {
  // The worker calls ProcessBuffer of this class: it must end before this part is gone.
  ShutdownThread(kVhpdInfinite);
}

void CTandrel1394IsochListener::SetEvent(platform::EventHandle newEvent) {
  // Declared before the guard, so it is destroyed after the guard has freed the lock.
  std::shared_ptr<platform::Event> signal = newEvent != 0 ? platform::EventFromHandle(newEvent) : nullptr;
  std::lock_guard<platform::CriticalSection> guard(lock);
  event = newEvent;
  signal_.swap(signal);
  // The previous event, if any, is let go outside the lock (in `signal`'s destructor).
}

// The frame is not consumed: calling again before the next arrival gives the same bytes and time,
// so the caller judges age by `receivedUs`. On false neither output is touched.
bool CTandrel1394IsochListener::LatestFrame(uint8_t out[k1394FrameBytes], int64_t* receivedUs) {
  std::lock_guard<platform::CriticalSection> guard(lock);
  if (!IsFrameStatus(lastStatus)) return false;
  std::memcpy(out, lastFrame, k1394FrameBytes);
  *receivedUs = lastFrameUs;
  return true;
}

void CTandrel1394IsochListener::ForgetFrame() {
  std::lock_guard<platform::CriticalSection> guard(lock);
  // The status alone hides the frame; the old bytes stay in lastFrame until the next buffer
  // overwrites them.
  lastStatus = kVhpdStatusFailed;
}

void CTandrel1394IsochListener::ProcessBuffer(CVhpdBuf* buffer) {
  const uint32_t status = buffer->Status;
  if (status == kVhpdStatusBuffersAborted) {
    std::printf("Listener aborting buffers\n");
    StopChannel();
    ClearRunFlag();
  }
  std::shared_ptr<platform::Event> signal;
  {
    std::lock_guard<platform::CriticalSection> guard(lock);
    // Stored even for a failed receive, which makes LatestFrame return false until a later buffer
    // succeeds. The return below also leaves the event unset.
    lastStatus = status;
    if (!IsFrameStatus(status)) return;
    // A successful 60-byte receive copies 60 bytes and zeroes the other 24. An aborted buffer is
    // copied at full length whatever its transfer count.
    const uint32_t received =
        status == kVhpdStatusBuffersAborted || buffer->BytesTransferred >= k1394FrameBytes
            ? k1394FrameBytes
            : buffer->BytesTransferred;
    std::memcpy(lastFrame, buffer->Buffer(), received);
    // A short frame never shows the previous frame's bytes.
    std::memset(lastFrame + received, 0, k1394FrameBytes - received);
    lastFrameUs = platform::MicrosecondsNow();
    // The shared copy keeps the event alive through Set, even if SetEvent replaces it once the
    // lock is free.
    signal = signal_;
  }
  // The servo thread is woken once the lock is free: its first step is LatestFrame, which would
  // block on the lock still held here and need one more wake-up.
  if (signal) signal->Set();
}

void CTandrel1394IsochListener::PrepareBuffer(CVhpdBuf* buffer) {
  std::memset(buffer->Buffer(), 0, buffer->Size());
}

// ---------------------------------------------------------------- talker

CTandrel1394IsochTalker::CTandrel1394IsochTalker(platform::CriticalSection& lock) : lock_(lock) {}

uint32_t CTandrel1394IsochTalker::Setup(uint32_t bytesPerPacket) {
  std::lock_guard<platform::CriticalSection> guard(lock_);
  // The request value 1024 is the largest payload of the bus speed the devices run at.
  const uint32_t code = SetupTalk(kVhpdAnyChannel, bytesPerPacket, 1, kBuffers, 1024);
  if (code != kVhpdStatusSuccess) return code;
  if (!pool_.Allocate(kBuffers, bytesPerPacket)) {
    // The channel was already obtained by SetupTalk, so it has to be given back here.
    ReleaseChannel();
    return kVhpdStatusNoResources;
  }
  submittedCount_ = 0;
  packetBytes_ = bytesPerPacket;
  started = false;
  return kVhpdStatusSuccess;
}

// Compacts the list in place, keeping its order: with A and C pending and B and D done, A and C
// move to slots 0 and 1 and the count becomes 2.
void CTandrel1394IsochTalker::ReclaimCompleted() {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < submittedCount_; ++i) {
    CVhpdBuf* buffer = submitted_[i];
    if (buffer->IsPending()) {
      submitted_[kept++] = buffer;
    } else {
      pool_.Put(buffer);
    }
  }
  submittedCount_ = kept;
}

void CTandrel1394IsochTalker::ReclaimAll() {
  for (uint32_t i = 0; i < submittedCount_; ++i) pool_.Put(submitted_[i]);
  submittedCount_ = 0;
}

bool CTandrel1394IsochTalker::Send(const void* data, uint32_t bytes) {
  std::lock_guard<platform::CriticalSection> guard(lock_);
  // A packet size of 0 means no set-up, so even an empty packet is refused.
  if (packetBytes_ == 0 || bytes > packetBytes_) return false;
  ReclaimCompleted();
  CVhpdBuf* buffer = pool_.Get();
  if (buffer == nullptr) {
    // Every buffer is still queued: the channel has stalled, so start it over.
    StopChannel();
    started = false;
    AbortIoBuffers();
    ReclaimAll();
    buffer = pool_.Get();
    if (buffer == nullptr) return false;
  }
  std::memset(buffer->Buffer(), 0, buffer->Size());
  std::memcpy(buffer->Buffer(), data, bytes);
  buffer->NumberOfBytesToTransfer = buffer->Size();
  if (SubmitBuffer(buffer) != kVhpdStatusSuccess) {
    // Not yet in the submitted list, so no reclaim would find this buffer again.
    pool_.Put(buffer);
    return false;
  }
  // Cannot overrun the array: each entry holds a buffer taken from a pool of kBuffers.
  submitted_[submittedCount_++] = buffer;
  if (!started) {
    if (StartChannel() != kVhpdStatusSuccess) {
      // The packet just queued is withdrawn too. `started` stays false, so the next Send tries to
      // start the channel again.
      AbortIoBuffers();
      ReclaimAll();
      return false;
    }
    started = true;
  }
  return true;
}

bool CTandrel1394IsochTalker::WaitSent(uint32_t timeoutMs) {
  std::lock_guard<platform::CriticalSection> guard(lock_);
  bool sent = true;
  for (uint32_t i = 0; i < submittedCount_; ++i) {
    if (WaitForCompletion(submitted_[i], timeoutMs) != kVhpdStatusSuccess) sent = false;
  }
  return sent;
}

bool CTandrel1394IsochTalker::CancelBuffers() {
  std::lock_guard<platform::CriticalSection> guard(lock_);
  WriteToLogFile("TID(%X, %d) CTANDReL1394IsochTalker::CancelBuffer\n", ThreadId(), 0);
  bool stopped = true;
  if (const uint32_t code = StopChannel(); code != kVhpdStatusSuccess) {
    WriteToLogFile("TID(%X, %d) CTANDReL1394IsochTalker::CancelBuffer StopChannel FAILED %x\n", ThreadId(), 0,
                   code);
    stopped = false;
  }
  started = false;
  if (submittedCount_ > 0) {
    if (const uint32_t code = AbortIoBuffers(); code != kVhpdStatusSuccess) {
      WriteToLogFile("TID(%X, %d) CTANDReL1394IsochTalker::CancelAllBuffers AbortIoBuffers FAILED %x\n",
                     ThreadId(), 0, code);
    }
    ReclaimAll();
  }
  return stopped;
}

void CTandrel1394IsochTalker::Release() {
  std::lock_guard<platform::CriticalSection> guard(lock_);
  ReleaseChannel();
  ReclaimAll();
  // Makes Send refuse packets until the next Setup.
  packetBytes_ = 0;
  started = false;
}
