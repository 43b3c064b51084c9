#pragma once
// The two raw objects an application may read through get_connection_data and
// get_calibration_data (iolib/tandrel.h): the device's CIOConnection, with its input image and
// calibration-reset request, and its CTandrelCalibration. Their layouts are fixed. Needs C++17
// or later.
//
//   auto* io = static_cast<CIOConnection*>(get_connection_data(h));
//   uint8_t status = LoadRelaxed(io->image.status);   // the servo thread writes it meanwhile
//
// The servo thread updates both objects while the application reads them, so every byte and
// word of the image, the frame and `request`, and every calibration field the servo thread
// changes, is read and written whole (LoadRelaxed / StoreRelaxed below), never torn. Flag
// records of the calibration live in fixed storage inside the object; "freeing" one clears its
// pointer, so a reader never follows a pointer to freed memory.
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "iolib/device_data.h"
#include "iolib/export.h"
#include "platform/sync.h"

// ---- The connection: the library's transport to one device --------------------------------

// Connection status codes (success is 1).
enum ConnectionStatus : int {
  kConnectionOK = 1,
  kConnectionBadChannel = -6,          // descriptor channel above 1
  kConnectionNotAvailable = -7,        // operation not available on this transport
  kConnectionOpenFailed = -11,         // no descriptor, or opening the device failed
  kConnection1394IndexTooLarge = -12,  // IEEE 1394 device index 64 or more
  kConnectionNotSupported = -13,       // or starting/stopping the servo timer failed
  kConnectionCannotCommunicate = -15,
  kConnectionWatchdog = -16,  // watchdog not good
  kConnectionOverCurrent = -17,
  kConnectionVelocityError = -18,
  kConnectionTalkTestFailed = -19,
  kConnectionServoRateOutOfRange = -20,
};

// Bits of InputImage::status.
inline constexpr uint8_t kStatusPresence = 0x01;  // digital input 1, stylus presence (clear = active)
inline constexpr uint8_t kStatusButton = 0x02;    // stylus button (clear = pressed)
inline constexpr uint8_t kStatusInput0 = 0x04;    // GetDigitalInput(0); Corvo inkwell switch
inline constexpr uint8_t kStatusInput1 = 0x08;
inline constexpr uint8_t kStatusInput2 = 0x10;
inline constexpr uint8_t kStatusOverCurrent = 0x20;   // set = fault
inline constexpr uint8_t kStatusWatchdogGood = 0x40;  // clear = fault
// Bits 4-6 of InputImage::speedRevision: velocity errors; bits 0-3 the hardware revision.
inline constexpr uint8_t kSpeedErrorMask = 0x70;
inline constexpr uint8_t kRevisionMask = 0x0F;

// Bits of OutputFrame::control.
inline constexpr uint8_t kControlLightMask = 0x07;
inline constexpr uint8_t kControlAmplifiers = 0x08;
inline constexpr uint8_t kControlEncoderReset = 0x10;

inline constexpr uint16_t kIdleDacWord = 2047;  // 12-bit frame word of no force

// Newest input data of the device, byte for byte as the device delivers it (little-endian).
struct InputImage {
  int16_t counts[6];  // 0: axis 1, 1: axis 2, 2: axis 0, 3: gimbal 1 / pinch,
                      // 4, 5: gimbal 2, 3 (read as unsigned words; bit 12 of 5 is input 3)
  uint8_t counter;    // frame counter
  uint8_t status;     // kStatus* bits
  uint8_t inputs;     // bit 0: digital input 4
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
  uint16_t dac[3];   // 12-bit DAC words, 2047 = no force
  uint8_t control;   // kControl* bits; bits 5-7 belong to the transport
  uint8_t sequence;  // incremented by transports that number their writes
};
static_assert(sizeof(OutputFrame) == 8);
static_assert(offsetof(OutputFrame, dac) == 0);
static_assert(offsetof(OutputFrame, control) == 6);
static_assert(offsetof(OutputFrame, sequence) == 7);

