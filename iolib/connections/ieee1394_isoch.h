#pragma once
// The two isochronous streams of an IEEE 1394 device: the listener that receives the device's
// 84-byte input frames on the 1394 library's worker thread, keeps the newest one and signals
// the servo event per frame; and the talker that sends the command frames through a small
// pool of transmit buffers. Each is also the device handle of the connection's register reads
// (listener) or writes (talker).
#include <cstdint>
#include <memory>

#include "connections/ieee1394_frames.h"
#include "platform/ieee1394.h"
#include "platform/sync.h"

class CTandrel1394IsochListener final : public CVhpdIsoListener {
 public:
  CTandrel1394IsochListener();
  ~CTandrel1394IsochListener() override;

  // The event to signal per received frame; 0 signals none. Under the listener's lock.
  void SetEvent(platform::EventHandle event);
  // Copies the newest frame out with the monotonic time it arrived: false before the first
  // frame, after a receive error and after ForgetFrame.
  bool LatestFrame(uint8_t out[k1394FrameBytes], int64_t* receivedUs);
  // No frame until the next one arrives: a stream started again never serves an earlier run's.
  void ForgetFrame();

  platform::CriticalSection lock;
  platform::EventHandle event;
  uint8_t lastFrame[k1394FrameBytes];
  uint32_t lastStatus;  // of the last completed buffer; kVhpdStatusFailed before the first
  int64_t lastFrameUs;  // when lastFrame arrived (platform::MicrosecondsNow)

 protected:
  void ProcessBuffer(CVhpdBuf* buffer) override;
  void PrepareBuffer(CVhpdBuf* buffer) override;

 private:
  std::shared_ptr<platform::Event> signal_;  // the event behind `event`, held while set
};

// The transmit side. Every operation that touches the buffer lists runs under `lock` (owned by
// the connection, which sends from the servo thread and from application threads).
class CTandrel1394IsochTalker final : public CVhpdIsoChan {
 public:
  static constexpr uint32_t kBuffers = 4;

  explicit CTandrel1394IsochTalker(platform::CriticalSection& lock);

  // Talk set-up on any free channel for packets of `bytesPerPacket`, one packet per buffer,
  // with the pool of transmit buffers. A completion code.
  uint32_t Setup(uint32_t bytesPerPacket);
  // Queues one packet of `bytes` (at most the set-up's packet size), zero-padded to a whole
  // packet, and starts the channel after the first packet.
  bool Send(const void* data, uint32_t bytes);
  // Waits at most `timeoutMs` until every queued packet has gone out; false when one has not.
  bool WaitSent(uint32_t timeoutMs);
  // Stops the channel and returns every submitted buffer to the pool; false when the channel
  // would not stop.
  bool CancelBuffers();
  // Ends the set-up and gives back its channel and bandwidth (after CancelBuffers).
  void Release();

 private:
  void ReclaimCompleted();
  void ReclaimAll();

  platform::CriticalSection& lock_;
  CVhpdBufPool pool_;
  CVhpdBuf* submitted_[kBuffers] = {};
  uint32_t submittedCount_ = 0;
  uint32_t packetBytes_ = 0;  // 0 while not set up
  bool started = false;
};
