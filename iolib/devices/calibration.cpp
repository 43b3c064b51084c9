// The calibration offset store and its file.
#include "devices/calibration.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/log_file.h"
#include "common/no_throw.h"
#include "common/number_tokens.h"
#include "connections/haptic_connection.h"
#include "devaccess/config_directory.h"
#include "devaccess/tandrel_device.h"
#include "devices/calibration_state.h"
#include "devices/tandrel_3dof_device.h"
#include "iolib/log.h"
#include "iolib/result_codes.h"
#include "platform/paths.h"
#include "platform/small_file.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace {

// Keeps six encoder offsets, each with the speed at which it was measured, and carries them
// between memory and a small text file. Loading turns the file's angles into counts through the
// device and remembers the result as the saved state. Measured candidates then replace offsets,
// either by speed in the merge or outright in UpdateOffsets, and a write converts the offsets back
// to angles and combines them with what the file holds by then. The pair userCorrectionsSet
// nonzero and stateReset zero means a user's corrections are in force, and most ways of replacing
// offsets stop on it.
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kRadiansToDegrees = 57.29577951308232;
// Candidates further than this from the stored offset mean the stored one no longer matches.
constexpr int32_t kOffsetTolerance = 224;
constexpr size_t kMaxFileBytes = 8192;  // a valid file has well under 400
constexpr size_t kMaxNameToken = 255;

// Shared by every calibration in the process and never cleared once UpdateOffsets sets it. From
// then on user corrections no longer end UpdateOffsets early.
std::atomic<bool> inkwellOverrideUsed{false};

// Empty when there is no configuration directory, or for a name holding a path separator
// (the name only ever names a file inside that directory).
std::string CalibrationFileOf(const CTandrel3DOFDevice* device, const char* name) {
  // A null name is treated as an empty one. A refused path comes back as an empty string, which
  // callers must test before they open anything.
  return CalibrationFilePath(StateFolderOf(device), name ? name : "").value_or(std::string());
}

// Works in 64 bits so that the difference of two 32-bit offsets, or the negation of INT32_MIN,
// cannot overflow.
int64_t Magnitude(int64_t value) { return value < 0 ? -value : value; }

// The 13 values of a calibration file, read as "%255s %lf \n" six times and "%255s %ld \n"
// seven times; the names are read and not compared.
struct CalibrationFileValues {
  // Degrees, as in the file; LoadCalibration converts them to radians.
  double angle[6];
  int32_t velocity[6];
  int32_t userCorrectionsSet;
};

// Takes the next token off the text. An empty token means the text has run out, and one over 255
// characters fails the whole parse.
bool ReadName(std::string_view& text) {
  const std::string_view name = number_tokens::NextToken(text);
  return !name.empty() && name.size() <= kMaxNameToken;
}

// Stops at the first missing or malformed token, so the values may be half filled and count only
// when the result is true. Text after the thirteenth pair is not looked at.
bool ParseCalibrationFile(std::string_view text, CalibrationFileValues& values) {
  for (double& angle : values.angle) {
    if (!ReadName(text) || !number_tokens::ParseFiniteDouble(number_tokens::NextToken(text), angle)) {
      return false;
    }
  }
  for (int i = 0; i < 7; ++i) {
    // The first six integers are the velocities and the seventh is the corrections flag.
    int32_t& value = i < 6 ? values.velocity[i] : values.userCorrectionsSet;
    if (!ReadName(text) || !number_tokens::ParseInt32(number_tokens::NextToken(text), value)) {
      return false;
    }
  }
  return true;
}

// Puts a space before the newline as well, so a velocity of 12 on the first axis becomes
// "Velocity1 12 " and a line end.
void AppendLine(std::string& out, const char* name, std::string_view value) {
  out += name;
  out += ' ';
  out += value;
  out += " \n";
}

