#pragma once
// The connection bases: the library's transport to one device, the 16-byte input image and the
// 8-byte command frame that every transport exchanges, the connection status codes and the map
// from a connection status to a library result code.
//
// The test application reads the image and sets `request` from its GUI thread while the servo
// thread runs, so every byte and word of the image, the frame and `request` is read and written
// whole through the relaxed accessors below (LoadRelaxed / StoreRelaxed), never torn.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "devices/device_data.h"
#include "iolib/export.h"
#include "platform/sync.h"

// Connection status codes (success is 1).
enum ConnectionStatus : int {
  kConnectionOK = 1,
  kConnectionBadChannel = -6,          // descriptor channel above 1
  kConnectionNotAvailable = -7,        // operation not available on this transport
  kConnectionOpenFailed = -11,         // no descriptor, or opening the device failed
  kConnection1394IndexTooLarge = -12,  // IEEE 1394 device index 64 or more
  kConnectionNotSupported = -13,       // or starting/stopping the servo timer failed
  kConnectionCannotCommunicate = -15,
  kConnectionWatchdog = -16,           // watchdog not good
  kConnectionOverCurrent = -17,
  kConnectionVelocityError = -18,
  kConnectionTalkTestFailed = -19,
  kConnectionServoRateOutOfRange = -20,
};

// Bits of InputImage::status.
inline constexpr uint8_t kStatusPresence = 0x01;     // digital input 1, stylus presence (clear = active)
inline constexpr uint8_t kStatusButton = 0x02;       // stylus button (clear = pressed)
inline constexpr uint8_t kStatusInput0 = 0x04;       // GetDigitalInput(0); Corvo inkwell switch
inline constexpr uint8_t kStatusInput1 = 0x08;
inline constexpr uint8_t kStatusInput2 = 0x10;
inline constexpr uint8_t kStatusOverCurrent = 0x20;  // set = fault
inline constexpr uint8_t kStatusWatchdogGood = 0x40; // clear = fault
// Bits 4-6 of InputImage::speedRevision: velocity errors; bits 0-3 the hardware revision.
inline constexpr uint8_t kSpeedErrorMask = 0x70;
inline constexpr uint8_t kRevisionMask = 0x0F;

// Bits of OutputFrame::control.
inline constexpr uint8_t kControlLightMask = 0x07;
inline constexpr uint8_t kControlAmplifiers = 0x08;
inline constexpr uint8_t kControlEncoderReset = 0x10;

inline constexpr uint16_t kIdleDacWord = 2047;       // 12-bit frame word of no force

// Newest input data of the device, byte for byte as the device delivers it (little-endian).
struct InputImage {
  int16_t counts[6];      // 0: axis 1, 1: axis 2, 2: axis 0, 3: gimbal 1 / pinch,
                          // 4, 5: gimbal 2, 3 (read as unsigned words; bit 12 of 5 is input 3)
  uint8_t counter;        // frame counter
  uint8_t status;         // kStatus* bits
  uint8_t inputs;         // bit 0: digital input 4
  uint8_t speedRevision;
};
static_assert(sizeof(InputImage) == 16);
static_assert(offsetof(InputImage, counts) == 0);
static_assert(offsetof(InputImage, counter) == 12);
static_assert(offsetof(InputImage, status) == 13);
static_assert(offsetof(InputImage, inputs) == 14);
static_assert(offsetof(InputImage, speedRevision) == 15);

// Command frame sent to the device unchanged.
struct OutputFrame {
  uint16_t dac[3];        // 12-bit DAC words, 2047 = no force
  uint8_t control;        // kControl* bits; bits 5-7 belong to the transport
  uint8_t sequence;       // incremented by transports that number their writes
};
static_assert(sizeof(OutputFrame) == 8);
static_assert(offsetof(OutputFrame, dac) == 0);
static_assert(offsetof(OutputFrame, control) == 6);
static_assert(offsetof(OutputFrame, sequence) == 7);

// Whole-value relaxed access to a field shared with another thread.
template <class T>
inline T LoadRelaxed(const T& value) {
  return std::atomic_ref<T>(const_cast<T&>(value)).load(std::memory_order_relaxed);
}
template <class T>
inline void StoreRelaxed(T& value, T newValue) {
  std::atomic_ref<T>(value).store(newValue, std::memory_order_relaxed);
}
// Field-by-field relaxed copies, for transports publishing a new image or sending a frame.
InputImage LoadImage(const InputImage& image);
void StoreImage(InputImage& image, const InputImage& newImage);
OutputFrame LoadFrame(const OutputFrame& frame);
void StoreFrame(OutputFrame& frame, const OutputFrame& newFrame);

// A 16-bit motor value (0x8000 = no torque) as the frame's 12-bit DAC word: 4095 - (v >> 4).
constexpr uint16_t DacWordFromMotorValue(uint16_t value) {
  return static_cast<uint16_t>(4095 - (value >> 4));
}

class CIOConnection;

