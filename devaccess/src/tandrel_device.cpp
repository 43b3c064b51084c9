// The configuration record and its .config text: one "key=value" line per field.
#include "devaccess/tandrel_device.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config_files.h"
#include "devaccess/config_text.h"
#include "devaccess/key_text.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/small_file.h"
#include "platform/text.h"

namespace {

// The reader takes tokens as a "%255s" scan would: longer runs are split.
constexpr size_t kMaxToken = 255;
// A written record has about 1.5 KB; far larger is no record of this package.
constexpr size_t kMaxConfigFileBytes = size_t{1} << 20;

// Pairing keys live in these files: only the owner may read them.
constexpr unsigned kConfigFileMode = 0600;

constexpr const char* kAllowNullVariable = "KVX_ALLOW_NULL_TANDREL";

struct CodeText {
  int32_t code;
  std::string_view text;
};

// In the reader's order of comparison.
constexpr CodeText kModelTexts[] = {
    {kModelGrandisA, "A"}, {kModelTabla, "P"},     {kModelGrandis6DOF, "P6"}, {kModelCorvo, "CORVO"},
    {kModel2DOF, "2DOF"},  {kModelUlmar, "ULMAR"}, {kModelNull, "NULL"},
};

constexpr CodeText kCardTexts[] = {
    {kCardEPP, "EPP"},   {kCardDoubleEPP, "DBLEPP"}, {kCard1394, "1394"},
    {kCardNull, "NULL"}, {kCardLAN, "LAN"},
};

template <size_t N>
int32_t CodeFromText(const CodeText (&table)[N], std::string_view text) {
  for (const CodeText& entry : table) {
    if (entry.text == text) return entry.code;
  }
  return 0;
}

std::string SignedText(int32_t value) {
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string UnsignedText(uint32_t value) {
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// A code without a text is written as its number, which no reader takes for a known text, so
// it reads back as 0 (an empty value would be skipped and leave the reader's default).
template <size_t N>
std::string TextFromCode(const CodeText (&table)[N], int32_t code) {
  for (const CodeText& entry : table) {
    if (entry.code == code) return std::string(entry.text);
  }
  return SignedText(code);
}

// The file holds the parallel-port index, the record index + 1. The arithmetic wraps as
// 32-bit words do, so every record value survives a write and a read.
int32_t AddWrapping(int32_t value, int32_t delta) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(delta));
}

enum class ValueKind { kModel, kCard, kSigned, kPortIndex, kUnsigned, kDouble, kHostName, kSafetyKey };

struct ConfigField {
  std::string_view key;
  ValueKind kind;
  int32_t* signedValue = nullptr;
  uint32_t* unsignedValue = nullptr;
  double* doubleValue = nullptr;
};

ConfigField Signed(std::string_view key, ValueKind kind, int32_t& value) { return {key, kind, &value}; }
ConfigField Unsigned(std::string_view key, uint32_t& value) {
  return {key, ValueKind::kUnsigned, nullptr, &value};
}
ConfigField Double(std::string_view key, double& value) {
  return {key, ValueKind::kDouble, nullptr, nullptr, &value};
}

constexpr size_t kFieldCount = 41;

// Every key of the file, in the order the writer writes them.
std::array<ConfigField, kFieldCount> ConfigFields(CTandrelDevice& d) {
  using K = ValueKind;
  return {{
      Signed("ModelType", K::kModel, d.ModelType),
      Double("L1", d.L1),
      Double("L2", d.L2),
      Double("L3", d.L3),
      Signed("CardType", K::kCard, d.CardType),
      Signed("Channel", K::kSigned, d.Channel),
      Signed("Extra6DOFOption", K::kSigned, d.Extra6DOFOption),
      Double("Reduction1", d.Reduction[0]),
      Double("Reduction2", d.Reduction[1]),
      Double("Reduction3", d.Reduction[2]),
      Double("Reduction4", d.Reduction[3]),
      Double("Reduction5", d.Reduction[4]),
      Double("Reduction6", d.Reduction[5]),
      Signed("HighForce", K::kSigned, d.HighForce),
      Signed("Gimbal", K::kSigned, d.Gimbal),
      Signed("ReverseHandle", K::kSigned, d.ReverseHandle),
      Double("NominalMaxStiffness", d.NominalMaxStiffness),
      Double("NominalMaxDamping", d.NominalMaxDamping),
      Double("NominalMaxForce", d.NominalMaxForce),
      Double("NominalMaxContinuousForce", d.NominalMaxContinuousForce),
      Double("NominalMaxTorqueStiffness", d.NominalMaxTorqueStiffness),
      Double("NominalMaxTorqueDamping", d.NominalMaxTorqueDamping),
      Double("NominalMaxTorqueForce", d.NominalMaxTorqueForce),
      Double("NominalMaxTorqueContinuousForce", d.NominalMaxTorqueContinuousForce),
      Double("ResetAngle0", d.ResetAngle[0]),
      Double("ResetAngle1", d.ResetAngle[1]),
      Double("ResetAngle2", d.ResetAngle[2]),
      Double("ResetAngle3", d.ResetAngle[3]),
      Double("ResetAngle4", d.ResetAngle[4]),
      Double("ResetAngle5", d.ResetAngle[5]),
      Double("WorkspaceOffset0", d.WorkspaceOffset[0]),
      Double("WorkspaceOffset1", d.WorkspaceOffset[1]),
      Double("WorkspaceOffset2", d.WorkspaceOffset[2]),
      Signed("EPPDevice", K::kPortIndex, d.EPPDevice),
      Signed("1394SerialNumber", K::kSigned, d.SerialNumber1394),
      Signed("SoftwareInterrupt", K::kSigned, d.SoftwareInterrupt),
      Signed("Ulmar3Button", K::kSigned, d.Ulmar3Button),
      {"HostName", K::kHostName},
      {"SafetyKey", K::kSafetyKey},
      Unsigned("ConfigOption", d.ConfigOption),
      Unsigned("FilterGimbalSize", d.FilterGimbalSize),
  }};
}

bool IsCSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A host name the reader gives back whole: terminated, and free of the characters that would
// end or split its token.
bool IsWritableHostName(const char (&hostName)[256]) {
  const size_t length = strnlen(hostName, sizeof hostName);
  if (length == sizeof hostName) return false;
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(hostName[i]);
    if (IsCSpace(c) || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string_view RecordName(const CTandrelDevice& device) {
  return std::string_view(device.name, strnlen(device.name, kConfigNameSize - 1));
}

std::string ValueText(const ConfigField& field, const CTandrelDevice& device) {
  switch (field.kind) {
    case ValueKind::kModel:
      return TextFromCode(kModelTexts, device.ModelType);
    case ValueKind::kCard:
      // The null device has no card, whatever the record says.
      return device.ModelType == kModelNull ? std::string("NULL") : TextFromCode(kCardTexts, device.CardType);
    case ValueKind::kSigned:
      return SignedText(*field.signedValue);
    case ValueKind::kPortIndex:
      return SignedText(AddWrapping(*field.signedValue, -1));
    case ValueKind::kUnsigned:
      return UnsignedText(*field.unsignedValue);
    case ValueKind::kDouble:
      return platform::FormatFixed6(*field.doubleValue);
    case ValueKind::kHostName:
      return std::string(device.HostName);
    case ValueKind::kSafetyKey:
      return FormatSafetyKeyText(device.SafetyKey);
  }
  return std::string();
}

// White-space-separated tokens of at most kMaxToken bytes.
class TokenReader {
 public:
  explicit TokenReader(std::string_view text) : text_(text) {}

  bool Next(std::string& token) {
    token.clear();
    while (position_ < text_.size() && IsCSpace(static_cast<unsigned char>(text_[position_]))) ++position_;
    if (position_ == text_.size()) return false;
    begin_ = position_;
    while (position_ < text_.size() && position_ - begin_ < kMaxToken &&
           !IsCSpace(static_cast<unsigned char>(text_[position_]))) {
      ++position_;
    }
    token.assign(text_.substr(begin_, position_ - begin_));
    return true;
  }
  // Where the last token read begins in the text.
  size_t TokenBegin() const { return begin_; }

 private:
  std::string_view text_;
  size_t position_ = 0;
  size_t begin_ = 0;
};

// A token's key and value, split at its first '='; false for a token without a value.
bool SplitToken(const std::string& token, std::string_view& key, std::string_view& value) {
  // The text ends at a NUL byte, as a C string would.
  const std::string_view text(token.c_str());
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals + 1 == text.size()) return false;
  key = text.substr(0, equals);
  value = text.substr(equals + 1);
  return true;
}

enum class TokenResult { kApplied, kSkipped, kNullRefused };

TokenResult ApplyToken(CTandrelDevice& device, const std::array<ConfigField, kFieldCount>& fields,
                       const std::string& token) {
  std::string_view key, value;
  if (!SplitToken(token, key, value)) return TokenResult::kSkipped;

  for (const ConfigField& field : fields) {
    if (field.key != key) continue;
    switch (field.kind) {
      case ValueKind::kModel:
        device.ModelType = CodeFromText(kModelTexts, value);
        if (device.ModelType == kModelNull && !platform::IsEnvironmentSet(kAllowNullVariable)) {
          return TokenResult::kNullRefused;
        }
        break;
      case ValueKind::kCard:
        device.CardType = CodeFromText(kCardTexts, value);
        break;
      case ValueKind::kSigned:
        *field.signedValue = platform::ParseInt32(value);
        break;
      case ValueKind::kPortIndex:
        *field.signedValue = AddWrapping(platform::ParseInt32(value), 1);
        break;
      case ValueKind::kUnsigned:
        *field.unsignedValue = platform::ParseUint32(value);
        break;
      case ValueKind::kDouble: {
        // nan and inf would poison every computation that uses the value: keep the old one.
        const double parsed = platform::ParseDouble(value);
        if (std::isfinite(parsed)) *field.doubleValue = parsed;
        break;
      }
      case ValueKind::kHostName:
        std::memset(device.HostName, 0, sizeof device.HostName);
        std::memcpy(device.HostName, value.data(), std::min(value.size(), sizeof device.HostName - 1));
        break;
      case ValueKind::kSafetyKey:
        if (value.size() == 2 * sizeof device.SafetyKey) DecodeSafetyKey(&device, value.data());
        break;
    }
    return TokenResult::kApplied;
  }
  return TokenResult::kSkipped;
}

}  // namespace

CTandrelDevice::CTandrelDevice()
    : id(0),
      ModelType(kModelCorvo),
      Ulmar3Button(0),
      L1(133.35),
      L2(133.35),
      L3(0.0),
      CardType(kCard1394),
      Channel(0),
      Extra6DOFOption(0),
      SoftwareInterrupt(0),
      Reduction{0.13403, 0.132996, 0.13282, 1.0, 0.0, 0.0},
      HighForce(0),
      Gimbal(1),
      ReverseHandle(0),
      NominalMaxStiffness(0.5),
      NominalMaxDamping(0.003),
      NominalMaxForce(3.3),
      NominalMaxContinuousForce(0.88),
      // The configuration utility fills the torque limits from its model defaults; a record
      // that never went through it asks for no torque.
      NominalMaxTorqueStiffness(0.0),
      NominalMaxTorqueDamping(0.0),
      NominalMaxTorqueForce(0.0),
      NominalMaxTorqueContinuousForce(0.0),
      ResetAngle{0.0,
                 0.0,
                 0.0,
                 -5.0 * std::numbers::pi / 6.0,
                 4.0 * std::numbers::pi / 3.0,
                 -5.0 * std::numbers::pi / 6.0},
      WorkspaceOffset{0.0, -110.0, -35.0},
      EPPDevice(1),
      SerialNumber1394(-1),
      SafetyKey{},
      HostName{},
      ConfigOption(0),
      FilterGimbalSize(150) {
  std::memset(name, 0, sizeof name);
  std::memcpy(HostName, "N/A", 4);
}

bool CTandrelDevice::ReadConfig() { return ReadConfig(nullptr); }

bool CTandrelDevice::ReadConfig(bool* damaged) {
  if (damaged != nullptr) *damaged = false;
  std::string path;
  if (!ConfigFilePath(RecordName(*this), path)) return false;
  // Only a file that is not there counts as missing: one that cannot be read (a folder, a FIFO
  // that would hang the caller, a read error) must not leave the record at defaults that are
  // not its own.
  const platform::SmallFile file = platform::ReadSmallFile(path, kMaxConfigFileBytes);
  if (!file.text) return file.error == platform::SmallFileError::kMissing;
  if (damaged != nullptr) *damaged = IsCutShortConfigText(*file.text);

  const auto fields = ConfigFields(*this);
  TokenReader reader(*file.text);
  std::string token;
  token.reserve(kMaxToken);
  while (reader.Next(token)) {
    if (ApplyToken(*this, fields, token) == TokenResult::kNullRefused) return false;
  }
  return true;
}

bool CTandrelDevice::WriteConfig() {
  const std::optional<std::string> text = ConfigFileText(*this);
  if (!text) return false;
  std::string path;
  if (!ConfigFilePath(RecordName(*this), path)) return false;
  // Flushed before the rename: after a power cut the old file or the new one is there whole.
  return platform::ReplaceFile(path, *text, kConfigFileMode, /*sync=*/true);
}

std::optional<std::string> ConfigFileText(const CTandrelDevice& device) {
  if (!IsWritableHostName(device.HostName)) return std::nullopt;
  CTandrelDevice record = device;
  std::string text;
  text.reserve(1536);
  for (const ConfigField& field : ConfigFields(record)) {
    const std::string value = ValueText(field, record);
    // A line longer than the reader's token would come back cut, its tail read as a line of
    // its own (a long host name could set any other key): such a record is not written.
    if (field.key.size() + 1 + value.size() > kMaxToken) return std::nullopt;
    text += field.key;
    text += '=';
    text += value;
    text += '\n';
  }
  return text;
}

std::vector<ConfigValueSpan> FindConfigValues(std::string_view text, std::string_view key) {
  std::vector<ConfigValueSpan> spans;
  TokenReader reader(text);
  std::string token;
  while (reader.Next(token)) {
    std::string_view tokenKey, value;
    if (!SplitToken(token, tokenKey, value) || tokenKey != key) continue;
    const size_t begin = reader.TokenBegin() + tokenKey.size() + 1;
    spans.push_back({begin, begin + value.size()});
  }
  return spans;
}

bool IsCutShortConfigText(std::string_view text) { return text.empty() || text.back() != '\n'; }
