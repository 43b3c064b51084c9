// Automatic calibration (Tabla): offsets from the optical flags and the gaps between them that
// each of the first three axes crosses while the arm is moved freely.
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "connections/haptic_connection.h"
#include "devices/calibration.h"
#include "devices/calibration_state.h"
#include "devices/tandrel_3dof_device.h"
#include "iolib/log.h"
#include "platform/environment.h"
#include "platform/text.h"

// Finds encoder offsets from the flag sensors of the first three axes while the arm moves. Each
// tick, CalibrationStep reads the uncorrected image, selects the reference table for the hardware
// revision and passes each axis to TrackEdges, which turns a pair of edges into a record when its
// width matches a table row. Evaluate then takes the slowest record of each axis and derives a
// candidate offset from its middle. Candidates go into the base class's fields, and the base class
// merges them and writes the file.
const FlagReferenceTable kFlagTableA = {{
    {{950, 1350, -5439}, {1425, 1750, 0}, {1850, 2250, 5439}, {3925, 4275, -2828}, {3450, 3850, 2611}},
    {{950, 1250, -10334}, {1325, 1600, -6268}, {1675, 2000, -2202}, {2625, 2950, -8385}, {2250, 2580, -4320}},
    {{800, 1400, 1295}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
}};

// Each axis has a single usable row here. A row of zeros matches no width because both bounds are
// exclusive, so gaps yield no records with this table.
const FlagReferenceTable kFlagTableB = {{
    {{0, 0, 0}, {950, 1750, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {900, 1700, -6268}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {{400, 1200, 1295}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
}};

namespace {

// Rows 0 to 2 of a table describe flags and rows 3 and 4 gaps, so gap slot k belongs to row 3 + k.
constexpr int kFirstGapRow = 3;
constexpr int kRows = 5;
constexpr int32_t kNoPosition = INT_MAX;
// The merge in calibration.cpp uses the same limit, so an axis marked incorrect here is one whose
// stored velocity the merge gives up. Keep the two equal.
constexpr int32_t kOffsetTolerance = 224;
// The tables are evaluated every tick at first, then every thousandth tick.
constexpr int32_t kEveryTickEvaluations = 5000;
constexpr int32_t kEvaluationPeriod = 1000;
constexpr int kRevisionTableB = 9;

int64_t Magnitude(int64_t value) { return value < 0 ? -value : value; }

// A step of zero has no direction and matches nothing, not even another zero.
bool SameDirection(int32_t a, int32_t b) { return (a < 0 && b < 0) || (a > 0 && b > 0); }

// The interval between two edges, with the speed of both edge ticks.
FlagRecord MakeRecord(int32_t positionA, int32_t positionB, int32_t stepA, int32_t stepB) {
  FlagRecord record;
  record.start = positionA < positionB ? positionA : positionB;
  record.stop = positionA < positionB ? positionB : positionA;
  record.width = record.stop - record.start;
  record.middle = static_cast<int32_t>((int64_t{record.start} + record.stop) / 2);
  record.velocity = stepA + stepB;
  return record;
}

bool InsideWindow(const FlagReferenceRow& row, int32_t width) {
  return row.minWidth < width && width < row.maxWidth;
}

// The first row of [first, last] whose width window holds `width`, or -1.
int MatchRow(const FlagReferenceTable& table, int axis, int first, int last, int32_t width) {
  for (int row = first; row <= last; ++row) {
    if (InsideWindow(table.rows[axis][row], width)) return row;
  }
  return -1;
}

void StoreFields(FlagRecord& target, const FlagRecord& source) {
  StoreRelaxed(target.start, source.start);
  StoreRelaxed(target.stop, source.stop);
  StoreRelaxed(target.width, source.width);
  StoreRelaxed(target.middle, source.middle);
  StoreRelaxed(target.velocity, source.velocity);
}

// The edge-tracker call count stops short of overflowing (only its first three values matter).
int32_t NextCall(int32_t count) { return count < INT32_MAX ? count + 1 : count; }

// The tick count goes on past the every-tick phase, also after weeks of running.
int32_t NextEvaluation(int32_t count) { return count < INT32_MAX ? count + 1 : kEveryTickEvaluations; }

}  // namespace

CTandrelAutoCalibration::CTandrelAutoCalibration(CTandrel3DOFDevice* owner)
    : CTandrelCalibration(owner),
      axisTable{},
      flagTable(nullptr),
      flagState{},
      risePosition{kNoPosition, kNoPosition, kNoPosition},
      fallPosition{kNoPosition, kNoPosition, kNoPosition},
      riseStep{},
      fallStep{},
      previousReading{},
      stepCount(0),
      evaluationCount(0),
      calibrateOnce(0),
      calibrateOnceLimit(0),
      flagStore_{},
      gapStore_{} {
  // Has to follow the base constructor, whose reset sets the state that the load builds on.
  LoadCalibration(device ? device->name : nullptr);
  flagTable = nullptr;
  // A positive number limits how many counted merges the process makes before writes stop; zero or
  // a negative number sets no limit.
  if (const std::optional<std::string> once = platform::GetEnvironment("KVX_CALIBRATION_ONCE")) {
    calibrateOnceLimit = platform::ParseInt32(*once);
    calibrateOnce = calibrateOnceLimit > 0 ? 1 : 0;
  }
}

// Merges the last candidates on closing, and leaves the file untouched when nothing differs from
// the saved state.
CTandrelAutoCalibration::~CTandrelAutoCalibration() {
  WriteAutoOffsets(device ? device->name : nullptr, WriteWhen::kIfChanged);
  ClearCalibrationTables();
}

int CTandrelAutoCalibration::WriteEncoderOffsets(const char* name) {
  return WriteAutoOffsets(name, WriteWhen::kAlways);
}

// Works like the base class's WriteOffsets, with the limit on merges added.
int CTandrelAutoCalibration::WriteAutoOffsets(const char* name, WriteWhen when) {
  if (userCorrectionsSet != 0 && stateReset == 0) return 0;
  const int32_t writes = calibration_state::updatingWrites.load(std::memory_order_relaxed);
  WriteToLogFile("TID(%X, %d) CTandrelCalibration::WriteEncoderOffsets called %d\n",
                 calibration_state::LogThreadId(), 0, writes);
  // With a limit of 2 the calls go on while the count is 0 or 1; at 2 this returns before merging.
  // The count is shared by all arms and rises only when a merge takes an offset.
  if (calibrateOnce != 0 && writes >= calibrateOnceLimit) return 0;
  LogOffsets();
  const int mask = MergeCandidates();
  if (mask != 0) {
    WriteToLogFile("TID(%X, %d) CTandrelAutoCalibration::WriteEncoderOffsets updated offsets %d\n",
                   calibration_state::LogThreadId(), 0, mask);
    calibration_state::updatingWrites.fetch_add(1, std::memory_order_relaxed);
  }
  return WriteCalibrationFile(name, when) ? 1 : 0;
}

// This calibration works from the flags alone, so index words are ignored.
void CTandrelAutoCalibration::SetIndexEncoders(const int16_t*) {}

// Only drops the pointers: the records live in this object's own stores and need no freeing.
// Zeroing the counters makes the next three TrackEdges calls start afresh and brings back
// evaluation on every tick.
void CTandrelAutoCalibration::ClearCalibrationTables() {
  for (AxisFlagTable& table : axisTable) {
    for (FlagRecord*& record : table.flags) StoreRelaxed(record, static_cast<FlagRecord*>(nullptr));
    for (FlagRecord*& record : table.gaps) StoreRelaxed(record, static_cast<FlagRecord*>(nullptr));
    StoreRelaxed(table.flagCount, 0);
    StoreRelaxed(table.gapCount, 0);
  }
  StoreRelaxed(evaluationCount, 0);
  StoreRelaxed(stepCount, 0);
}

// Revision 8 selects table A and revision 9 table B.
void CTandrelAutoCalibration::SelectFlagTable(const InputImage& image) {
  const int revision = image.speedRevision & kRevisionMask;
  StoreRelaxed(flagTable, revision < kRevisionTableB ? &kFlagTableA : &kFlagTableB);
}

[[gnu::hot]] void CTandrelAutoCalibration::CalibrationStep() {
  CIOConnection* connection = device ? device->GetIOConnection() : nullptr;
  if (connection == nullptr) return;
  // Raw words: the step runs before the connection subtracts the offsets.
  const InputImage image = LoadImage(connection->image);
  // Has to come before the edges are tracked, since TrackEdges and Evaluate use flagTable without
  // testing it for null.
  SelectFlagTable(image);
  // Puts the counts in axis order, the same order as ReadImageWords.
  const int32_t readings[3] = {image.counts[2], image.counts[0], image.counts[1]};
  for (int axis = 0; axis < 3; ++axis) {
    TrackEdges(axis, readings[axis], (image.status & kFlagBit[axis]) != 0);
  }
  Evaluate();
  StoreRelaxed(evaluationCount, NextEvaluation(evaluationCount));
  // Has to follow Evaluate, which writes the same two fields.
  if (userCorrectionsSet != 0 && stateReset == 0) {
    // User corrections win over anything the flags say.
    for (int i = 0; i < 3; ++i) {
      StoreRelaxed(offsetFound[i], uint8_t{1});
      StoreRelaxed(offsetIncorrect[i], uint8_t{0});
    }
  }
}

void CTandrelAutoCalibration::TrackEdges(int axis, int32_t reading, bool flagOn) {
  // The counter is shared by the axes and rises once per call, not per tick. The first three calls
  // are therefore one for each axis, and each only records a starting state.
  const int32_t call = stepCount;
  StoreRelaxed(stepCount, NextCall(stepCount));
  if (call < 3) {
    StoreRelaxed(flagState[axis], static_cast<uint8_t>(flagOn));
    StoreRelaxed(previousReading[axis], reading);
    StoreRelaxed(risePosition[axis], kNoPosition);
    StoreRelaxed(fallPosition[axis], kNoPosition);
    StoreRelaxed(riseStep[axis], 0);
    StoreRelaxed(fallStep[axis], 0);
    StoreRelaxed(newVelocity[axis], kNoCalibrationVelocity);
    return;
  }

  // Counts moved since the last tick; its sign is the direction and its size the speed at an edge.
  const int32_t step = reading - previousReading[axis];
  if (flagOn && flagState[axis] == 0) {
    StoreRelaxed(flagState[axis], uint8_t{1});
    StoreRelaxed(risePosition[axis], reading);
    StoreRelaxed(riseStep[axis], step);
    // From the last fall to this rise the sensor saw a gap between two flags.
    if (fallPosition[axis] != kNoPosition && SameDirection(fallStep[axis], step) && axis < 2) {
      const FlagRecord gap = MakeRecord(fallPosition[axis], reading, fallStep[axis], step);
      const int row = MatchRow(*flagTable, axis, kFirstGapRow, kRows - 1, gap.width);
      if (row >= 0) StoreRecord(axis, true, row - kFirstGapRow, gap);
    }
    // An edge is paired only with the next opposite edge, so the old fall is dropped whether or
    // not it gave a record.
    StoreRelaxed(fallPosition[axis], kNoPosition);
    StoreRelaxed(fallStep[axis], 0);
  } else if (!flagOn && flagState[axis] != 0) {
    StoreRelaxed(flagState[axis], uint8_t{0});
    StoreRelaxed(fallPosition[axis], reading);
    StoreRelaxed(fallStep[axis], step);
    if (risePosition[axis] != kNoPosition && SameDirection(riseStep[axis], step)) {
      const FlagRecord flag = MakeRecord(risePosition[axis], reading, riseStep[axis], step);
      // The third axis has a single flag, in row 0.
      const int row = MatchRow(*flagTable, axis, 0, axis < 2 ? 2 : 0, flag.width);
      if (row >= 0) StoreRecord(axis, false, row, flag);
    }
    StoreRelaxed(risePosition[axis], kNoPosition);
    StoreRelaxed(riseStep[axis], 0);
  }
  StoreRelaxed(previousReading[axis], reading);
}

// Keeps one record per slot, the slowest crossing so far. The slot's pointer refers to storage
// inside this object, and the count rises only when the slot is first filled.
void CTandrelAutoCalibration::StoreRecord(int axis, bool gap, int slot, const FlagRecord& record) {
  AxisFlagTable& table = axisTable[axis];
  FlagRecord*& pointer = gap ? table.gaps[slot] : table.flags[slot];
  if (pointer == nullptr) {
    FlagRecord& storage = gap ? gapStore_[axis][slot] : flagStore_[axis][slot];
    StoreFields(storage, record);
    // Published after its fields, so a reader that sees the pointer sees this record.
    std::atomic_ref<FlagRecord*>(pointer).store(&storage, std::memory_order_release);
    int32_t& count = gap ? table.gapCount : table.flagCount;
    StoreRelaxed(count, count + 1);
  } else if (Magnitude(record.velocity) < Magnitude(pointer->velocity)) {
    // A slower crossing measures the edges more precisely.
    StoreFields(*pointer, record);
  }
}

void CTandrelAutoCalibration::Evaluate() {
  // Runs on counts 0 to 4999, then on 5000, 6000 and so on.
  if (!(evaluationCount < kEveryTickEvaluations || evaluationCount % kEvaluationPeriod == 0)) return;
  for (int axis = 0; axis < 3; ++axis) {
    const AxisFlagTable& table = axisTable[axis];
    const FlagRecord* best = nullptr;
    int bestRow = -1;
    auto consider = [&](const FlagRecord* record, int row) {
      // The comparison is strict, so on equal speeds the earlier row stays, and flags come before
      // gaps.
      if (record != nullptr && (best == nullptr || Magnitude(record->velocity) < Magnitude(best->velocity))) {
        best = record;
        bestRow = row;
      }
    };
    for (int r = 0; r < 3; ++r) consider(table.flags[r], r);
    for (int k = 0; k < kRows - kFirstGapRow; ++k) consider(table.gaps[k], kFirstGapRow + k);
    if (best == nullptr) {
      // Without a record the axis counts as not found; its last candidate values stay but are not
      // merged.
      StoreRelaxed(offsetFound[axis], uint8_t{0});
      continue;
    }
    const int32_t reference = flagTable->rows[axis][bestRow].reference;
    // The result wraps to a signed 16-bit count. A middle of 2300 in row 0 of table A, axis 0,
    // gives 2300 + 5439 = 7739, while 30000 would give 35439, which wraps to -30097.
    const int32_t offset = static_cast<int16_t>(static_cast<uint16_t>(best->middle - reference));
    StoreRelaxed(offsetFound[axis], uint8_t{1});
    StoreRelaxed(newOffset[axis], offset);
    StoreRelaxed(newVelocity[axis],
                 static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(best->velocity))));
    // An offset exactly 224 away still counts as correct.
    StoreRelaxed(offsetIncorrect[axis],
                 static_cast<uint8_t>(Magnitude(int64_t{currentOffset[axis]} - offset) > kOffsetTolerance));
  }
}
