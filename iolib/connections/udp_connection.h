#pragma once
// The transport of network devices (card type 5): signed UDP packets to the address that
// multicast DNS found for the configuration's host name, keyed with the configuration's own
// pairing key. While the servo timer runs, the connection's communication thread keeps the
// servo clock and does the exchange; the servo thread's transfers only take the newest reply
// from it and queue the current command frame.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "connections/comm_udp_thread.h"
#include "connections/haptic_connection.h"
#include "devaccess/packet_codec.h"
#include "iolib/device_data.h"
#include "platform/socket.h"
#include "platform/sync.h"

// Consecutive transfers without a new reply after which the device counts as unreachable.
inline constexpr uint32_t kMaxMissedReplies = 100;
// A reported motor current of this many amperes or more is an over-current.
inline constexpr float kOverCurrentAmperes = 3.6f;

class CUDPConnection3 : public CIOConnection {
 public:
  // `data` is the device record (not owned): its descriptor, model tables and velocity fields.
  explicit CUDPConnection3(_TANDREL_DEVICE_DATA* data, CommUDPThread::ThreadStarter starter = nullptr);
  ~CUDPConnection3() override;
  CUDPConnection3(const CUDPConnection3&) = delete;
  CUDPConnection3& operator=(const CUDPConnection3&) = delete;

  int AllocateConnection() override;
  void DeleteConnection() override;
  int GetGimbalValues(int16_t values[3]) override;
  int CheckStatus() override;
  int GetInkwellSwitch() override;
  int WriteSecondDACValues(const uint16_t values[3]) override;
  int SetServoLoopRate(uint32_t rateHz) override;
  int GetServoLoopRate() override;
  int EnableServoLoopTimer(platform::EventHandle event, int on) override;
  int GetHardwareRevNum() override;
  int OverrideStatusLight(int value) override;
  int RestoreStatusLight() override;
  bool IsStatusLightEnabled() override;
  int ReadStatusLight() override;
  bool HasCommunicationFailed() override;
  bool PortTalkTest() override;
  bool ReadWriteTandrelData(int type, int mode) override;
  void SetStatusLight(int pattern) override;
  bool HasDeviceData() override;
  bool LastTransferReachedDevice() override;

  platform::CriticalSection lock;  // image, frame and saved image against application threads
  std::atomic<int32_t> rate;       // Hz
  std::atomic<bool> timerRunning;
  std::atomic<bool> lightOverridden;
  std::atomic<int32_t> lightOverride;
  std::atomic<int32_t> lightPattern;
  std::atomic<bool> commFailed;
  std::atomic<int32_t> lastResult;  // of the last ring access (0 good)
  std::atomic<uint32_t> missCount;  // consecutive transfers that found no new reply
  uint8_t keyBytes[kPairingKeyLength];
  platform::SocketAddressV4 deviceAddress;
  std::atomic<int32_t> receivedCount;  // replies taken and unpacked
  std::atomic<int32_t> sentCount;      // commands queued
  std::atomic<bool> replyUnpacked;     // the image holds a reply: until then, only its initial zeros
  std::atomic<bool> replyTaken;        // the last transfer took a new reply
  bool deviceCounterTaken;             // a reply was taken since the device was opened (under `lock`)
  uint32_t lastDeviceCounter;          // the device counter of that reply (under `lock`)
  std::FILE* traceFile;
  InputImage savedImage;  // the image after the last unpacked reply
  double lastVelocity[3];
  _TANDREL_DEVICE_DATA* deviceData;
  std::unique_ptr<CommUDPThread> comm;
  PacketKey key;  // length 0 until the device is opened
  PreparedPacketKey preparedKey;

 private:
  // The two arms' words of a six-axis or Grandis A arm come in two blocks.
  bool SplitImage() const;
  void TakeNewestReply();
  void UnpackReply(const ReplyRecord& reply);
  // `requeue`: as old as the command queued before (CommUDPThread::RequeueCommand).
  void QueueCurrentFrame(bool requeue = false);
  // The off command to the device, sent at once while the servo timer is stopped.
  bool SendOff();
  void SetLightBits(uint8_t bits);
};

// The maker of the connection factory.
CIOConnection* MakeUDPConnection(_TANDREL_DEVICE_DATA* data);