// The file's text, rows in the order they are written.
std::string FileText(const double degrees[6], const int32_t velocity[6], int32_t userCorrectionsSet) {
  std::string contents;
  contents.reserve(400);
  char label[32];
  for (int i = 0; i < 6; ++i) {
    // Labels count from 1 while the arrays count from 0: Angle1 holds degrees[0].
    std::snprintf(label, sizeof label, "Angle%d", i + 1);
    AppendLine(contents, label, platform::FormatFixed6(degrees[i]));
  }
  for (int i = 0; i < 6; ++i) {
    std::snprintf(label, sizeof label, "Velocity%d", i + 1);
    AppendLine(contents, label, std::to_string(velocity[i]));
  }
  AppendLine(contents, "UserCorrectionsSet", std::to_string(userCorrectionsSet));
  return contents;
}

}  // namespace

namespace calibration_state {

// Counts the merges of the automatic calibration that took at least one offset, over all arms in
// the process. WriteAutoOffsets compares it with its limit.
std::atomic<int32_t> updatingWrites{0};

unsigned LogThreadId() { return static_cast<unsigned>(platform::CurrentThreadId()); }

}  // namespace calibration_state

using calibration_state::LogThreadId;

// Starts with zero offsets and no user corrections. No file is read here; that waits for a call to
// LoadCalibration.
CTandrelCalibration::CTandrelCalibration(CTandrel3DOFDevice* owner)
    : device(owner),
      angle{},
      velocity{},
      newOffset{},
      newVelocity{},
      indexEncoder{},
      offsetFound{},
      offsetIncorrect{},
      userCorrectionsSet(0),
      stateReset(1),
      deviceName{},
      currentOffset{} {
  ResetCalibration();
}

CTandrelCalibration::~CTandrelCalibration() = default;

int32_t CTandrelCalibration::UpdatingWriteCount() {
  return calibration_state::updatingWrites.load(std::memory_order_relaxed);
}

bool CTandrelCalibration::InkwellOverrideUsed() {
  return inkwellOverrideUsed.load(std::memory_order_relaxed);
}

// Reads the offsets for the named arm. Without a configuration directory it returns early, keeping
// the present values and leaving the saved state as it was.
void CTandrelCalibration::LoadCalibration(const char* name) {
  const size_t length = name ? std::strlen(name) : 0;
  // A name that does not fit with its terminator is stored as empty rather than cut short, and
  // UpdateOffsets then writes no file. The load itself still uses the full name.
  if (length < sizeof deviceName) {
    std::memcpy(deviceName, name ? name : "", length + 1);
  } else {
    deviceName[0] = '\0';
  }

  if (!StateFolderOf(device).HasDirectory()) return;
  const std::string path = CalibrationFileOf(device, name);
  // A folder, FIFO or device at the path counts as no file and is never waited on.
  const platform::SmallFile file =
      path.empty() ? platform::SmallFile{} : platform::ReadSmallFile(path, kMaxFileBytes);
  // With no file the zero offsets become the saved state, so a later kIfChanged write creates a
  // file only once something has really changed.
  if (!file.text) {
    for (int i = 0; i < 6; ++i) {
      StoreRelaxed(currentOffset[i], 0);
      StoreRelaxed(velocity[i], kNoCalibrationVelocity);
    }
    StoreRelaxed(stateReset, uint8_t{1});
    RememberSaved();
    return;
  }

  CalibrationFileValues values{};
  if (ParseCalibrationFile(*file.text, values)) {
    for (int i = 0; i < 3; ++i) {
      // One nonzero angle, or one velocity below kNoCalibrationVelocity, among the first three
      // axes is enough to count the file as a real calibration. Otherwise stateReset keeps its
      // earlier value.
      if (values.angle[i] != 0.0 || values.velocity[i] < kNoCalibrationVelocity) {
        StoreRelaxed(stateReset, uint8_t{0});
      }
    }
    for (int i = 0; i < 6; ++i) {
      StoreRelaxed(angle[i], values.angle[i] * kDegreesToRadians);
      StoreRelaxed(velocity[i], values.velocity[i]);
    }
    StoreRelaxed(userCorrectionsSet, values.userCorrectionsSet);
    int32_t counts[6] = {};
    int32_t signedCounts[6] = {};
    // Offsets are kept in signed encoder counts, so the radians first become counts and then take
    // the encoder signs. WriteCalibrationFile goes the other way.
    device->CalculateEncoders(angle, counts);
    device->ApplyEncoderSigns(counts, signedCounts);
    for (int i = 0; i < 6; ++i) StoreRelaxed(currentOffset[i], signedCounts[i]);
  } else {
    // A file that does not parse gives zero offsets on all six axes; nothing from the part already
    // read is used.
    for (int i = 0; i < 6; ++i) {
      StoreRelaxed(angle[i], 0.0);
      StoreRelaxed(currentOffset[i], 0);
      StoreRelaxed(velocity[i], kNoCalibrationVelocity);
    }
  }

  // While the state still counts as reset, the three arm axes and the corrections flag are
  // cleared. Axes 3 to 5 keep what the file gave them.
  if (stateReset != 0) {
    for (int i = 0; i < 3; ++i) {
      StoreRelaxed(currentOffset[i], 0);
      StoreRelaxed(velocity[i], kNoCalibrationVelocity);
    }
    StoreRelaxed(userCorrectionsSet, 0);
  }
  // Also remembered after a failed parse, so a kIfChanged write leaves an unreadable file alone
  // until an offset, a velocity or the corrections flag changes.
  RememberSaved();
}

