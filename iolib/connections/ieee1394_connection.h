#pragma once
// The IEEE 1394 transport (card type 3). It reaches the device's firmware two ways: one-byte
// asynchronous register reads and writes (stream channels, start and stop, board status,
// firmware revision, frame rate) and two isochronous streams, the 84-byte input frame of each
// servo period from the device and the command frame to it. Each received frame signals the
// servo event when this device drives the servo timing.
//
// C1394Connection carries one arm (8-byte command packets); CDouble1394Connection, the
// six-axis arm, carries two in one input frame and 16-byte command packets.
//
// Threads: the listener's worker writes the newest frame under the listener's lock; the servo
// thread reads it and sends under the talker's lock; application threads switch amplifiers,
// lights and the streams. Flags shared between them are atomics.
#include <atomic>
#include <cstdint>

#include "connections/haptic_connection.h"
#include "connections/ieee1394_frames.h"
#include "connections/ieee1394_isoch.h"
#include "platform/sync.h"

class C1394Connection : public CIOConnection {
 public:
  explicit C1394Connection(ConnectionDescriptor* descriptor);
  ~C1394Connection() override;

  int AllocateConnection() override;
  void DeleteConnection() override;
  int CheckStatus() override;
  int GetInkwellSwitch() override;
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
  bool LastTransferReachedDevice() override;

  // Frames read that did not parse since the last one that did, up to the 40 that fail the read.
  int32_t ConsecutiveParseErrors() const { return parseErrors_.load(std::memory_order_relaxed); }

  std::atomic<bool> commFailed;
  std::atomic<int32_t> rate;
  std::atomic<bool> timerRunning;
  std::atomic<bool> lightOverridden;
  std::atomic<int32_t> lightPattern;
  std::atomic<int32_t> lightOverride;
  CTandrel1394IsochListener listener;
  platform::CriticalSection lock;  // guards the talker's buffer lists and the frame numbers
  CTandrel1394IsochTalker talker;
  int32_t frameBytes;
  AnalogFilter statusFilter[3];

 protected:
  C1394Connection(ConnectionDescriptor* descriptor, int32_t packetBytes);

  // The newest received frame into `out`; false (and the failed flag set) when there is none or
  // none arrived within the servo tick's wait.
  bool TakeLatestFrame(uint8_t out[k1394FrameBytes]);
  // Numbers and sends `count` frames (1 or 2) as one packet; sets the failed flag on failure.
  bool SendFrames(OutputFrame* const frames[], int count);
  // Makes the frames the off command and sends them: through the running streams, or while
  // they are stopped through a talker set up for this one packet.
  bool SendOff(OutputFrame* const frames[], int count);
  void LogReadFailed();
  // Whether the transfer that ends now sent the command frame on the running stream.
  void NoteSent(bool sent);

 private:
  bool ReadRegister(uint8_t reg, uint8_t* value);
  bool WriteRegister(uint8_t reg, uint8_t value);
  bool DeviceOpen();
  // `setupAttempts` set-ups of the talker, 10 ms apart, before it gives up.
  bool StartTalker(int setupAttempts = 1);
  void StopTalker();
  bool StartListener(platform::EventHandle event);
  void StopListener();
  void StopStreams();  // the listener, then the talker
  bool ReadOneArm();

  std::atomic<int32_t> parseErrors_{0};
  std::atomic<bool> lastTransferSent_{false};
  std::atomic<bool> staleLogged_{false};  // the last read found no recent frame (logged once per outage)
  uint32_t listenChannel_;
  VhpdBandwidth listenBandwidth_;
};

class CDouble1394Connection : public C1394Connection {
 public:
  explicit CDouble1394Connection(ConnectionDescriptor* descriptor);
  ~CDouble1394Connection() override;

  int AllocateConnection() override;
  int ResetSecondEncoders() override;
  int GetAnalogValue(uint16_t* value) override;
  int GetGimbalValues(int16_t values[3]) override;
  int CheckStatus() override;
  int GetSwitch(int index) override;
  int WriteSecondDACValues(const uint16_t values[3]) override;
  int EnableSecondAmplifiers(bool on) override;
  bool ReadWriteTandrelData(int type, int mode) override;

  InputImage image2nd;
  OutputFrame frame2nd;
};

// Makers for the connection factory.
CIOConnection* Make1394Connection(ConnectionDescriptor* descriptor);
CIOConnection* MakeDouble1394Connection(ConnectionDescriptor* descriptor);
