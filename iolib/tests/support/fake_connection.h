#pragma once
// A scriptable connection for tests of the device layer.
//
//   ConnectionDescriptor descriptor{};            // cardType picks the status map's codes
//   auto* fake = new FakeConnection(&descriptor);
//   device.AttachConnection(fake);                // the device owns it from here
//   fake->PushImage(FakeConnection::Image({10, 20, 30}));   // the image of the next read
//   device.ReadWriteTandrelData(0, 0);            // publishes it into fake->image
//   device.ComputeMotorDACValues(true);
//   device.ReadWriteTandrelData(1, 2);            // records fake->frame in fake->frames
//
// Each read (ReadWriteTandrelData mode 0 or 1) takes the next scripted image; when the script is
// used up the last image stays. Each write (mode 2, and the off command of mode kTransferOff)
// appends `frame` (and `frame2`) to the record.
// Failures are scripted by count; CheckStatus is the transports' common order on `image`.
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <vector>

#include "connections/haptic_connection.h"

class FakeConnection : public CIOConnection {
 public:
  explicit FakeConnection(ConnectionDescriptor* descriptor);
  ~FakeConnection() override;

  // An image with the encoder words of axes 0, 1, 2 (stored in the image's word order), the
  // three gimbal words and a status byte (default: watchdog good, nothing pressed or active).
  static InputImage Image(std::initializer_list<int16_t> axes, std::initializer_list<int16_t> gimbal = {},
                          uint8_t status = kDefaultStatus, uint8_t speedRevision = 0);
  static constexpr uint8_t kDefaultStatus =
      kStatusWatchdogGood | kStatusPresence | kStatusButton | kStatusInput0 | kStatusInput1 | kStatusInput2;

  void PushImage(const InputImage& next);
  void PushImage(const InputImage& next, const InputImage& second);  // also image2
  size_t PendingImages() const { return script_.size(); }

  // --- scripted behaviour ---
  int allocateResult = kConnectionOK;  // what AllocateConnection returns after the base check
  int failReads = 0;                   // the next n reads fail (and set the failed flag)
  int failWrites = 0;                  // the next n writes fail (and set the failed flag)
  bool talkTest = true;                // PortTalkTest result
  int inkwellInput = 0;                // GetInkwellSwitch reads GetDigitalInput(inkwellInput)
  int servoRate = 1000;
  // Behave as a two-arm transport: WriteSecondDACValues fills frame2, EnableSecondAmplifiers
  // and ResetSecondEncoders work on frame2 (a one-arm transport ignores the second arm).
  bool secondArm = false;
  bool deviceData = true;  // HasDeviceData: false plays a network image before the first reply

  // --- recorded ---
  std::vector<OutputFrame> frames;                           // every frame written, in order
  std::vector<OutputFrame> frames2;                          // frame2 at each write
  uint16_t motorValues[3] = {0x8000, 0x8000, 0x8000};        // last WriteDACValues input
  uint16_t secondMotorValues[3] = {0x8000, 0x8000, 0x8000};  // last WriteSecondDACValues input
  int reads = 0;
  int writes = 0;
  int allocations = 0;
  int deletions = 0;
  bool communicationFailed = false;
  int lightPattern = -1;  // last SetStatusLight pattern
  bool lightOverridden = false;
  int lightOverride = 0;
  // Set by the destructor when non-null, so a test can see that the owner deleted it.
  bool* destroyedFlag = nullptr;

  int ResetSecondEncoders() override;
  int WriteDACValues(const uint16_t values[3]) override;
  int WriteSecondDACValues(const uint16_t values[3]) override;
  int EnableSecondAmplifiers(bool on) override;
  int AllocateConnection() override;
  void DeleteConnection() override;
  int CheckStatus() override;
  int GetInkwellSwitch() override;
  int GetServoLoopRate() override;
  int OverrideStatusLight(int pattern) override;
  int RestoreStatusLight() override;
  bool IsStatusLightEnabled() override;
  int ReadStatusLight() override;
  bool HasCommunicationFailed() override;
  bool PortTalkTest() override;
  bool ReadWriteTandrelData(int type, int mode) override;
  void SetStatusLight(int pattern) override;
  bool HasDeviceData() override;

 private:
  struct Tick {
    InputImage image;
    InputImage image2;
    bool hasSecond;
  };
  std::deque<Tick> script_;
};