// Copies the values in use into the device's record, against which WriteCalibrationFile detects
// changes. It leaves writeFailed alone.
void CTandrelCalibration::RememberSaved() {
  if (device == nullptr) return;
  CalibrationAsSaved& saved = device->stateFiles.calibration;
  saved.known = true;
  for (int i = 0; i < 6; ++i) {
    saved.offset[i] = currentOffset[i];
    saved.velocity[i] = velocity[i];
  }
  saved.userCorrectionsSet = userCorrectionsSet;
}

void CTandrelCalibration::LogOffsets() const {
  WriteToLogFile("Current encoder offsets:    %6d %6d %6d %6d %6d %6d\n", currentOffset[0], currentOffset[1],
                 currentOffset[2], currentOffset[3], currentOffset[4], currentOffset[5]);
  WriteToLogFile("Calculated encoder offsets: %6d %6d %6d %6d %6d %6d\n", newOffset[0], newOffset[1],
                 newOffset[2], newOffset[3], newOffset[4], newOffset[5]);
}

// Takes a candidate only when it was measured at a lower speed than the stored offset; equal
// speeds keep the stored one. The result has bit i set for each axis i taken, so axes 0 and 2 give
// 5.
int CTandrelCalibration::MergeCandidates() {
  int mask = 0;
  for (int i = 0; i < 6; ++i) {
    if (offsetFound[i] == 0) continue;
    // A stored offset too far from the candidate loses its claim to precision. With 1000 stored at
    // speed 5, a candidate of 1200 at speed 40 is ignored, since 200 is within 224. A candidate of
    // 1300 resets the stored velocity, so it wins if its speed is below kNoCalibrationVelocity.
    if (Magnitude(int64_t{currentOffset[i]} - newOffset[i]) > kOffsetTolerance) {
      StoreRelaxed(velocity[i], kNoCalibrationVelocity);
    }
    if (Magnitude(newVelocity[i]) < Magnitude(velocity[i])) {
      StoreRelaxed(currentOffset[i], newOffset[i]);
      StoreRelaxed(velocity[i], newVelocity[i]);
      mask |= 1 << i;
    }
  }
  return mask;
}