// The transport interface: 30 operations in this slot order.
class TANDREL_EXPORT CHapticConnection {
 public:
  virtual ~CHapticConnection();
  virtual int AllocateConnection() = 0;
  virtual void DeleteConnection() = 0;
  virtual int ReadWrite(int type, int mode);
  virtual CIOConnection* GetIOConnection();
  virtual int ReservedOperation5();
  virtual int ReservedOperation6();
  virtual int ResetEncoders() = 0;
  virtual int ResetSecondEncoders() = 0;
  virtual int GetEncoders(int16_t encoders[3]) = 0;
  virtual int GetAnalogValue(uint16_t* value) = 0;
  virtual int GetGimbalValues(int16_t values[3]) = 0;
  virtual int CheckStatus() = 0;
  virtual int GetSwitch(int index) = 0;
  virtual int CheckButtonWindow(int button, int value) = 0;
  virtual int GetPresence();
  virtual int GetInkwellSwitch();
  virtual int GetDigitalInput(int index);
  virtual int WriteDACValues(const uint16_t values[3]) = 0;
  virtual int WriteSecondDACValues(const uint16_t values[3]);
  virtual int EnableAmplifiers(bool on) = 0;
  virtual int EnableSecondAmplifiers(bool on);
  virtual int SetServoLoopRate(uint32_t rateHz);
  virtual int GetServoLoopRate() = 0;
  virtual int EnableServoLoopTimer(platform::EventHandle event, int on);
  virtual int GetHardwareRevNum();
  virtual int OverrideStatusLight(int pattern) = 0;
  virtual int RestoreStatusLight() = 0;
  virtual bool IsStatusLightEnabled() = 0;
  virtual int ReadStatusLight() = 0;
};

// The common part of every transport: the shared image and frame and the operations on them.
// Slots 0..29 as CHapticConnection, then 30..35.
class TANDREL_EXPORT CIOConnection : public CHapticConnection {
 public:
  // Every concrete transport constructs its base like this; `descriptor` is not owned.
  explicit CIOConnection(ConnectionDescriptor* descriptor);
  ~CIOConnection() override;

  int ReadWrite(int type, int mode) override;
  CIOConnection* GetIOConnection() override;
  int ReservedOperation5() override;
  int ReservedOperation6() override;
  int ResetEncoders() override;
  int ResetSecondEncoders() override;
  int GetEncoders(int16_t encoders[3]) override;
  int GetAnalogValue(uint16_t* value) override;
  int GetGimbalValues(int16_t values[3]) override;
  int GetSwitch(int index) override;
  int CheckButtonWindow(int button, int value) override;
  int GetPresence() override;
  int GetInkwellSwitch() override = 0;
  int GetDigitalInput(int index) override;
  int WriteDACValues(const uint16_t values[3]) override;
  int WriteSecondDACValues(const uint16_t values[3]) override;
  int EnableAmplifiers(bool on) override;
  int EnableSecondAmplifiers(bool on) override;
  int SetServoLoopRate(uint32_t rateHz) override;
  int EnableServoLoopTimer(platform::EventHandle event, int on) override;
  int GetHardwareRevNum() override;

  virtual bool AreAmplifiersEnabled();
  virtual bool HasCommunicationFailed() = 0;
  virtual bool PortTalkTest() = 0;
  // Mode 0 or 1 reads the device into `image`, mode 2 sends `frame`; `type` is not used.
  virtual bool ReadWriteTandrelData(int type, int mode) = 0;
  virtual void SetStatusLight(int pattern) = 0;   // 0 amplifiers on, 1 off, 2 needs calibration
  // Subtracts the low 16 bits of offsets 0..5 from the words of axes 0, 1, 2 and gimbals 0, 1, 2.
  virtual void SubtractOffsets(const int32_t offsets[6]);

  ConnectionDescriptor* descriptor;
  int32_t model;
  uint8_t ulmar;
  int32_t armOption;
  InputImage image;
  OutputFrame frame;
  InputImage image2;
  OutputFrame frame2;
  uint8_t request;   // calibration-reset request of the test application

 protected:
  // First step of every concrete AllocateConnection: 1, or -11 / -6.
  int AllocateConnectionBase();
  // Steps 2..4 of the status order on one image, silent: -16 watchdog not good, -17
  // over-current, -18 velocity error, else 1.
  static int CheckImageStatus(const InputImage& image);
  // The whole order of the one-arm transports: the communication-failed flag ("Can't
  // communicate!", -15), then CheckImageStatus on `image` ("Watchdog is not OK!" for -16).
  int CheckStatusInOrder();
  // The amplifier enable loop on `target` (`frame`, or a two-arm class's second frame): writes
  // with ReadWrite(1, 2) and reads the status with CheckStatus. Always 1.
  int RunAmplifierLoop(OutputFrame& target, bool on);
  // The encoder-reset pulse on `target`: 1 when the write succeeded, else -15.
  int PulseEncoderReset(OutputFrame& target);
};

// Connection status -> library result code; the card type picks the communication codes.
// A null connection maps as a card type of 0 (neither parallel port nor IEEE 1394).
TANDREL_EXPORT int MapConnectionError(CHapticConnection* connection, int status);
// The same map for a known card type (used where no connection exists).
int MapConnectionStatus(int32_t cardType, int status);

// The field layout is read by the test application; offsetof on this polymorphic class is
// supported by the compilers the package is built with.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CIOConnection, descriptor) == 8);
static_assert(offsetof(CIOConnection, model) == 16);
static_assert(offsetof(CIOConnection, ulmar) == 20);
static_assert(offsetof(CIOConnection, armOption) == 24);
static_assert(offsetof(CIOConnection, image) == 28);
static_assert(offsetof(CIOConnection, frame) == 44);
static_assert(offsetof(CIOConnection, image2) == 52);
static_assert(offsetof(CIOConnection, frame2) == 68);
static_assert(offsetof(CIOConnection, request) == 76);
static_assert(sizeof(CIOConnection) == 80);
#pragma GCC diagnostic pop
