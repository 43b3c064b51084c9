#include "devices/thermal_estimate.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/library_statics.h"
#include "common/no_throw.h"
#include "connections/haptic_connection.h"
#include "devices/thermal_file.h"
#include "devices/thermal_model.h"

namespace {

constexpr int kMotors = 6;

// Only the model's own estimate is cooled and compared: an unknown update type stands at the
// motors' limits, which is what the file reader and writer keep for it too.
bool Estimates(const ThermalState& t) { return t.updateType == 0 || t.updateType == 1; }

}  // namespace

void CoolEstimateToNow(ThermalState& t, ThermalEstimateTime& time) {
  const int64_t now = LibraryClock().BootTimeMicroseconds();
  const int64_t elapsed = time.set ? now - time.bootMicroseconds : 0;
  time.set = true;
  time.bootMicroseconds = now;
  if (elapsed <= 0 || !Estimates(t)) return;
  const double seconds = static_cast<double>(elapsed) / 1e6;
  for (int i = 0; i < kMotors; ++i) {
    double copper = LoadRelaxed(t.copperTemp[i]);
    double iron = LoadRelaxed(t.ironTemp[i]);
    CoolMotor(t, i, seconds, copper, iron);
    StoreRelaxed(t.copperTemp[i], copper);
    StoreRelaxed(t.ironTemp[i], iron);
  }
}

void MarkEstimateCurrent(ThermalEstimateTime& time) {
  time.set = true;
  time.bootMicroseconds = LibraryClock().BootTimeMicroseconds();
  time.modelStepped = true;
}

namespace {

// What the file holds.
enum class FileNow {
  kNone,   // no file to read
  kSeen,   // the bytes this program last read or wrote
  kOther,  // another program's estimate (or this program's from an earlier opening)
};

// The file's estimate cooled to now, and whether it is news to this program.
FileNow StoredNow(const ThermalState& t, const ThermalEstimateTime& time, const StateFileFolder& folder,
                  const char* deviceName, StoredTemperatures& stored, std::string& bytes) {
  // Without memory for the path there is no file to read (the servo thread gets here too).
  const std::string path = NoThrow(std::string(), [&] { return TemperatureFilePath(folder, deviceName); });
  if (!LoadTemperatureFile(t, path, TemperatureFileClockNow(), stored, &bytes)) return FileNow::kNone;
  return bytes == time.fileSeen ? FileNow::kSeen : FileNow::kOther;
}

// Raises each motor to the file's values.
void Raise(ThermalState& t, const StoredTemperatures& stored) {
  for (int i = 0; i < kMotors; ++i) {
    StoreRelaxed(t.copperTemp[i], std::max(LoadRelaxed(t.copperTemp[i]), stored.copper[i]));
    StoreRelaxed(t.ironTemp[i], std::max(LoadRelaxed(t.ironTemp[i]), stored.iron[i]));
  }
}

}  // namespace

void TakeTemperatureFile(ThermalState& t, ThermalEstimateTime& time, const StateFileFolder& folder,
                         const char* deviceName) {
  CoolEstimateToNow(t, time);
  if (!Estimates(t)) {
    ReadTemperatureFile(&t, folder, deviceName, TemperatureFileClockNow());  // assumes every motor hot
    return;
  }
  StoredTemperatures stored;
  std::string bytes;
  if (StoredNow(t, time, folder, deviceName, stored, bytes) == FileNow::kOther) {
    Raise(t, stored);
    time.fileSeen = std::move(bytes);
  }
  TakeMeasuredTemperatures(t, kMotors);
}

bool SaveTemperatureFile(ThermalState& t, ThermalEstimateTime& time, const StateFileFolder& folder,
                         const char* deviceName) {
  CoolEstimateToNow(t, time);
  if (Estimates(t)) {
    TakeMeasuredTemperatures(t, kMotors);
    StoredTemperatures stored;
    std::string bytes;
    const FileNow file = StoredNow(t, time, folder, deviceName, stored, bytes);
    if (file == FileNow::kSeen && !time.modelStepped) return true;  // nothing this program added
    if (file == FileNow::kOther) {
      bool hotter = false;
      for (int i = 0; i < kMotors; ++i) {
        hotter = hotter || !(LoadRelaxed(t.copperTemp[i]) <= stored.copper[i]) ||
                 !(LoadRelaxed(t.ironTemp[i]) <= stored.iron[i]);
      }
      Raise(t, stored);
      time.fileSeen = std::move(bytes);
      // The other program's file already says as much as this program knows (cooled to now,
      // which the next reader computes from its time as well).
      if (!hotter) {
        time.modelStepped = false;
        return true;
      }
    }
  }
  std::string written;
  if (!WriteTemperatureFile(&t, folder, deviceName, TemperatureFileClockNow(), &written)) return false;
  time.fileSeen = std::move(written);
  time.modelStepped = false;
  return true;
}