// Writes the offsets in use, merged with the file as it stands on disk. True also means that there
// was nothing to write; a failure is noted in writeFailed as well.
bool CTandrelCalibration::WriteCalibrationFile(const char* name, WriteWhen when) {
  CalibrationAsSaved unknown;
  CalibrationAsSaved& saved = device != nullptr ? device->stateFiles.calibration : unknown;
  // The destructors write the file too: nothing may leave here; without memory it is not written.
  // 1 written (or nothing to write), 0 not written, -1 no memory.
  const int done = NoThrow(-1, [&]() -> int {
    // Tracked for each axis because it later decides whose line goes into the file. When no saved
    // state is known, all axes count as changed.
    bool changed[6];
    bool anyChanged = !saved.known || userCorrectionsSet != saved.userCorrectionsSet;
    for (int i = 0; i < 6; ++i) {
      changed[i] = !saved.known || currentOffset[i] != saved.offset[i] || velocity[i] != saved.velocity[i];
      anyChanged = anyChanged || changed[i];
    }
    if (when == WriteWhen::kIfChanged && !anyChanged) return 1;

    const std::string path = CalibrationFileOf(device, name);
    if (path.empty()) {
      saved.writeFailed = true;
      return 0;
    }
    int32_t counts[6] = {};
    double radians[6] = {};
    // Undoes the steps of the load: the signs are applied to the offsets first, then the counts
    // become joint angles, then degrees.
    device->ApplyEncoderSigns(currentOffset, counts);
    device->CalculateJointAngles(counts, radians, false);
    double degrees[6];
    int32_t velocities[6];
    for (int i = 0; i < 6; ++i) {
      degrees[i] = kRadiansToDegrees * radians[i];
      velocities[i] = velocity[i];
    }
    int32_t corrections = userCorrectionsSet;

    // The file as it is now: another program on the arm may have calibrated it since this one
    // read it. Its lines stay for the axes this program did not change, and a user's corrections
    // there win over offsets this program found by itself.
    const platform::SmallFile file = platform::ReadSmallFile(path, kMaxFileBytes);
    CalibrationFileValues now{};
    const bool hasNow = file.text && ParseCalibrationFile(*file.text, now);
    if (hasNow) {
      const bool theirCorrections = userCorrectionsSet == 0 && now.userCorrectionsSet != 0;
      for (int i = 0; i < 6; ++i) {
        // Suppose axes 1 and 4 changed here, this program has no user corrections and the file
        // does. Axis 1 then keeps the file's line, axis 4 gets the new values, and the other axes
        // keep the file's lines because they did not change.
        if (changed[i] && !(theirCorrections && i < 3)) continue;
        degrees[i] = now.angle[i];
        velocities[i] = now.velocity[i];
      }
      // A program without corrections of its own carries the file's flag over, so its write does
      // not cancel another program's corrections.
      if (userCorrectionsSet == 0) corrections = now.userCorrectionsSet;
    }
    const std::string contents = FileText(degrees, velocities, corrections);
    // The file is committed to disk before it replaces the old one; one that says it already is left.
    if (!(file.text && *file.text == contents) && !platform::ReplaceFile(path, contents, 0644, true)) {
      // The error text is taken before the log call, which could change errno.
      const std::string why = RefusalText(errno);
      WriteToLogFile("Write Calibration File failed %s: %s\n", path.c_str(), why.c_str());
      saved.writeFailed = true;
      return 0;
    }
    // Cleared only once the file holds the values. If user corrections are set, this is the step
    // that puts them in force against later merges.
    StoreRelaxed(stateReset, uint8_t{0});
    // Remembers the values in memory, not the lines kept from the file, so the next comparison
    // finds only changes made after this write.
    RememberSaved();
    return 1;
  });
  if (done < 0) {
    WriteToLogFile("Write Calibration File failed: no memory\n");
    saved.writeFailed = true;
  }
  return done > 0;
}

int CTandrelCalibration::WriteEncoderOffsets(const char* name) {
  return WriteOffsets(name, WriteWhen::kAlways);
}

// Merges the candidates and writes the file. It returns 0 both when user corrections are in force
// and when the write fails, so the result alone does not tell the two apart.
int CTandrelCalibration::WriteOffsets(const char* name, WriteWhen when) {
  if (userCorrectionsSet != 0 && stateReset == 0) return 0;
  LogOffsets();
  const int mask = MergeCandidates();
  if (mask != 0) {
    WriteToLogFile("TID(%X, %d) CTandrelCalibration::WriteEncoderOffsets updated offsets %d\n", LogThreadId(),
                   0, mask);
  }
  return WriteCalibrationFile(name, when) ? 1 : 0;
}

// Keeps the sign of each word, so 0xFFFF is stored as -1. UpdateOffsets subtracts these from the
// image words.
void CTandrelCalibration::SetIndexEncoders(const int16_t words[6]) {
  for (int i = 0; i < 6; ++i) StoreRelaxed(indexEncoder[i], static_cast<int32_t>(words[i]));
}

