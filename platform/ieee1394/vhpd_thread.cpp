// The worker thread of the class library and the listener that runs on it.
#include "ieee1394/vhpd_internal.h"

#include <new>

CVhpdThread::CVhpdThread() = default;

CVhpdThread::~CVhpdThread() {
  // A derived class has stopped the thread already; this only makes sure nothing is left.
  ClearRunFlag();
  thread_.reset();
}

bool CVhpdThread::StartThread() {
  if (thread_ && !thread_->Finished()) return false;
  thread_.reset();
  bool prepared = false;
  try {
    prepared = PrepareThread();
  } catch (const std::bad_alloc&) {
  }
  if (!prepared) {
    ThreadStopped();  // what the preparation queued goes again
    return false;
  }
  run_.store(true, std::memory_order_release);
  if (priority_.load() != kVhpdThreadPriorityNormal) priorityChanged_.store(true);
  thread_ = platform::Thread::Start([this] {
    ApplyPendingPriority();
    ThreadRoutine();
  });
  if (!thread_) {
    ClearRunFlag();
    ThreadStopped();
    return false;
  }
  return true;
}

bool CVhpdThread::ShutdownThread(uint32_t timeoutMs) {
  ClearRunFlag();
  if (!thread_) return true;
  TerminateNotify();
  if (!thread_->Join(timeoutMs)) return false;
  thread_.reset();
  ThreadStopped();
  return true;
}

void CVhpdThread::SetThreadPriority(int priority) {
  priority_.store(priority);
  priorityChanged_.store(true);
}

void CVhpdThread::ApplyPendingPriority() {
  if (!priorityChanged_.exchange(false)) return;
  const platform::PriorityResult result = priority_.load() == kVhpdThreadPriorityTimeCritical
                                              ? platform::SetCurrentThreadTimeCritical()
                                              : platform::SetCurrentThreadNormalPriority();
  priorityResult_.store(static_cast<int>(result));
}

platform::PriorityResult CVhpdThread::ThreadPriorityResult() const {
  return static_cast<platform::PriorityResult>(priorityResult_.load());
}

bool CVhpdThread::IsThreadRunning() const { return thread_ && !thread_->Finished(); }

int32_t CVhpdThread::ThreadId() const { return thread_ ? thread_->Id() : 0; }

CVhpdIsoListener::CVhpdIsoListener() = default;

CVhpdIsoListener::~CVhpdIsoListener() {
  ShutdownThread(kVhpdInfinite);
  ReleaseChannel();
}

bool CVhpdIsoListener::PrepareThread() {
  if (!IsSetUp()) return false;
  if (!buffers_.Allocate(BufferCount(), BytesPerPacket() * PacketsPerBuffer())) return false;
  order_.clear();
  while (CVhpdBuf* buffer = buffers_.Get()) {
    PrepareBuffer(buffer);
    if (SubmitBuffer(buffer) != kVhpdStatusSuccess) return false;
    order_.push_back(buffer);
  }
  return StartChannel() == kVhpdStatusSuccess;
}

void CVhpdIsoListener::ThreadRoutine() {
  // Buffers complete in the order they were submitted; a slice of waiting keeps the run flag
  // and priority requests seen without spinning.
  constexpr uint32_t kWaitSliceMs = 100;
  size_t next = 0;
  while (!order_.empty()) {
    ApplyPendingPriority();
    CVhpdBuf* buffer = order_[next];
    if (WaitForCompletion(buffer, kWaitSliceMs) == kVhpdStatusTimeout) {
      if (!ShouldRun()) break;
      continue;
    }
    // Every buffer that completed is handed over, an aborted one too, even while stopping.
    ProcessBuffer(buffer);
    if (!ShouldRun()) break;
    PrepareBuffer(buffer);
    SubmitBuffer(buffer);
    next = (next + 1) % order_.size();
  }
}

void CVhpdIsoListener::TerminateNotify() {
  // Wakes the worker in its wait: the pending buffers complete as aborted.
  AbortIoBuffers();
}

void CVhpdIsoListener::ThreadStopped() {
  // A buffer the worker submitted again while it was being stopped must not stay queued: the
  // next start makes new buffers.
  AbortIoBuffers();
}
