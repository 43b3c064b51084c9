#pragma once
// Encoder calibration of the arms with relative encoders: per axis the offset that turns a raw
// encoder word into counts from the arm's reference pose, the best offset found so far with the
// crossing speed it was taken at, and the per-device calibration file that carries it to the
// next start of the device.
//
//   CTandrelCalibration          the offset store, the file, status bits, user angle corrections
//   CTandrelAutoCalibration      Tabla: offsets from the optical flags the arm crosses
//   CTandrelInkwellCalibration   Corvo, Ulmar: offsets with the stylus seated in the inkwell
//
// The test application reads these objects from its GUI thread while the servo thread updates
// them, building against this same definition: the field order below is an interface, and
// every field the servo thread changes is stored whole (StoreRelaxed), so a reader may combine
// two ticks but never sees a torn value. Flag records live in fixed storage inside the object;
// "freeing" one clears its pointer, so a reader never follows a pointer to freed memory.
#include <climits>
#include <cstddef>
#include <cstdint>

#include "connections/haptic_connection.h"
#include "iolib/export.h"

class CTandrel3DOFDevice;

inline constexpr int32_t kNoCalibrationVelocity = INT_MAX;   // "no offset" / "no candidate"

// Bits of GetCalibrationStatus.
inline constexpr int kCalibrationFound0 = 0x01;        // a candidate for axis 0 (1, 2: 0x02, 0x04)
inline constexpr int kCalibrationAllFound = 0x08;      // also: user corrections in force (alone)
inline constexpr int kCalibrationIncorrect0 = 0x10;    // axis 0 waits for an offset (1, 2: 0x20, 0x40)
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
  /* 2 */ virtual int WriteEncoderOffsets(const char* name);
  /* 3 */ virtual void SetIndexEncoders(const int16_t words[6]);
  /* 4 */ virtual int GetCalibrationStatus(int& bits);   // 1
  // Applies the waiting candidates and writes the file; 1.
  /* 5 */ virtual int UpdateOffsets();
  // Forgets candidates and velocities (currentOffset stays).
  /* 6 */ virtual void ResetCalibration();
  /* 7 */ virtual CTandrelCalibration* GetCalibrationData();
  // True while some axis 0..2 needs an offset and has no candidate; runs the step when asked.
  /* 8 */ virtual bool IsCalibrationNeeded(bool step);
  /* 9 */ virtual void CalibrationStep();
  /* 10 */ virtual void ClearCalibrationTables();
  // User angle corrections (degrees) of axes 0..2; 1, or 0 when the file cannot be written.
  /* 11 */ virtual int SetAngleOffsets(const double degrees[3]);
  /* 12 */ virtual void SelectFlagTable(const InputImage& image);

  // The process-wide state shared by every calibration object of the process.
  static int32_t UpdatingWriteCount();      // updating writes of the automatic calibration
  static bool InkwellOverrideUsed();        // an inkwell override took offsets (stays set)

  CTandrel3DOFDevice* device;     // the owner, not owned
  double angle[6];                // file angles, radians once loaded
  int32_t velocity[6];            // crossing speed of the current offset; INT_MAX none
  int32_t newOffset[6];           // latest candidates
  int32_t newVelocity[6];         // their crossing speeds (INT_MAX none, 0 inkwell)
  int32_t indexEncoder[6];        // reference readings of the inkwell method
  uint8_t offsetFound[6];         // a candidate exists
  uint8_t offsetIncorrect[6];     // the candidate differs from the offset and waits
  int32_t userCorrectionsSet;     // 1 after user angle corrections, as stored in the file
  uint8_t stateReset;             // 1 until offsets were loaded from or written to the file
  char deviceName[128];           // configuration name; empty when it did not fit
  int32_t currentOffset[6];       // in use: raw word - offset = calibrated word

 protected:
  // Merge step of WriteEncoderOffsets: returns the mask of axes whose offset changed.
  int MergeCandidates();
  // Writes the file from currentOffset (angles through the device's kinematics) and velocity;
  // stateReset becomes 0 once it is written. False when nothing was written.
  bool WriteCalibrationFile(const char* name);
  // The six raw words of the device's input image in axis order; false without a connection.
  bool ReadImageWords(int32_t words[6]) const;
  void LogOffsets() const;
};

// One flag or gap interval seen by the automatic calibration.
struct FlagRecord {
  int32_t start;      // lower encoder reading
  int32_t stop;       // upper encoder reading
  int32_t width;      // stop - start
  int32_t middle;     // (start + stop) / 2
  int32_t velocity;   // sum of the encoder steps of the two edge ticks (signed crossing speed)
};

struct AxisFlagTable {
  int32_t flagCount;
  int32_t gapCount;
  FlagRecord* flags[3];   // flag rows 0..2 of the reference table; null: not seen
  FlagRecord* gaps[3];    // gap rows 3, 4; gaps[2] is never filled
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
// Table A for hardware revisions below 9, table B from 9 on.
extern const FlagReferenceTable kFlagTableA;
extern const FlagReferenceTable kFlagTableB;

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
  int32_t risePosition[3];   // INT_MAX none
  int32_t fallPosition[3];
  int32_t riseStep[3];       // 0 none
  int32_t fallStep[3];
  int32_t previousReading[3];
  int32_t stepCount;         // edge-tracker calls, three per tick
  int32_t evaluationCount;   // ticks since the tables were cleared
  int32_t calibrateOnce;     // KVX_CALIBRATION_ONCE given and above 0
  int32_t calibrateOnceLimit;

 private:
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
  uint8_t inkwellState;      // debounced input (0: stylus seated)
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