// Reports the first three axes only: their found bits together make 0x07 and their incorrect bits
// 0x70, and a full set adds its summary bit. With user corrections in force it reports all found
// and nothing incorrect, whatever the flags say.
int CTandrelCalibration::GetCalibrationStatus(int& bits) {
  bits = 0;
  if (stateReset == 0 && userCorrectionsSet != 0) {
    bits = kCalibrationAllFound;
    return 1;
  }
  int found = 0;
  int incorrect = 0;
  for (int i = 0; i < 3; ++i) {
    if (offsetFound[i] != 0) found |= kCalibrationFound0 << i;
    if (offsetIncorrect[i] != 0) incorrect |= kCalibrationIncorrect0 << i;
  }
  if (found == 0x07) found |= kCalibrationAllFound;
  if (incorrect == 0x70) incorrect |= kCalibrationAllIncorrect;
  bits = found | incorrect;
  return 1;
}

// Reorders the image into axis order: axes 0, 1 and 2 are counts 2, 0 and 1. When there is no
// connection or no device data yet, it returns false and leaves the words untouched.
bool CTandrelCalibration::ReadImageWords(int32_t words[6]) const {
  CIOConnection* connection = device ? device->GetIOConnection() : nullptr;
  if (connection == nullptr || !connection->HasDeviceData()) return false;
  const InputImage image = LoadImage(connection->image);
  words[0] = image.counts[2];
  words[1] = image.counts[0];
  words[2] = image.counts[1];
  words[3] = image.counts[3];
  words[4] = image.counts[4];
  words[5] = image.counts[5];
  return true;
}

// Puts the candidates marked incorrect into use without comparing speeds, then writes the file.
int CTandrelCalibration::UpdateOffsets() {
  WriteToLogFile("\nUpdating the offsets with new values\n");
  int32_t words[6];
  const _TANDREL_DEVICE_DATA* data = device ? device->data : nullptr;
  if (data != nullptr && data->modelType == kModelCorvo && data->inkwellOverride != 0 &&
      ReadImageWords(words)) {
    // The image already has the offsets subtracted, so they are added back.
    for (int i = 0; i < 5; ++i) {
      // With an image word of 500, an index value of 480 and an offset of 100 in use, the new
      // offset is 500 - 480 + 100 = 120, and the axis is marked incorrect because 100 differs from
      // 120.
      const int32_t offset =
          static_cast<int32_t>(static_cast<uint16_t>(words[i])) - indexEncoder[i] + currentOffset[i];
      StoreRelaxed(newOffset[i], offset);
      // Speed 0 cannot be beaten in the merge's strict comparison, so only a candidate beyond the
      // tolerance can displace this offset.
      StoreRelaxed(newVelocity[i], 0);
      StoreRelaxed(offsetFound[i], uint8_t{1});
      StoreRelaxed(offsetIncorrect[i], static_cast<uint8_t>(currentOffset[i] != offset));
    }
    inkwellOverrideUsed.store(true, std::memory_order_relaxed);
  }
  if (stateReset == 0 && userCorrectionsSet != 0 && !InkwellOverrideUsed()) return 1;

  for (int i = 0; i < 6; ++i) {
    // An axis that was found but lies within tolerance keeps its offset here; the merge during the
    // write may still refine it.
    if (offsetFound[i] == 0 || offsetIncorrect[i] == 0) continue;
    WriteToLogFile("Axis %d | Current Offset = %6d | New Offset = %6d\n", i, currentOffset[i], newOffset[i]);
    StoreRelaxed(currentOffset[i], newOffset[i]);
    StoreRelaxed(velocity[i], newVelocity[i]);
    StoreRelaxed(offsetIncorrect[i], uint8_t{0});
  }
  if (deviceName[0] == '\0') return 1;
  // Cleared first so that the test below sees only this write. The return value of
  // WriteEncoderOffsets would not do, as it is 0 for a skipped write too.
  if (device != nullptr) device->stateFiles.calibration.writeFailed = false;
  WriteEncoderOffsets(deviceName);
  // Offsets the file did not take hold for this session only: the caller must not call them saved.
  return device != nullptr && device->stateFiles.calibration.writeFailed ? kTandrelNotFound : 1;
}