// Whole-value relaxed access to a field shared with another thread. The compiler's atomic
// built-ins (what C++20's std::atomic_ref does), so that the header needs no more than the
// standard an application's compiler defaults to.
template <class T>
inline T LoadRelaxed(const T& value) {
  T loaded;
  __atomic_load(&value, &loaded, __ATOMIC_RELAXED);
  return loaded;
}
template <class T>
inline void StoreRelaxed(T& value, T newValue) {
  __atomic_store(&value, &newValue, __ATOMIC_RELAXED);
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
// Slots 0..29 as CHapticConnection, then 30..36.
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
  virtual void SetStatusLight(int pattern) = 0;  // 0 amplifiers on, 1 off, 2 needs calibration
  // Subtracts the low 16 bits of offsets 0..5 from the words of axes 0, 1, 2 and gimbals 0, 1, 2.
  virtual void SubtractOffsets(const int32_t offsets[6]);
  // Whether `image` holds data the device sent: false on a network connection until its first
  // reply has come, whose servo ticks run on their own clock; true on the other transports.
  virtual bool HasDeviceData();
  // Whether the last ReadWriteTandrelData reached the device with the command frame: false when
  // the transport sent nothing (its exchange stopped with the servo timer, or a read that carries
  // no command) and, on a network connection, when no reply showed that the device hears the
  // commands. True on transports whose every exchange carries the frame.
  virtual bool LastTransferReachedDevice();

  ConnectionDescriptor* descriptor;
  int32_t model;
  uint8_t ulmar;
  int32_t armOption;
  InputImage image;
  OutputFrame frame;
  InputImage image2;
  OutputFrame frame2;
  uint8_t request;  // calibration-reset request of the test application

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

// ---- The encoder calibration of the arms with relative encoders ----------------------------
//
//   CTandrelCalibration          the offset store, the file, status bits, user angle corrections
//   CTandrelAutoCalibration      Tabla: offsets from the optical flags the arm crosses
//   CTandrelInkwellCalibration   Corvo, Ulmar: offsets with the stylus seated in the inkwell

class CTandrel3DOFDevice;

inline constexpr int32_t kNoCalibrationVelocity = INT_MAX;  // "no offset" / "no candidate"

// Bits of GetCalibrationStatus.
inline constexpr int kCalibrationFound0 = 0x01;      // a candidate for axis 0 (1, 2: 0x02, 0x04)
inline constexpr int kCalibrationAllFound = 0x08;    // also: user corrections in force (alone)
inline constexpr int kCalibrationIncorrect0 = 0x10;  // axis 0 waits for an offset (1, 2: 0x20, 0x40)
inline constexpr int kCalibrationAllIncorrect = 0x80;

class TANDREL_EXPORT CTandrelCalibration {
 public:
  explicit CTandrelCalibration(CTandrel3DOFDevice* device);
  CTandrelCalibration(const CTandrelCalibration&) = delete;
  CTandrelCalibration& operator=(const CTandrelCalibration&) = delete;

  /* 0 */ virtual ~CTandrelCalibration();
  // Reads the calibration file of `name` (also remembered as deviceName when it fits).
  /* 1 */ virtual void LoadCalibration(const char* name);
  // Merges the candidates into the offsets and writes the file; 1 when written, else 0.
  // Each write carries the axes this program changed since it last read or wrote the file and,
  // for the others, what the file holds now (another program may have calibrated them).
  /* 2 */ virtual int WriteEncoderOffsets(const char* name);
  /* 3 */ virtual void SetIndexEncoders(const int16_t words[6]);
  /* 4 */ virtual int GetCalibrationStatus(int& bits);  // 1
  // Applies the waiting candidates and writes the file; 1, or -5 when the file could not be
  // written (the offsets hold for this session, the next opening does not find them).
  /* 5 */ virtual int UpdateOffsets();
  // Forgets candidates and velocities (currentOffset stays).
  /* 6 */ virtual void ResetCalibration();
  /* 7 */ virtual CTandrelCalibration* GetCalibrationData();
  // True while some axis 0..2 needs an offset and has no candidate; runs the step when asked.
  /* 8 */ virtual bool IsCalibrationNeeded(bool step);
  /* 9 */ virtual void CalibrationStep();
  /* 10 */ virtual void ClearCalibrationTables();
  // User angle corrections (degrees) of axes 0..2; 1, or 0 when the file cannot be written;
  // -2, with nothing changed, for a correction that gives no encoder count.
  /* 11 */ virtual int SetAngleOffsets(const double degrees[3]);
  /* 12 */ virtual void SelectFlagTable(const InputImage& image);

  // The process-wide state shared by every calibration object of the process.
  static int32_t UpdatingWriteCount();  // updating writes of the automatic calibration
  static bool InkwellOverrideUsed();    // an inkwell override took offsets (stays set)

  CTandrel3DOFDevice* device;  // the owner, not owned
  double angle[6];             // file angles, radians once loaded
  int32_t velocity[6];         // crossing speed of the current offset; INT_MAX none
  int32_t newOffset[6];        // latest candidates
  int32_t newVelocity[6];      // their crossing speeds (INT_MAX none, 0 inkwell)
  int32_t indexEncoder[6];     // reference readings of the inkwell method
  uint8_t offsetFound[6];      // a candidate exists
  uint8_t offsetIncorrect[6];  // the candidate differs from the offset and waits
  int32_t userCorrectionsSet;  // 1 after user angle corrections, as stored in the file
  uint8_t stateReset;          // 1 until offsets were loaded from or written to the file
  char deviceName[128];        // configuration name; empty when it did not fit
  int32_t currentOffset[6];    // in use: raw word - offset = calibrated word

 protected:
  // When a write happens: always (an update or correction the caller asked for), or only when
  // this program changed the calibration since it last read or wrote the file (the write as the
  // device closes: a program that calibrated nothing leaves another program's file alone).
  enum class WriteWhen { kAlways, kIfChanged };
  // WriteEncoderOffsets of this class, at `when`.
  int WriteOffsets(const char* name, WriteWhen when);
  // Merge step of WriteEncoderOffsets: returns the mask of axes whose offset changed.
  int MergeCandidates();
  // Writes the file from currentOffset (angles through the device's kinematics) and velocity
  // for the axes this program changed, the file's own lines for the others; stateReset becomes 0
  // once the file holds them. False when it could not be written (the device's bookkeeping
  // remembers that, for UpdateOffsets).
  bool WriteCalibrationFile(const char* name, WriteWhen when = WriteWhen::kAlways);
  // The calibration in use is what the file held or was given (after a read or write).
  void RememberSaved();
  // The six raw words of the device's input image in axis order; false without a connection or
  // before the device has filled the image.
  bool ReadImageWords(int32_t words[6]) const;
  void LogOffsets() const;
};

// One flag or gap interval seen by the automatic calibration.
struct FlagRecord {
  int32_t start;     // lower encoder reading
  int32_t stop;      // upper encoder reading
  int32_t width;     // stop - start
  int32_t middle;    // (start + stop) / 2
  int32_t velocity;  // sum of the encoder steps of the two edge ticks (signed crossing speed)
};

struct AxisFlagTable {
  int32_t flagCount;
  int32_t gapCount;
  FlagRecord* flags[3];  // flag rows 0..2 of the reference table; null: not seen
  FlagRecord* gaps[3];   // gap rows 3, 4; gaps[2] is never filled
};

// Reference rows per axis: rows 0..2 flags, rows 3, 4 gaps (encoder counts).
struct FlagReferenceRow {
  int32_t minWidth;
  int32_t maxWidth;
  int32_t reference;
};
struct FlagReferenceTable {
  FlagReferenceRow rows[3][5];
};
class TANDREL_EXPORT CTandrelAutoCalibration : public CTandrelCalibration {
 public:
  explicit CTandrelAutoCalibration(CTandrel3DOFDevice* device);
  ~CTandrelAutoCalibration() override;

  int WriteEncoderOffsets(const char* name) override;
  void SetIndexEncoders(const int16_t words[6]) override;
  void CalibrationStep() override;
  void ClearCalibrationTables() override;
  void SelectFlagTable(const InputImage& image) override;

  // Status-byte flag bit of each axis.
  static constexpr uint8_t kFlagBit[3] = {0x10, 0x04, 0x08};

  AxisFlagTable axisTable[3];
  const FlagReferenceTable* flagTable;
  uint8_t flagState[3];
  int32_t risePosition[3];  // INT_MAX none
  int32_t fallPosition[3];
  int32_t riseStep[3];  // 0 none
  int32_t fallStep[3];
  int32_t previousReading[3];
  int32_t stepCount;        // edge-tracker calls, three per tick
  int32_t evaluationCount;  // ticks since the tables were cleared
  int32_t calibrateOnce;    // KVX_CALIBRATION_ONCE given and above 0
  int32_t calibrateOnceLimit;

 private:
  // WriteEncoderOffsets of this class, at `when`.
  int WriteAutoOffsets(const char* name, WriteWhen when);
  void TrackEdges(int axis, int32_t reading, bool flagOn);
  void StoreRecord(int axis, bool gap, int slot, const FlagRecord& record);
  void Evaluate();

  // Backing store of the records the tables point to.
  FlagRecord flagStore_[3][3];
  FlagRecord gapStore_[3][3];
};

class TANDREL_EXPORT CTandrelInkwellCalibration : public CTandrelCalibration {
 public:
  // `inkwellPosition`: the six image words with the stylus seated (per model).
  CTandrelInkwellCalibration(const int16_t inkwellPosition[6], CTandrel3DOFDevice* device);
  ~CTandrelInkwellCalibration() override;

  void SetIndexEncoders(const int16_t words[6]) override;
  void CalibrationStep() override;
  void ClearCalibrationTables() override;

  // Consecutive ticks a changed inkwell input must persist before it counts.
  static constexpr int32_t kDebounceTicks = 500;

  int16_t inkwellPosition[6];
  uint8_t inkwellState;  // debounced input (0: stylus seated)
  int32_t tickCount;
  int32_t changeCount;
};

// The layouts the test application reads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CTandrelCalibration, device) == 8);
static_assert(offsetof(CTandrelCalibration, angle) == 16);
static_assert(offsetof(CTandrelCalibration, velocity) == 64);
static_assert(offsetof(CTandrelCalibration, newOffset) == 88);
static_assert(offsetof(CTandrelCalibration, newVelocity) == 112);
static_assert(offsetof(CTandrelCalibration, indexEncoder) == 136);
static_assert(offsetof(CTandrelCalibration, offsetFound) == 160);
static_assert(offsetof(CTandrelCalibration, offsetIncorrect) == 166);
static_assert(offsetof(CTandrelCalibration, userCorrectionsSet) == 172);
static_assert(offsetof(CTandrelCalibration, stateReset) == 176);
static_assert(offsetof(CTandrelCalibration, deviceName) == 177);
static_assert(offsetof(CTandrelCalibration, currentOffset) == 308);
static_assert(sizeof(CTandrelCalibration) == 336);

static_assert(sizeof(FlagRecord) == 20);
static_assert(offsetof(FlagRecord, velocity) == 16);
static_assert(sizeof(AxisFlagTable) == 56);
static_assert(offsetof(AxisFlagTable, flags) == 8);
static_assert(offsetof(AxisFlagTable, gaps) == 32);

static_assert(offsetof(CTandrelAutoCalibration, axisTable) == 336);
static_assert(offsetof(CTandrelAutoCalibration, flagTable) == 504);
static_assert(offsetof(CTandrelAutoCalibration, flagState) == 512);
static_assert(offsetof(CTandrelAutoCalibration, risePosition) == 516);
static_assert(offsetof(CTandrelAutoCalibration, fallPosition) == 528);
static_assert(offsetof(CTandrelAutoCalibration, riseStep) == 540);
static_assert(offsetof(CTandrelAutoCalibration, fallStep) == 552);
static_assert(offsetof(CTandrelAutoCalibration, previousReading) == 564);
static_assert(offsetof(CTandrelAutoCalibration, stepCount) == 576);
static_assert(offsetof(CTandrelAutoCalibration, evaluationCount) == 580);
static_assert(offsetof(CTandrelAutoCalibration, calibrateOnce) == 584);
static_assert(offsetof(CTandrelAutoCalibration, calibrateOnceLimit) == 588);

static_assert(offsetof(CTandrelInkwellCalibration, inkwellPosition) == 332);
static_assert(offsetof(CTandrelInkwellCalibration, inkwellState) == 344);
static_assert(offsetof(CTandrelInkwellCalibration, tickCount) == 348);
static_assert(offsetof(CTandrelInkwellCalibration, changeCount) == 352);
#pragma GCC diagnostic pop
