#include "devices/thermal_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

#include "common/library_statics.h"
#include "common/log_file.h"
#include "common/no_throw.h"
#include "common/number_tokens.h"
#include "connections/haptic_connection.h"
#include "devaccess/config_directory.h"
#include "devaccess/tandrel_device.h"
#include "devices/thermal_model.h"
#include "iolib/log.h"
#include "platform/paths.h"
#include "platform/small_file.h"
#include "platform/text.h"

namespace {

constexpr int kMotors = 6;
constexpr size_t kMaxFileBytes = 4096;  // a valid file has well under 200
// No motor is colder than absolute zero, and no winding lasts to a red heat: a value outside
// these is no estimate, whatever wrote it.
constexpr double kAbsoluteZero = -273.15;
constexpr double kHottestMotor = 1000.0;

bool PossibleTemperature(double celsius) {
  return std::isfinite(celsius) && celsius >= kAbsoluteZero && celsius <= kHottestMotor;
}

// What the file keeps of an estimate: a temperature a motor can have, and for an estimate that
// is no number at all the motor at its limit.
double StoredTemperature(const ThermalState& t, int motor, double celsius) {
  if (std::isnan(celsius)) {
    const double limit = LoadRelaxed(t.maxTemperature[motor]);
    return PossibleTemperature(limit) ? limit : kHottestMotor;
  }
  return std::clamp(celsius, kAbsoluteZero, kHottestMotor);
}

void AppendFixed2(std::string& out, double value) {
  char text[32];  // the stored values are within -273.15..1000
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  out.append(text, result.ptr);
}

// "%.2f %.2f %.2f\n" of motors first..first+2.
void AppendLine(std::string& out, const ThermalState& t, const double* values, int first) {
  for (int i = 0; i < 3; ++i) {
    if (i > 0) out += ' ';
    AppendFixed2(out, StoredTemperature(t, first + i, LoadRelaxed(values[first + i])));
  }
  out += '\n';
}

std::string_view NextLine(std::string_view& text) {
  const size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

enum class LineRead { kValues, kMissing, kImpossible };

// Three temperatures of one line; otherwise (the caller then takes ambient for all three) the
// line lacks them or holds a value no motor can have.
LineRead ParseTriple(std::string_view line, double values[3]) {
  double parsed[3];
  for (double& value : parsed) {
    const std::string_view token = number_tokens::NextToken(line);
    if (token.empty() || !platform::ParseDouble(token, value)) return LineRead::kMissing;
    if (!PossibleTemperature(value)) return LineRead::kImpossible;
  }
  std::copy(parsed, parsed + 3, values);
  return LineRead::kValues;
}

}  // namespace

std::string TemperatureFilePath(const char* deviceName) {
  return TemperatureFilePath(StateFileFolder{}, deviceName);
}

std::string TemperatureFilePath(const StateFileFolder& folder, const char* deviceName) {
  if (deviceName == nullptr || deviceName[0] == '\0') return {};
  return folder.File(std::string("TANDReL Temperature (") + deviceName + ")").value_or(std::string());
}

int64_t TemperatureFileClockNow() { return LibraryClock().WallClockSeconds(); }

void CoolMotor(const ThermalState& t, int i, double seconds, double& copper, double& iron) {
  const double ta = t.ambient;
  const double tc0 = copper;
  const double tf0 = iron;
  const double k1 = t.coolC[i] * (ta + tc0 - 2.0 * tf0);
  const double k2 = t.coolB[i] * (ta - tc0);
  const double k3 = (tc0 - ta) + t.coolA[i] * (k1 + k2);
  const double e1 = std::exp(-t.fastDecay[i] * seconds);
  const double e2 = std::exp(-t.slowDecay[i] * seconds);
  const double tc = ta + k3 * e1 - t.coolA[i] * (k1 + k2) * e2;
  const double tf = tc + t.copperIronResistance[i] * t.copperHeat * t.copperMass[i] *
                             (-k3 * t.coolD[i] * e1 + (k1 + k2) * t.coolE[i] * e2);
  copper = std::max(ta, std::min(tc0, tc));
  iron = std::max(ta, std::min(tf0, tf));
}

namespace {

bool LoadUnguarded(const ThermalState& t, const std::string& path, int64_t nowSeconds,
                   StoredTemperatures& stored, std::string* bytes) {
  // A folder, FIFO or device at the path counts as no file and is never waited on.
  const platform::SmallFile file =
      path.empty() ? platform::SmallFile{} : platform::ReadSmallFile(path, kMaxFileBytes);
  if (!file.text) {
    WriteToLogFile("Read Temperature File failed %s\n", path.c_str());
    return false;
  }

  if (bytes != nullptr) *bytes = *file.text;
  std::string_view text(*file.text);
  double* const lines[4] = {stored.copper, stored.iron, stored.copper + 3, stored.iron + 3};
  bool impossible = false;
  for (double* values : lines) {
    const LineRead line = ParseTriple(NextLine(text), values);
    if (line != LineRead::kValues) std::fill(values, values + 3, t.ambient);
    impossible = impossible || line == LineRead::kImpossible;
  }
  if (impossible)
    WriteToLogFile("Read Temperature File: a temperature no motor can have in %s\n", path.c_str());
  // The estimate never goes below ambient: a colder value would hold the cut-off back.
  for (int i = 0; i < kMotors; ++i) {
    stored.copper[i] = std::max(stored.copper[i], t.ambient);
    stored.iron[i] = std::max(stored.iron[i], t.ambient);
  }
  int64_t saved = nowSeconds;
  std::string_view timeLine = NextLine(text);
  if (!number_tokens::ParseInt64(number_tokens::NextToken(timeLine), saved)) {
    saved = nowSeconds;  // no time: no cooling
  }
  // A time after now (a clock that went backwards) or before 1970 is not one this library
  // wrote: it counts as no time, so an estimate is never cooled on a time it cannot believe.
  // Within 0..now the difference cannot overflow.
  if (saved < 0 || saved > nowSeconds) saved = nowSeconds;
  const int64_t elapsed = nowSeconds - saved;
  if (elapsed > 0) {
    for (int i = 0; i < kMotors; ++i)
      CoolMotor(t, i, static_cast<double>(elapsed), stored.copper[i], stored.iron[i]);
  }
  return true;
}

}  // namespace

// The reads and writes run on the servo thread too (a motor found too warm): nothing may leave
// them. Without memory for a read there is no file to take; a write is then not made.
bool LoadTemperatureFile(const ThermalState& t, const std::string& path, int64_t nowSeconds,
                         StoredTemperatures& stored, std::string* bytes) {
  bool threw = true;
  const bool read = NoThrow(false, [&] {
    const bool loaded = LoadUnguarded(t, path, nowSeconds, stored, bytes);
    threw = false;
    return loaded;
  });
  if (threw) WriteToLogFile("Read Temperature File failed: no memory\n");
  return read;
}

void ReadTemperatureFile(ThermalState* thermal, const char* deviceName) {
  ReadTemperatureFile(thermal, StateFileFolder{}, deviceName, TemperatureFileClockNow());
}

void ReadTemperatureFile(ThermalState* thermal, const char* deviceName, int64_t nowSeconds) {
  ReadTemperatureFile(thermal, StateFileFolder{}, deviceName, nowSeconds);
}

void ReadTemperatureFile(ThermalState* thermal, const StateFileFolder& folder, const char* deviceName,
                         int64_t nowSeconds) {
  ThermalState& t = *thermal;
  if (t.updateType != 0 && t.updateType != 1) {
    // An unknown model cannot be trusted: assume every motor at its limit so forces stay off.
    WriteToLogFile("Read Temperature File failed: unknown model update type %d\n",
                   static_cast<int>(t.updateType));
    for (int i = 0; i < kMotors; ++i) {
      StoreRelaxed(t.copperTemp[i], LoadRelaxed(t.maxTemperature[i]));
      StoreRelaxed(t.ironTemp[i], LoadRelaxed(t.maxTemperature[i]));
    }
    return;
  }
  StoredTemperatures stored;
  const std::string path = NoThrow(std::string(), [&] { return TemperatureFilePath(folder, deviceName); });
  if (LoadTemperatureFile(t, path, nowSeconds, stored)) {
    for (int i = 0; i < kMotors; ++i) {
      // The application may be reading the estimate meanwhile: each value is stored whole.
      StoreRelaxed(t.copperTemp[i], stored.copper[i]);
      StoreRelaxed(t.ironTemp[i], stored.iron[i]);
    }
  }
  TakeMeasuredTemperatures(t, kMotors);
}

bool WriteTemperatureFile(const ThermalState* thermal, const char* deviceName) {
  return WriteTemperatureFile(thermal, StateFileFolder{}, deviceName, TemperatureFileClockNow());
}

bool WriteTemperatureFile(const ThermalState* thermal, const char* deviceName, int64_t nowSeconds) {
  return WriteTemperatureFile(thermal, StateFileFolder{}, deviceName, nowSeconds);
}

namespace {

bool WriteUnguarded(const ThermalState* thermal, const StateFileFolder& folder, const char* deviceName,
                    int64_t nowSeconds, std::string* written) {
  ThermalState t = *thermal;
  const double* copper = t.copperTemp;
  const double* iron = t.ironTemp;
  if (t.updateType == 1) {
    TakeMeasuredTemperatures(t, kMotors);
  } else if (t.updateType != 0) {
    WriteToLogFile("Write Temperature File failed: unknown model update type %d\n",
                   static_cast<int>(t.updateType));
    copper = t.maxTemperature;
    iron = t.maxTemperature;
  }

  std::string contents;
  contents.reserve(160);
  AppendLine(contents, t, copper, 0);
  AppendLine(contents, t, iron, 0);
  AppendLine(contents, t, copper, 3);
  AppendLine(contents, t, iron, 3);
  char time[24];
  const auto end = std::to_chars(time, time + sizeof time, nowSeconds).ptr;
  contents.append(time, end);
  contents += '\n';

  const std::string path = TemperatureFilePath(folder, deviceName);
  if (path.empty()) {
    WriteToLogFile("Write Temperature File failed %s\n", path.c_str());
    return false;
  }
  if (!platform::ReplaceFile(path, contents)) {
    const std::string why = RefusalText(errno);
    WriteToLogFile("Write Temperature File failed %s: %s\n", path.c_str(), why.c_str());
    return false;
  }
  if (written != nullptr) *written = std::move(contents);
  return true;
}

}  // namespace

bool WriteTemperatureFile(const ThermalState* thermal, const StateFileFolder& folder, const char* deviceName,
                          int64_t nowSeconds, std::string* written) {
  bool threw = true;
  const bool done = NoThrow(false, [&] {
    const bool replaced = WriteUnguarded(thermal, folder, deviceName, nowSeconds, written);
    threw = false;
    return replaced;
  });
  if (threw) WriteToLogFile("Write Temperature File failed: no memory\n");
  return done;
}