// Forgets the candidates and the measured speeds but keeps the offsets in use, the angles and the
// corrections flag. Setting stateReset takes user corrections out of force until the next
// successful write.
void CTandrelCalibration::ResetCalibration() {
  WriteToLogFile("TID(%X, %d) CTandrelCalibration::ResetCalibration: Resetting calibration state\n",
                 LogThreadId(), 0);
  for (int i = 0; i < 6; ++i) {
    StoreRelaxed(newOffset[i], 0);
    StoreRelaxed(velocity[i], kNoCalibrationVelocity);
    StoreRelaxed(newVelocity[i], kNoCalibrationVelocity);
    StoreRelaxed(offsetFound[i], uint8_t{0});
    StoreRelaxed(offsetIncorrect[i], uint8_t{0});
  }
  StoreRelaxed(stateReset, uint8_t{1});
}

CTandrelCalibration* CTandrelCalibration::GetCalibrationData() { return this; }

// True while one of the first three axes is marked incorrect and has no candidate yet. The marks
// are set before the step, so a step that measures an axis can replace its mark in the same call.
[[gnu::hot]] bool CTandrelCalibration::IsCalibrationNeeded(bool step) {
  for (int i = 0; i < 3; ++i) {
    if (velocity[i] == kNoCalibrationVelocity) StoreRelaxed(offsetIncorrect[i], uint8_t{1});
  }
  if (step) CalibrationStep();
  for (int i = 0; i < 3; ++i) {
    if (offsetIncorrect[i] != 0 && offsetFound[i] == 0) return true;
  }
  return false;
}

// Does nothing for this class; CTandrelAutoCalibration supplies the flag tracking.
[[gnu::hot]] void CTandrelCalibration::CalibrationStep() {}

void CTandrelCalibration::ClearCalibrationTables() {}

// Corrects the arm axes by the given degrees and saves the result: 1 when written, 0 when not, or
// a refusal code with nothing changed. The device must be set, as it is used without a test.
int CTandrelCalibration::SetAngleOffsets(const double degrees[3]) {
  int32_t counts[6] = {};
  double current[6] = {};
  device->ApplyEncoderSigns(currentOffset, counts);
  device->CalculateJointAngles(counts, current, false);
  double corrected[6];
  // Starts from the offsets in use, so corrections add up: an axis at 10 degrees corrected by 2
  // goes to 8, and the same call again takes it to 6.
  for (int i = 0; i < 3; ++i) corrected[i] = current[i] - degrees[i] * kDegreesToRadians;
  // The gimbal angles follow the offsets in use (an inkwell update may have moved them since
  // the file was read), so correcting the arm axes never moves a gimbal offset.
  for (int i = 3; i < 6; ++i) corrected[i] = current[i];

  int32_t encoders[6] = {};
  int32_t offsets[6] = {};
  // An angle that gives no count (not finite, or beyond what a count holds) is refused before
  // anything changes: the saved corrections stay as they were.
  const int counted = device->CalculateEncoders(corrected, encoders);
  if (counted != kTandrelOK) return counted;
  for (const int32_t count : encoders) {
    if (count == INT32_MIN || count == INT32_MAX) return kTandrelLimitExceeded;
  }
  for (int i = 0; i < 6; ++i) StoreRelaxed(angle[i], corrected[i]);
  device->ApplyEncoderSigns(encoders, offsets);
  WriteToLogFile("Call CTandrelCalibration::SetAngleOffsets()\n");
  for (int i = 0; i < 6; ++i) {
    StoreRelaxed(currentOffset[i], offsets[i]);
    WriteToLogFile("Set Angle Offsets - Original:%i, Current:%i\n", offsets[i], offsets[i]);
  }
  // Set before the write, which clears it only on success, so corrections that did not reach the
  // file do not block later merges.
  StoreRelaxed(stateReset, uint8_t{1});
  // Must be set before the write as well: with the flag at 0, corrections already in the file
  // would win over these on the arm axes.
  StoreRelaxed(userCorrectionsSet, 1);
  return WriteCalibrationFile(device->name) ? 1 : 0;
}

int CalibrationSetAngleOffsets(CTandrelCalibration& calibration, const double degrees[3]) {
  const int result = calibration.SetAngleOffsets(degrees);
  // Negative codes pass through unchanged, so a refused angle stays distinct from a file that was
  // not written.
  if (result < 0) return result;
  return result == 0 ? kTandrelNotFound : kTandrelOK;
}

// This class uses no flag table, so the image is ignored.
void CTandrelCalibration::SelectFlagTable(const InputImage&) {}
