#include "devices/thermal_estimate.h"

#include <algorithm>

#include "common/library_statics.h"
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
}

namespace {

// The file's estimate cooled to now; false when there is none to read.
bool StoredNow(const ThermalState& t, const StateFileFolder& folder, const char* deviceName,
               StoredTemperatures& stored) {
  return LoadTemperatureFile(t, TemperatureFilePath(folder, deviceName), TemperatureFileClockNow(), stored);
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
  if (StoredNow(t, folder, deviceName, stored)) {
    for (int i = 0; i < kMotors; ++i) {
      StoreRelaxed(t.copperTemp[i], std::max(LoadRelaxed(t.copperTemp[i]), stored.copper[i]));
      StoreRelaxed(t.ironTemp[i], std::max(LoadRelaxed(t.ironTemp[i]), stored.iron[i]));
    }
  }
  TakeMeasuredTemperatures(t, kMotors);
}

bool SaveTemperatureFile(ThermalState& t, ThermalEstimateTime& time, const StateFileFolder& folder,
                         const char* deviceName) {
  CoolEstimateToNow(t, time);
  if (Estimates(t)) {
    TakeMeasuredTemperatures(t, kMotors);
    StoredTemperatures stored;
    if (StoredNow(t, folder, deviceName, stored)) {
      bool hotter = false;
      for (int i = 0; i < kMotors; ++i) {
        const double copper = LoadRelaxed(t.copperTemp[i]);
        const double iron = LoadRelaxed(t.ironTemp[i]);
        hotter = hotter || !(copper <= stored.copper[i]) || !(iron <= stored.iron[i]);
        StoreRelaxed(t.copperTemp[i], std::max(copper, stored.copper[i]));
        StoreRelaxed(t.ironTemp[i], std::max(iron, stored.iron[i]));
      }
      // The file already says as much as this program knows (cooled to now, which the next
      // reader computes from its time as well).
      if (!hotter) return true;
    }
  }
  return WriteTemperatureFile(&t, folder, deviceName, TemperatureFileClockNow());
}
