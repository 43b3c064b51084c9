/*
 * Turns the text of a simulation file into device specifications, or into a list of error messages
 * that name file and line. The text is cut into lines, the lines into `[device]` sections of key
 * and value entries, and each section is checked as a whole once the next header or the end of the
 * text is reached. Errors are collected rather than stopping at the first, and a single one
 * empties the device list, so callers get either the complete set of devices or none. Numbering
 * and uniqueness span sections, so the parser's counters and maps outlive a single section. The
 * process-wide simulation is read once, from the path in an environment variable.
 */
#include "sim/simulation_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/ascii.h"
#include "sim/arm_model.h"

namespace sim {
namespace {

constexpr size_t kMaxFileBytes = 1 << 20;
constexpr size_t kMaxDescriptor = 254;

// One `key = value` line. Keys are folded when stored, values keep their case, so each key decides
// for itself whether case matters: `bus` folds its value, `hand` compares it exactly.
struct Entry {
  std::string key;  // lower case
  std::string value;
  int line;
};

struct Section {
  // Line of the `[device]` header; errors about missing keys and clashes between devices point
  // here, as they have no line of their own.
  int line = 0;
  std::vector<Entry> entries;
};

std::string Lower(std::string_view text) { return AsciiLower(text); }

// The result is a view into `text`, so it lives only as long as the caller's buffer. Text that is
// all white space gives an empty view.
std::string_view Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsAsciiSpace(text[begin])) ++begin;
  while (end > begin && IsAsciiSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// A ';' or '#' at the start of a line or after white space begins a comment.
std::string_view StripComment(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    // The white space test lets a value contain these characters: `a#b` stays whole, while `a #b`
    // becomes `a `. It also means that no value, not even a descriptor, can hold a space followed
    // by ';' or '#'.
    if ((line[i] == ';' || line[i] == '#') && (i == 0 || IsAsciiSpace(line[i - 1]))) {
      return line.substr(0, i);
    }
  }
  return line;
}

// Decimal digits, or 0x and hexadecimal digits; no sign. nullopt when malformed or above `max`.
std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max, bool allowHex = true) {
  int base = 10;
  // A bare `0x` is too short for this branch and fails below as decimal, because parsing stops at
  // the 'x'.
  if (allowHex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The end check refuses trailing characters such as `12ms`, which from_chars would otherwise
  // accept as 12. Values too big for 64 bits arrive here as an error, not as a wrapped number.
  if (error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// Uses from_chars so that the decimal point is '.' in every locale. It takes no leading '+', hence
// the removal first, and it does read `inf` and `nan`, hence the isfinite test.
std::optional<double> ParseNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Accepts a single DNS label, which is limited to 63 characters; a dot is refused, so a name with
// its domain appended fails.
bool ValidHostName(std::string_view host) {
  if (host.empty() || host.size() > 63) return false;
  for (char c : host) {
    if (!IsAsciiAlnum(c) && c != '-') return false;
  }
  return host.front() != '-' && host.back() != '-';
}

// Walks the parts between dots, each one to three decimal digits up to 255, and wants exactly
// four. A trailing dot, as in `1.2.3.4.`, leaves an empty last part and fails.
bool ValidIPv4(std::string_view text) {
  int parts = 0;
  while (true) {
    const size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 3 || !ParseUnsigned(part, 255, false)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// The identity texts of a network device travel in 32-byte fields of its pairing reply.
bool ValidIdentityText(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  // Space is refused along with control characters. Bytes above 0x7F fail whether char is signed
  // (they are negative) or unsigned.
  return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// Reads two digits per byte, first pair into the first byte: `1f` gives 31. All characters are
// checked beforehand, which is why the result of from_chars can be ignored in the loop.
std::optional<std::array<uint8_t, 16>> ParseKey(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  for (char c : text) {
    if (!IsAsciiHexDigit(c)) return std::nullopt;
  }
  std::array<uint8_t, 16> key{};
  for (size_t i = 0; i < key.size(); ++i) {
    std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, key[i], 16);
  }
  return key;
}

// Used only in messages; ModelTypeFromText decides what is accepted, so a new model has to be
// added here too.
std::string ModelTexts() { return "A, P, P6, CORVO, ULMAR, NULL or 2DOF"; }

// Builds the list for an error message with one decimal each: sizes 1, 1.5 and 3 give `1.0, 1.5 or
// 3.0`.
std::string SizesText(const std::vector<double>& sizes) {
  std::string text;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (i) text += i + 1 == sizes.size() ? " or " : ", ";
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, sizes[i], std::chars_format::fixed, 1);
    text.append(buffer, result.ptr);
  }
  return text;
}

// Serves one text: Run moves the errors and devices out, and the counters and maps are never
// reset. It keeps only a view of the file name, which must outlive it.
class Parser {
 public:
  explicit Parser(std::string_view fileName) : fileName_(fileName) {}

  SimulationFile Run(std::string_view text) {
    int lineNumber = 0;
    std::optional<Section> section;
    size_t position = 0;
    while (position < text.size()) {
      ++lineNumber;
      const size_t newline = text.find('\n', position);
      const size_t end = newline == std::string_view::npos ? text.size() : newline;
      std::string_view line = text.substr(position, end - position);
      // For a last line without a newline this steps past the end of the text, which ends the
      // loop.
      position = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      line = Trim(StripComment(line));
      if (line.empty()) continue;
      if (line.front() == '[') {
        // A new header closes the section before it, even when the header itself turns out to be
        // bad. After a bad header no section is open, so the keys below it are each reported as
        // standing outside one.
        if (section) Finish(*section);
        section.reset();
        if (line.back() != ']') {
          Error(lineNumber, "a section header must end with ']'");
        } else if (Lower(Trim(line.substr(1, line.size() - 2))) != "device") {
          Error(lineNumber, "unknown section '" + std::string(line) + "' (only [device] is known)");
        } else {
          section = Section{lineNumber, {}};
        }
        continue;
      }
      const size_t equals = line.find('=');
      if (equals == std::string_view::npos) {
        Error(lineNumber, "expected 'key = value', found '" + std::string(line) + "'");
        continue;
      }
      const std::string key = Lower(Trim(line.substr(0, equals)));
      const std::string value(Trim(line.substr(equals + 1)));
      if (!section) {
        Error(lineNumber, "'" + key + "' stands outside a [device] section");
      } else if (key.empty()) {
        Error(lineNumber, "a key is missing before '='");
      } else if (value.empty()) {
        Error(lineNumber, "key '" + key + "' has no value");
      } else {
        section->entries.push_back({key, value, lineNumber});
      }
    }
    // No header follows the last section, so it is finished here.
    if (section) Finish(*section);

    SimulationFile result;
    result.errors = std::move(errors_);
    // All or nothing: one error anywhere in the text leaves the device list empty.
    if (result.errors.empty()) result.devices = std::move(devices_);
    return result;
  }

 private:
  void Error(int line, const std::string& what) {
    errors_.push_back(std::string(fileName_) + ":" + std::to_string(line) + ": " + what);
  }

  // Checks one section and adds its device. Bus and model are settled before the other keys,
  // whatever their order in the file, because those keys are judged against them. Only a section
  // without errors of its own gets a position and is compared with earlier devices.
  void Finish(const Section& section) {
    const size_t errorsBefore = errors_.size();
    std::map<std::string, const Entry*> byKey;
    for (const Entry& entry : section.entries) {
      // The first entry wins; the repeated one is reported and its value is not looked at.
      if (byKey.count(entry.key)) {
        Error(entry.line, "key '" + entry.key + "' given twice in one [device] section (first on line " +
                              std::to_string(byKey[entry.key]->line) + ")");
        continue;
      }
      byKey[entry.key] = &entry;
    }

    DeviceSpec spec;
    spec.line = section.line;
    bool busKnown = false;
    if (auto it = byKey.find("bus"); it == byKey.end()) {
      Error(section.line, "required key 'bus' is missing (1394, epp or lan)");
    } else {
      const std::string bus = Lower(it->second->value);
      if (bus == "1394") {
        spec.bus = BusKind::k1394;
        busKnown = true;
      } else if (bus == "epp") {
        spec.bus = BusKind::kEpp;
        busKnown = true;
      } else if (bus == "lan") {
        spec.bus = BusKind::kLan;
        busKnown = true;
      } else {
        Error(it->second->line, "bad bus '" + it->second->value + "' (1394, epp or lan)");
      }
    }
    const ArmModel* model = nullptr;
    if (auto it = byKey.find("model"); it == byKey.end()) {
      Error(section.line, "required key 'model' is missing (" + ModelTexts() + ")");
    } else if (auto type = ModelTypeFromText(it->second->value); !type) {
      Error(it->second->line, "unknown model '" + it->second->value + "' (" + ModelTexts() + ")");
    } else {
      spec.modelType = *type;
      spec.modelText = it->second->value;
      model = FindArmModel(*type);
    }

    // The map runs in alphabetical order of the keys, so the errors of a section may not follow
    // its line order.
    for (const auto& [key, entry] : byKey) {
      if (key == "bus" || key == "model") continue;
      ParseKeyValue(spec, model, busKnown, *entry);
    }

    if (busKnown && spec.bus == BusKind::kEpp && !byKey.count("port")) {
      Error(section.line, "required key 'port' is missing for bus = epp (0..3)");
    }
    if (busKnown && spec.bus == BusKind::kLan) {
      if (!byKey.count("host")) Error(section.line, "required key 'host' is missing for bus = lan");
      if (!byKey.count("address")) {
        Error(section.line, "required key 'address' is missing for bus = lan");
      }
    }
    // Leaving before the position is taken and the maps are filled keeps a broken section from
    // causing follow-up clashes with later devices.
    if (errors_.size() != errorsBefore || !busKnown || !model) return;

    if (model->workspace != 0.0 && !spec.workspace) spec.workspace = model->workspace;
    // Positions count from 0 separately for each bus, in file order.
    spec.position = nextPosition_[static_cast<int>(spec.bus)]++;
    if (spec.bus == BusKind::k1394) {
      // The default follows the position, and devices with a serial of their own take up positions
      // too: the third 1394 device gets the first default plus 2. A default can therefore meet a
      // serial written out elsewhere, so the check below covers both.
      if (!byKey.count("serial")) spec.serial = kFirstDefaultSerial + static_cast<uint32_t>(spec.position);
      if (!byKey.count("descriptor")) spec.descriptor = model->descriptor;
      if (auto [it, fresh] = serials_.emplace(spec.serial, spec.line); !fresh) {
        Error(spec.line, "serial " + std::to_string(spec.serial) +
                             " is already the serial of the device on line " + std::to_string(it->second));
      }
    } else if (spec.bus == BusKind::kEpp) {
      if (auto [it, fresh] = ports_.emplace(spec.port, spec.line); !fresh) {
        Error(spec.line, "port " + std::to_string(spec.port) + " is already taken by the device on line " +
                             std::to_string(it->second));
      }
    } else {
      // Host names are compared without regard to case, as in DNS: `Arm1` and `arm1` clash.
      if (auto [it, fresh] = hosts_.emplace(Lower(spec.host), spec.line); !fresh) {
        Error(spec.line, "host '" + spec.host + "' is already the host of the device on line " +
                             std::to_string(it->second));
      }
    }
    devices_.push_back(spec);
  }

  // Checks one entry and stores it in `spec`; a failure adds an error and leaves the field as it
  // was. `model` is null when the model was missing or unknown, and `spec.bus` means something
  // only if `busKnown` is set.
  void ParseKeyValue(DeviceSpec& spec, const ArmModel* model, bool busKnown, const Entry& entry) {
    const std::string& key = entry.key;
    const std::string& value = entry.value;
    auto bad = [&](const std::string& expected) {
      Error(entry.line, "bad value '" + value + "' for key '" + key + "' (" + expected + ")");
    };
    auto onlyFor = [&](BusKind bus, const char* busText) {
      // With the bus unknown every key passes, so that one bad `bus` line does not also produce an
      // error for each key that depends on it. The value is still checked.
      if (busKnown && spec.bus != bus) {
        Error(entry.line, "key '" + key + "' belongs to bus = " + busText);
        return false;
      }
      return true;
    };

    if (key == "workspace") {
      const auto number = ParseNumber(value);
      // The missing model has already been reported, and without it there are no sizes to compare
      // with.
      if (!model) return;
      const auto sizes = WorkspaceSizes(model->modelType);
      if (sizes.empty()) {
        Error(entry.line, "model " + spec.modelText + " comes in one size: 'workspace' does not apply");
      } else if (!number || !FindArmModel(model->modelType, *number)) {
        bad(SizesText(sizes) + " for model " + spec.modelText);
      } else {
        spec.workspace = *number;
      }
    } else if (key == "pose") {
      std::vector<double> pose;
      std::string_view rest = value;
      bool good = true;
      while (good) {
        const size_t comma = rest.find(',');
        const auto angle = ParseNumber(Trim(rest.substr(0, comma)));
        if (!angle)
          good = false;
        else
          pose.push_back(*angle);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      if (!good) {
        bad("joint angles in radians separated by ','");
      } else if (model && static_cast<int>(pose.size()) > model->joints) {
        Error(entry.line, "the pose has " + std::to_string(pose.size()) + " angles but model " +
                              spec.modelText + " has " + std::to_string(model->joints) + " joints");
      } else {
        spec.pose = std::move(pose);
      }
    } else if (key == "revision") {
      if (auto number = ParseUnsigned(value, 15))
        spec.revision = static_cast<uint8_t>(*number);
      else
        bad("a hardware revision 0..15");
    } else if (key == "hand") {
      if (value == "hold")
        spec.handHolding = true;
      else if (value == "free")
        spec.handHolding = false;
      else
        bad("hold or free");
    } else if (key == "serial") {
      if (!onlyFor(BusKind::k1394, "1394")) return;
      if (auto number = ParseUnsigned(value, 0xFFFFFFFFu))
        spec.serial = static_cast<uint32_t>(*number);
      else
        bad("a 32-bit serial number, decimal or 0x hexadecimal");
    } else if (key == "descriptor") {
      if (!onlyFor(BusKind::k1394, "1394")) return;
      bool printable = value.size() <= kMaxDescriptor;
      // Unlike the identity texts, a descriptor may contain spaces.
      for (char c : value) printable = printable && c >= 0x20 && c <= 0x7E;
      if (printable)
        spec.descriptor = value;
      else
        bad("at most 254 printable ASCII characters");
    } else if (key == "firmware") {
      if (!onlyFor(BusKind::k1394, "1394")) return;
      if (auto number = ParseUnsigned(value, 0xFFFF))
        spec.firmware = static_cast<uint16_t>(*number);
      else
        bad("a firmware revision 0..65535");
    } else if (key == "port") {
      if (!onlyFor(BusKind::kEpp, "epp")) return;
      if (auto number = ParseUnsigned(value, 3, false))
        spec.port = static_cast<int>(*number);
      else
        bad("a parallel-port index 0..3");
    } else if (key == "host") {
      if (!onlyFor(BusKind::kLan, "lan")) return;
      if (ValidHostName(value))
        spec.host = value;
      else
        bad("a host name of letters, digits and '-', without \".local\"");
    } else if (key == "address") {
      if (!onlyFor(BusKind::kLan, "lan")) return;
      if (ValidIPv4(value))
        spec.address = value;
      else
        bad("a dotted IPv4 address");
    } else if (key == "udpport") {
      if (!onlyFor(BusKind::kLan, "lan")) return;
      auto number = ParseUnsigned(value, 65535, false);
      // Port 0 parses as a number but is outside the range, so it is refused separately.
      if (number && *number > 0)
        spec.udpPort = static_cast<uint16_t>(*number);
      else
        bad("a UDP port 1..65535");
    } else if (key == "key") {
      if (!onlyFor(BusKind::kLan, "lan")) return;
      if (auto parsed = ParseKey(value))
        spec.key = *parsed;
      else
        bad("32 hexadecimal digits");
    } else if (key == "button") {
      if (!onlyFor(BusKind::kLan, "lan")) return;
      if (value == "pressed" || value == "released")
        spec.buttonPressed = value == "pressed";
      else
        bad("pressed or released");
    } else if (key == "firmwareversion" || key == "serial1" || key == "serial2" || key == "mac") {
      if (!onlyFor(BusKind::kLan, "lan")) return;
      if (!ValidIdentityText(value)) return bad("at most 32 printable ASCII characters");
      // `mac` is the fall-through case: a key added to the condition above without its own arm
      // here would overwrite the MAC address.
      std::optional<std::string>& field = key == "firmwareversion" ? spec.firmwareVersion
                                          : key == "serial1"       ? spec.serialNumber1
                                          : key == "serial2"       ? spec.serialNumber2
                                                                   : spec.macAddress;
      field = value;
    } else if (key == "ackstatus") {
      if (!onlyFor(BusKind::kLan, "lan")) return;
      std::vector<uint32_t> statuses;
      std::string_view rest = value;
      for (;;) {
        const size_t comma = rest.find(',');
        const auto status = ParseUnsigned(Trim(rest.substr(0, comma)), 0xFFFFFFFFu, false);
        if (!status) return bad("acknowledgement statuses 0..4294967295 separated by ','");
        statuses.push_back(static_cast<uint32_t>(*status));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      // Stored only after the whole list has parsed, so a bad item never leaves a partial list
      // behind.
      spec.ackStatuses = std::move(statuses);
    } else if (key == "acksilence" || key == "ackdelay") {
      if (!onlyFor(BusKind::kLan, "lan")) return;
      const auto number = ParseUnsigned(value, key == "ackdelay" ? 10000 : 1000000, false);
      // The conditional yields a reference to the chosen field, so one assignment serves both
      // keys.
      if (!number) return bad(key == "ackdelay" ? "milliseconds 0..10000" : "a count 0..1000000");
      (key == "ackdelay" ? spec.ackDelayMs : spec.ackSilence) = static_cast<uint32_t>(*number);
    } else if (key == "variablestatus") {
      if (!onlyFor(BusKind::kLan, "lan")) return;
      if (auto number = ParseUnsigned(value, 255, false))
        spec.variableStatus = static_cast<uint8_t>(*number);
      else
        bad("a status byte 0..255");
    } else {
      Error(entry.line, "unknown key '" + key + "'");
    }
  }

  std::string_view fileName_;
  std::vector<std::string> errors_;
  std::vector<DeviceSpec> devices_;
  // Indexed by the numeric value of BusKind, so a further bus needs another element.
  int nextPosition_[3] = {0, 0, 0};
  // This map and the two below lead from a value in use to the header line of the device that took
  // it, for the clash messages.
  std::map<uint32_t, int> serials_;
  std::map<int, int> ports_;
  std::map<std::string, int> hosts_;
};

}  // namespace

// The pointers refer to elements of `devices` and are valid only while that vector is unchanged.
// They come in file order, so for a parsed file the index in the result equals the device's
// `position`.
std::vector<const DeviceSpec*> SimulationFile::OnBus(BusKind bus) const {
  std::vector<const DeviceSpec*> found;
  for (const DeviceSpec& spec : devices) {
    if (spec.bus == bus) found.push_back(&spec);
  }
  return found;
}

SimulationFile ParseSimulationText(std::string_view text, std::string_view fileName) {
  return Parser(fileName).Run(text);
}

// Failures to read are reported in `errors` like syntax errors, so callers have one place to look.
// The type and size are checked before opening, which keeps directories, pipes and huge files from
// being read; exactly 1 MiB is still accepted.
SimulationFile ReadSimulationFile(const std::string& path) {
  SimulationFile result;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    result.errors.push_back(
        path + ": cannot be read: " + (error ? error.message() : std::string("not a regular file")));
    return result;
  }
  if (std::filesystem::file_size(path, error) > kMaxFileBytes) {
    result.errors.push_back(path + ": larger than 1 MiB, not a simulation file");
    return result;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) {
    result.errors.push_back(path + ": cannot be read");
    return result;
  }
  return ParseSimulationText(text.str(), path);
}

// The static is initialised on the first call, once even if several threads arrive together, so
// later changes to the variable or the file have no effect. An unset or empty variable gives no
// devices and no message; errors go to stderr once and also stay in the returned object.
const SimulationFile& ProcessSimulation() {
  static const SimulationFile simulation = [] {
    const char* path = std::getenv("TANDREL_SIMULATION");
    if (!path || !*path) return SimulationFile{};
    SimulationFile file = ReadSimulationFile(path);
    for (const std::string& error : file.errors)
      std::fprintf(stderr, "TANDREL_SIMULATION: %s\n", error.c_str());
    if (!file.ok()) std::fprintf(stderr, "TANDREL_SIMULATION: the file has errors; no simulated devices\n");
    return file;
  }();
  return simulation;
}

}  // namespace sim
