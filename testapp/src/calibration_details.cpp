/*
 * Copies calibration and input-image fields out of shared library objects, then formats and judges
 * the copies. The two readers come first; the listing, the home-sensor test and the width check
 * work on their results, so one reading can serve all three. HardwareStatusText does the same for
 * a copied input image. Flag and gap widths go through one inclusive limit test, so the listing
 * and the report agree on what is valid. DeleteCalibrationFile stands apart and works on the file
 * system.
 */
#include "src/calibration_details.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "devaccess/config_directory.h"
#include "platform/text.h"
#include "src/home_flags.h"

namespace testapp {
namespace {

constexpr char kAxisLetter[kCalibrationAxes] = {'X', 'Y', 'Z'};
// The speed byte's overspeed bit of each axis.
constexpr uint8_t kOverspeedBit[kCalibrationAxes] = {0x40, 0x10, 0x20};
// Image word of each arm axis (the connection's channel order).
constexpr int kAxisWord[kCalibrationAxes] = {2, 0, 1};
// Calibration status bits of an axis still waiting for its offset.
constexpr int kWaitingBits = 0xF0;
// The status byte's bit of the watchdog jumper.
constexpr uint8_t kStatusWatchdogJumper = 0x80;

// printf-style append onto a string of any length, in the C locale: the window program runs
// under the desktop's locale, whose decimal comma would change the texts.
__attribute__((format(printf, 2, 3))) void Appendf(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up args, so the writing pass needs its own copy, taken beforehand.
  va_list again;
  va_copy(again, args);
  const int length = platform::FormatCLocaleV(nullptr, 0, format, args);
  va_end(args);
  // A failed or empty format leaves the string as it was.
  if (length > 0) {
    const size_t start = out.size();
    // Room for the terminating zero is added for the write and cut off again afterwards. For
    // "%d\t" with 12 the length is 3: the string grows by 4, then shrinks by 1.
    out.resize(start + static_cast<size_t>(length) + 1);
    platform::FormatCLocaleV(out.data() + start, static_cast<size_t>(length) + 1, format, again);
    out.resize(start + static_cast<size_t>(length));
  }
  va_end(again);
}

__attribute__((format(printf, 3, 4))) void SetLine(char* line, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  platform::FormatCLocaleV(line, size, format, args);
  va_end(args);
}

// The pointer is loaded once, so the null test and the field reads concern the same record even if
// the slot changes meanwhile. An empty slot comes back as not present with zeroed fields.
FlagSlot ReadSlot(FlagRecord* const& pointer) {
  FlagSlot slot;
  const FlagRecord* record = LoadRelaxed(pointer);
  if (record == nullptr) return slot;
  slot.present = true;
  slot.record.start = LoadRelaxed(record->start);
  slot.record.stop = LoadRelaxed(record->stop);
  slot.record.width = LoadRelaxed(record->width);
  slot.record.middle = LoadRelaxed(record->middle);
  slot.record.velocity = LoadRelaxed(record->velocity);
  return slot;
}

// Both ends belong to the range: limits 10 and 20 accept 10 and 20 and refuse 9 and 21.
bool WithinLimits(int32_t width, const int32_t (&limit)[2]) { return limit[0] <= width && width <= limit[1]; }

void AppendSlot(std::string& out, const char* kind, int number, const FlagSlot& slot,
                const int32_t (&limit)[2]) {
  const FlagRecord& r = slot.record;
  Appendf(out, "    %s %d: start %d, stop %d, width %d, mid. %d, vel. %d (%s)\r\n", kind, number, r.start,
          r.stop, r.width, r.middle, r.velocity, WithinLimits(r.width, limit) ? "valid" : "invalid");
}

// One report line and its verdict: the slot judged against its limits. The bullet is the
// middle dot, carried as its UTF-8 bytes into the report.
bool JudgeSlot(bool gap, int slotNumber, const FlagSlot& slot, const int32_t (&limit)[2], char* line,
               size_t size) {
  // A missing slot fails the check and still gets a line, so the report shows which one was
  // absent. Slot numbers are printed as passed, counting from 0, unlike the details listing, which
  // counts from 1.
  if (!slot.present) {
    if (gap) {
      SetLine(line, size, "    \xC2\xB7     Gap %d not detected               ", slotNumber);
    } else {
      SetLine(line, size, "    \xC2\xB7     Flag %d not detected               ", slotNumber);
    }
    return false;
  }
  if (gap) {
    // The measured width stands between its lower and upper limit, each in a column of at least
    // six characters.
    SetLine(line, size, "    \xC2\xB7     Gap %d%6d%6d%6d                       ", slotNumber, limit[0],
            slot.record.width, limit[1]);
  } else {
    SetLine(line, size, "    \xC2\xB7     Flag %d%6d%6d%6d                      ", slotNumber, limit[0],
            slot.record.width, limit[1]);
  }
  return WithinLimits(slot.record.width, limit);
}

}  // namespace

CalibrationReading ReadCalibration(const CTandrelCalibration& calibration) {
  CalibrationReading reading;
  for (int a = 0; a < kCalibrationAxes; ++a) {
    reading.currentOffset[a] = LoadRelaxed(calibration.currentOffset[a]);
    reading.newOffset[a] = LoadRelaxed(calibration.newOffset[a]);
    reading.offsetIncorrect[a] = LoadRelaxed(calibration.offsetIncorrect[a]);
  }
  return reading;
}

CalibrationReading ReadCalibration(const CTandrelAutoCalibration& calibration) {
  // The cast selects the base overload; without it this function would call itself for ever.
  CalibrationReading reading = ReadCalibration(static_cast<const CTandrelCalibration&>(calibration));
  for (int a = 0; a < kCalibrationAxes; ++a) {
    const AxisFlagTable& table = calibration.axisTable[a];
    AxisFlagReading& axis = reading.axis[a];
    axis.flagCount = LoadRelaxed(table.flagCount);
    axis.gapCount = LoadRelaxed(table.gapCount);
    // All three slots are read whatever the counts say. Later code goes by each slot's own
    // presence, so a count and the slots listed under it may differ.
    for (int i = 0; i < 3; ++i) {
      axis.flags[i] = ReadSlot(table.flags[i]);
      axis.gaps[i] = ReadSlot(table.gaps[i]);
    }
  }
  return reading;
}

InputImage ReadInputImage(const CIOConnection& connection) {
  const InputImage& shared = connection.image;
  InputImage image{};
  for (int i = 0; i < 6; ++i) image.counts[i] = LoadRelaxed(shared.counts[i]);
  image.counter = LoadRelaxed(shared.counter);
  image.status = LoadRelaxed(shared.status);
  image.inputs = LoadRelaxed(shared.inputs);
  image.speedRevision = LoadRelaxed(shared.speedRevision);
  return image;
}

std::string CalibrationDetailsText(float ticks, int status, const CalibrationReading& reading,
                                   const CalibrationLimits& limits) {
  std::string text;
  // 50 ticks make one second, so 125 ticks print as 2.50.
  Appendf(text, "Counter:\t\t%0.2f seconds\r\n", static_cast<double>(ticks / 50.0f));
  text += "Known calibration:\t";
  for (int32_t offset : reading.currentOffset) Appendf(text, "%d\t", offset);
  text += "\r\nNew calibration:\t\t";
  for (int32_t offset : reading.newOffset) Appendf(text, "%d\t", offset);
  text += "\r\nIncorrect offsets:\t";
  // Only the value 1 reads as Yes; any other value prints No.
  for (uint8_t incorrect : reading.offsetIncorrect) Appendf(text, "%s\t", incorrect == 1 ? "Yes" : "No");
  text += "\r\n";
  // The mask keeps a negative status to two digits: -1 prints as 0xFF.
  Appendf(text, "Calibration status:\t0x%02X\r\n\r\n", static_cast<unsigned>(status & 0xFF));

  for (int a = 0; a < kCalibrationAxes; ++a) {
    const AxisFlagReading& axis = reading.axis[a];
    Appendf(text, "%c axis\r\n", kAxisLetter[a]);
    Appendf(text, "Found %d flag(s)\r\n", axis.flagCount);
    for (int i = 0; i < 3; ++i) {
      if (axis.flags[i].present) AppendSlot(text, "Flag", i + 1, axis.flags[i], limits.width[a][i]);
    }
    // Z has no gap section, and so no blank line after its flags either.
    if (a < 2) {
      Appendf(text, "Found %d gap(s)\r\n", axis.gapCount);
      // A third gap slot is never a row of the reference table: it is not listed.
      for (int k = 0; k < 2; ++k) {
        if (axis.gaps[k].present) {
          // Gap limits share the axis's width table with the flag limits, in rows starting at
          // kGap1.
          AppendSlot(text, "Gap", k + 1, axis.gaps[k], limits.width[a][CalibrationLimits::kGap1 + k]);
        }
      }
      text += "\r\n";
    }
  }
  return text;
}

std::string HardwareStatusText(const InputImage& image) {
  std::string text;
  const uint8_t status = image.status;
  const uint8_t speed = image.speedRevision;
  for (int a = 0; a < kCalibrationAxes; ++a) {
    Appendf(text, "%c axis home sensor: %s %i\r\n", kAxisLetter[a], (status & kHomeFlagBit[a]) ? "ON" : "OFF",
            static_cast<int>(static_cast<uint16_t>(image.counts[kAxisWord[a]])));
  }
  text += "\r\n";
  Appendf(text, "Timer counter: 0x%02X (%d)\r\n", static_cast<unsigned>(image.counter),
          static_cast<int>(image.counter));
  Appendf(text, "Misc. in byte: 0x%02X\r\n", static_cast<unsigned>(status));
  // The upper four bits include the three overspeed bits. A speed byte of 0x53 prints 0x50 here,
  // then ERR for X (0x40) and Y (0x10) and OK for Z (0x20).
  Appendf(text, "Speed errors: 0x%02X\r\n", static_cast<unsigned>(speed & 0xF0));
  for (int a = 0; a < kCalibrationAxes; ++a) {
    Appendf(text, "      %c axis overspeed: %s\r\n", kAxisLetter[a],
            (speed & kOverspeedBit[a]) ? "ERR" : "OK");
  }
  Appendf(text, "      Overcurrent: %s\r\n", (status & kStatusOverCurrent) ? "ERR" : "OK");
  Appendf(text, "Watchdog jumper: %s\r\n", (status & kStatusWatchdogJumper) ? "In place" : "Not in place");
  Appendf(text, "Watchdog: %s\r\n", (status & kStatusWatchdogGood) ? "OK" : "ERR");
  text += "\r\n";
  Appendf(text, "Hardware revision: 0x%02X\r\n", static_cast<unsigned>(speed & kRevisionMask));
  return text;
}

HomeSensorResult CheckHomeSensors(const CalibrationReading& reading, int hardwareRev, bool statusRead,
                                  int status) {
  HomeSensorResult result;
  const AxisFlagReading* axis = reading.axis;
  if (IsFlagAndGapRevision(hardwareRev)) {
    // The counts must match exactly, so an extra flag or gap fails the axis just as a missing one
    // does.
    result.found[0] = axis[0].flagCount == 3 && axis[0].gapCount == 2;
    result.found[1] = axis[1].flagCount == 3 && axis[1].gapCount == 2;
    result.found[2] = axis[2].flagCount == 1;
  } else {
    for (int a = 0; a < kCalibrationAxes; ++a) result.found[a] = axis[a].flagCount >= 1;
  }
  // The found flags are returned even when the whole is not complete. A status of 0x10 still
  // blocks completion, while 0x0F does not, because the low four bits are ignored. A status that
  // could not be read blocks it whatever its value.
  result.complete =
      result.found[0] && result.found[1] && result.found[2] && statusRead && (status & kWaitingBits) == 0;
  return result;
}

void CheckFlagGapWidths(const CalibrationReading& reading, int hardwareRev, const CalibrationLimits& limits,
                        CalibrationWidthResults& results) {
  // This size is passed for the gap lines and the other-revision lines too, so those buffers must
  // be at least as long as a flag line.
  constexpr size_t kLine = sizeof results.flagLines[0];
  if (IsFlagAndGapRevision(hardwareRev)) {
    // These indexes run on across the axes while the slot number restarts on each. Flags of X fill
    // 0 to 2, of Y 3 to 5 and of Z 6; gaps of X fill 0 and 1, of Y 2 and 3.
    int flag = 0;
    int gap = 0;
    for (int a = 0; a < kCalibrationAxes; ++a) {
      const int flags = a < 2 ? 3 : 1;
      for (int i = 0; i < flags; ++i, ++flag) {
        results.flagPass[flag] =
            JudgeSlot(false, i, reading.axis[a].flags[i], limits.width[a][i], results.flagLines[flag], kLine);
      }
      // Z has one flag and no gaps to judge.
      if (a == 2) continue;
      for (int k = 0; k < 2; ++k, ++gap) {
        results.gapPass[gap] =
            JudgeSlot(true, k, reading.axis[a].gaps[k], limits.width[a][CalibrationLimits::kGap1 + k],
                      results.gapLines[gap], kLine);
      }
    }
    return;
  }
  // Table B arms carry one flag per axis: the middle row on X and Y, the first on Z.
  constexpr int kJudgedSlot[kCalibrationAxes] = {1, 1, 0};
  for (int a = 0; a < kCalibrationAxes; ++a) {
    // The same index picks the flag, its limits and the number printed, so X and Y lines say Flag
    // 1 and the Z line says Flag 0.
    const int slot = kJudgedSlot[a];
    results.otherRevFlagPass[a] = JudgeSlot(false, slot, reading.axis[a].flags[slot], limits.width[a][slot],
                                            results.otherRevFlagLines[a], kLine);
  }
}

std::string DeleteCalibrationFile(const std::string& configName) {
  const std::string fileName = CalibrationFileName(configName);
  const std::optional<std::string> path = CalibrationFilePath(configName);
  if (!path) return "Could not delete calibration file :" + fileName;
  // With an error code passed in, file system failures end in a message instead of an exception.
  std::error_code error;
  // The name itself is looked at, not what a link there points to.
  if (std::filesystem::symlink_status(*path, error).type() == std::filesystem::file_type::not_found) {
    return "Calibration file does not exist for this Tandrel.";
  }
  // remove returns false without an error if the file vanished after the check above, and that
  // case gets the failure message. A symbolic link is removed itself and its target stays.
  if (std::filesystem::remove(*path, error) && !error) return "Successfully deleted file :" + fileName;
  return "Could not delete calibration file :" + fileName;
}

}  // namespace testapp
