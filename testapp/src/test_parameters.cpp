#include "src/test_parameters.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/profile_file.h"
#include "platform/small_file.h"
#include "platform/text.h"

namespace testapp {
namespace {

using Lines = std::vector<std::string>;

constexpr const char* kTestsComment =
    "; Whether the tests are allowed to fail (the test sequence can continue)";
constexpr const char* kTestComment = "; Whether the test is allowed to fail (the test sequence can continue)";
constexpr const char* kAxes[3] = {"X", "Y", "Z"};

std::string Key(std::string_view key, std::string_view value) {
  return "    " + std::string(key) + " = " + std::string(value);
}
std::string AxisKey(int axis, std::string_view what, std::string_view value) {
  return Key(std::string(kAxes[axis]) + " axis " + std::string(what), value);
}

// What the two default files share, from [Encoder tests] to [Box test].
struct ModelDefaults {
  const char* title;
  const char* ranges[12];
  const char* frictionMax[3];
  const char* frictionEncoderChange;
  const char* frictionVoltageChange[3];
  const char* capstanMax;
  const char* capstanMoveVoltage[3];
  const char* capstanMoveDamping[3];
  const char* capstanEncoderChange[3];
};

constexpr ModelDefaults kTablaDefaults = {
    "; Manufacturing configuration data for Tabla models",
    {"-11300", "11200", "-16500", "-100", "-10000", "6300", "400", "3600", "1500", "3000", "400", "3900"},
    {"0.9", "0.9", "0.9"},
    "250",
    {"0.15", "0.5", "0.15"},
    "0.9",
    {"0.4", "0.6", "0.5"},
    {"0.0005", "-0.0007", "0.0"},
    {"100", "100", "-0.0007"},
};

constexpr ModelDefaults kBrumelDefaults = {
    "; Manufacturing configuration data for Brumel models",
    {"-2350", "2238", "-3750", "-100", "-450", "2200", "250", "3800", "2895", "3800", "600", "3500"},
    {"0.5", "0.5", "0.5"},
    "150",
    {"0.25", "0.25", "0.25"},
    "0.5",
    {"0.2", "0.35", "0.3"},
    {"0.0001", "-0.0005", "-0.0005"},
    {"100", "100", "100"},
};

Lines CommonDefaultLines(const ModelDefaults& d) {
  Lines l = {d.title, "", "[Encoder tests]"};
  const char* rangeComments[6] = {"; X axis (base)",   "; Y axis (base)",   "; Z axis (base)",
                                  "; X axis (stylus)", "; Y axis (stylus)", "; Z axis (stylus)"};
  for (int i = 0; i < 6; ++i) {
    const std::string axis = std::string(i >= 3 ? "Stylus " : "") + kAxes[i % 3] + " axis range ";
    l.push_back(rangeComments[i]);
    l.push_back(Key(axis + "start", d.ranges[2 * i]));
    l.push_back(Key(axis + "end", d.ranges[2 * i + 1]));
  }
  l.insert(l.end(),
           {"; Number of times the stylus switch needs to transition to the pressed state",
            Key("Switch pressed transitions", "3"),
            "; Number of times the stylus presence switch needs to transition to the held state",
            Key("Presence switch held transitions", "3"), kTestsComment, Key("Tests can fail", "0"), ""});

  l.insert(l.end(),
           {"[Amplifier test]",
            "; Number of times the amplifiers need to transition from the disabled to the enabled state",
            Key("Amplifier enabled transitions", "3"), kTestComment, Key("Test can fail", "0"), ""});

  l.push_back("[Force tests]");
  for (int a = 0; a < 3; ++a) {
    l.push_back(std::string("; ") + kAxes[a] + " axis");
    l.push_back(AxisKey(a, "minimum force voltage", "-0.1"));
    l.push_back(AxisKey(a, "maximum force voltage", "0.1"));
  }
  l.insert(l.end(), {kTestsComment, Key("Tests can fail", "0"), ""});

  l.push_back("[Friction tests]");
  for (int a = 0; a < 3; ++a) {
    l.push_back(std::string("; ") + kAxes[a] + " axis");
    l.push_back(AxisKey(a, "maximum voltage", d.frictionMax[a]));
    l.push_back(AxisKey(a, "voltage increment", "0.0001"));
    l.push_back(AxisKey(a, "encoder change", d.frictionEncoderChange));
    l.push_back(AxisKey(a, "voltage change", d.frictionVoltageChange[a]));
  }
  l.insert(l.end(), {kTestsComment, Key("Tests can fail", "0"), ""});

  l.push_back("[Capstan tests]");
  for (int a = 0; a < 3; ++a) {
    l.push_back(std::string("; ") + kAxes[a] + " axis");
    l.push_back(AxisKey(a, "maximum voltage", d.capstanMax));
    l.push_back(AxisKey(a, "move voltage", d.capstanMoveVoltage[a]));
    l.push_back(AxisKey(a, "move damping", d.capstanMoveDamping[a]));
    l.push_back(AxisKey(a, "encoder change", d.capstanEncoderChange[a]));
  }
  l.insert(l.end(), {"; Number of servo ticks to push against stops at max voltage",
                     Key("Time at max volts", "1000"), kTestsComment, Key("Tests can fail", "0"), ""});

  l.push_back("[Box test]");
  for (int a = 0; a < 3; ++a) {
    l.push_back(std::string("; ") + kAxes[a] + " axis");
    l.push_back(AxisKey(a, "box stiffness", "1.0"));
  }
  l.insert(l.end(),
           {"; Number of times all six walls of the box need to have been penetrated from the inside out",
            Key("Box wall transitions", "3"),
            "; Number of ticks at which must exceed max force to push through wall",
            Key("Box ticks at max force", "150"), kTestComment, Key("Test can fail", "0"), ""});
  return l;
}

// (min, max) per flag and gap: X flags 1-3, Y flags 1-3, Z flag 1, X gaps 1-2, Y gaps 1-2.
void AppendCalibrationSection(Lines& l, const char* name, const int (&w)[11][2]) {
  l.push_back(name);
  int i = 0;
  const auto pair = [&](const std::string& what) {
    l.push_back(Key(what + " min width", std::to_string(w[i][0])));
    l.push_back(Key(what + " max width", std::to_string(w[i][1])));
    ++i;
  };
  l.push_back("; X axis flags");
  for (int f = 1; f <= 3; ++f) pair("X axis flag " + std::to_string(f));
  l.push_back("; Y axis flags");
  for (int f = 1; f <= 3; ++f) pair("Y axis flag " + std::to_string(f));
  l.push_back("; Z axis flags");
  pair("Z axis flag 1");
  l.push_back("; X axis gaps");
  for (int g = 1; g <= 2; ++g) pair("X axis gap " + std::to_string(g));
  l.push_back("; Y axis gaps");
  for (int g = 1; g <= 2; ++g) pair("Y axis gap " + std::to_string(g));
  l.push_back("");
}

Lines TablaDefaultLines() {
  Lines l = CommonDefaultLines(kTablaDefaults);
  constexpr int kRev1[11][2] = {{0, 0},     {1230, 1447}, {0, 0}, {0, 0}, {1179, 1382}, {0, 0},
                                {654, 892}, {0, 0},       {0, 0}, {0, 0}, {0, 0}};
  constexpr int kRev7[11][2] = {{980, 1320},  {1455, 1720}, {1880, 2220}, {980, 1220},
                                {1355, 1570}, {1705, 1970}, {830, 1370},  {3955, 4245},
                                {3480, 3820}, {2655, 2920}, {2280, 2550}};
  AppendCalibrationSection(l, "[Calibration test]", kRev1);
  AppendCalibrationSection(l, "[Calibration test - Rev 7]", kRev7);
  l.insert(l.end(),
           {
               "; For reference, the actual flag and gap width limits used by the driver are provided below",
               ";",
               ";   Flags:",
               ";       X axis          MIN     MAX",
               ";           Flag 1      733    1057",
               ";           Flag 2     1189    1482",
               ";           Flag 3     1614    1940",
               ";       Y axis",
               ";           Flag 1      757    1051",
               ";           Flag 2     1186    1382",
               ";           Flag 3     1501    1784",
               ";       Z axis",
               ";           Flag 1      522    1024",
               ";",
               ";   Gaps:",
               ";       X axis          MIN     MAX",
               ";           Gap  1     4263    4703",
               ";           Gap  2     3531    4151",
               ";       Y axis",
               ";           Gap  1     2864    3201",
               ";           Gap  2     2423    2732",
               "",
               "[General]",
           });
  return l;
}

Lines BrumelDefaultLines() {
  Lines l = CommonDefaultLines(kBrumelDefaults);
  l.insert(
      l.end(),
      {"[General]", "; Allow Brumel units only (0 = Fennic units may be used, 1 = Brumel units must be used)",
       Key("Allow Brumel units only", "1")});
  return l;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind(platform::kPathSeparator);
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string JoinLines(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  return text;
}

bool WriteLines(const std::string& path, const Lines& lines) {
  const std::string folder = FolderOf(path);
  if (!folder.empty() && !platform::IsDirectory(folder)) platform::MakeDirectory(folder);
  return platform::ReplaceFile(path, JoinLines(lines));
}

const char* RefusalReason(platform::SmallFileError error) {
  switch (error) {
    case platform::SmallFileError::kMissing:
      return "it is missing and could not be written";
    case platform::SmallFileError::kNotRegularFile:
      return "it is not a regular file";
    case platform::SmallFileError::kTooLarge:
      return "it is larger than 1 MiB";
    default:
      return "it could not be read";
  }
}

// The text of the parameter file at `path`; a missing one is written with `defaults` first
// when `writeMissing`. Anything else in its place is never written over: the defaults' text is
// returned instead, with the error-log line in `refusal`.
std::string ParameterFileText(const std::string& path, Lines (*defaults)(), bool writeMissing,
                              std::string* refusal) {
  if (refusal != nullptr) refusal->clear();
  platform::SmallFile file = platform::ReadSmallFile(path, kParameterFileLimit);
  if (file.error == platform::SmallFileError::kMissing && writeMissing) {
    WriteLines(path, defaults());
    file = platform::ReadSmallFile(path, kParameterFileLimit);
  }
  if (file.text.has_value()) return std::move(*file.text);
  if (refusal != nullptr) {
    *refusal = "Test parameter file \"" + path + "\" not read: " + RefusalReason(file.error) +
               "; the default values are used.";
  }
  return JoinLines(defaults());
}

void ReadLimits(const platform::ProfileFile& file, std::string_view section, CalibrationLimits& limits) {
  const auto read = [&](int axis, int width, const std::string& what) {
    limits.width[axis][width][0] = file.GetInt(section, what + " min width", 0);
    limits.width[axis][width][1] = file.GetInt(section, what + " max width", 0);
  };
  for (int axis = 0; axis < 3; ++axis) {
    const std::string name = std::string(kAxes[axis]) + " axis ";
    // Z has one flag and no gaps: its other widths have no keys and stay 0.
    const int flags = axis == 2 ? 1 : 3;
    for (int f = 0; f < flags; ++f)
      read(axis, CalibrationLimits::kFlag1 + f, name + "flag " + std::to_string(f + 1));
    if (axis == 2) continue;
    for (int g = 0; g < 2; ++g)
      read(axis, CalibrationLimits::kGap1 + g, name + "gap " + std::to_string(g + 1));
  }
}

float ProfileFloat(const platform::ProfileFile& file, const char* section, const std::string& key) {
  return static_cast<float>(platform::ParseDouble(file.GetString(section, key, "", 256)));
}
int32_t ProfileFlag(const platform::ProfileFile& file, const char* section, const char* key) {
  return file.GetInt(section, key, 1) != 0 ? 1 : 0;
}

}  // namespace

std::string ParameterFilePath(std::string_view folder, std::string_view fileName) {
  return platform::JoinPath(folder, fileName);
}

bool WriteDefaultTablaConfig(const std::string& path) { return WriteLines(path, TablaDefaultLines()); }
bool WriteDefaultBrumelConfig(const std::string& path) { return WriteLines(path, BrumelDefaultLines()); }

void LoadTablaParameters(const std::string& folder, std::string_view fileName, int hardwareRev,
                         TestParameterBlock& block, CalibrationLimits& limits, std::string* refusal) {
  const std::string path = ParameterFilePath(folder, fileName);
  const platform::ProfileFile file =
      platform::ProfileFile::Parse(ParameterFileText(path, &TablaDefaultLines, true, refusal));
  block = {};
  limits = {};

  constexpr const char* kEncoder = "Encoder tests";
  for (int i = 0; i < 6; ++i) {
    const std::string axis = std::string(i >= 3 ? "Stylus " : "") + kAxes[i % 3] + " axis range ";
    block.encoderRange[2 * i] = file.GetInt(kEncoder, axis + "start", 0);
    block.encoderRange[2 * i + 1] = file.GetInt(kEncoder, axis + "end", 0);
  }
  block.switchPressedTransitions = file.GetInt(kEncoder, "Switch pressed transitions", 0);
  block.presenceHeldTransitions = file.GetInt(kEncoder, "Presence switch held transitions", 0);
  block.encoderTestsCanFail = ProfileFlag(file, kEncoder, "Tests can fail");

  block.amplifierEnabledTransitions = file.GetInt("Amplifier test", "Amplifier enabled transitions", 0);
  block.amplifierTestCanFail = ProfileFlag(file, "Amplifier test", "Test can fail");

  for (int a = 0; a < 3; ++a) {
    const std::string axis = std::string(kAxes[a]) + " axis ";
    block.forceVoltage[2 * a] = ProfileFloat(file, "Force tests", axis + "minimum force voltage");
    block.forceVoltage[2 * a + 1] = ProfileFloat(file, "Force tests", axis + "maximum force voltage");
    block.frictionMaxVoltage[a] = ProfileFloat(file, "Friction tests", axis + "maximum voltage");
    block.friction[a].encoderChange = file.GetInt("Friction tests", axis + "encoder change", 0);
    block.friction[a].voltageIncrement = ProfileFloat(file, "Friction tests", axis + "voltage increment");
    block.friction[a].voltageChange = ProfileFloat(file, "Friction tests", axis + "voltage change");
    block.capstanMaxVoltage[a] = ProfileFloat(file, "Capstan tests", axis + "maximum voltage");
    block.capstan[a].encoderChange = file.GetInt("Capstan tests", axis + "encoder change", 0);
    block.capstan[a].moveVoltage = ProfileFloat(file, "Capstan tests", axis + "move voltage");
    block.capstan[a].moveDamping = ProfileFloat(file, "Capstan tests", axis + "move damping");
    block.boxStiffness[a] = ProfileFloat(file, "Box test", axis + "box stiffness");
  }
  block.forceTestsCanFail = ProfileFlag(file, "Force tests", "Tests can fail");
  block.frictionTestsCanFail = ProfileFlag(file, "Friction tests", "Tests can fail");
  block.timeAtMaxVolts = file.GetInt("Capstan tests", "Time at max volts", 0);
  block.capstanTestsCanFail = ProfileFlag(file, "Capstan tests", "Tests can fail");
  block.boxWallTransitions = file.GetInt("Box test", "Box wall transitions", 0);
  block.boxTicksAtMaxForce = file.GetInt("Box test", "Box ticks at max force", 0);
  block.boxTestCanFail = ProfileFlag(file, "Box test", "Test can fail");

  const bool rev7 = hardwareRev >= 2 && hardwareRev <= 7;
  // The limits come from the same reading of "TablaConfig.dat" when that is the file read.
  if (fileName == kTablaParameterFile) {
    ReadLimits(file, rev7 ? "Calibration test - Rev 7" : "Calibration test", limits);
  } else {
    ReadCalibrationTestLimits(folder, rev7 ? "Calibration test - Rev 7" : "Calibration test", limits);
  }
}

void ReadCalibrationTestLimits(const std::string& folder, std::string_view section,
                               CalibrationLimits& limits) {
  const std::string path = ParameterFilePath(folder, kTablaParameterFile);
  ReadLimits(platform::ProfileFile::Parse(ParameterFileText(path, &TablaDefaultLines, false, nullptr)),
             section, limits);
}

int LoadBrumelParameters(const std::string& folder, TestParameterBlock& block, std::string* refusal) {
  const std::string path = ParameterFilePath(folder, kBrumelParameterFile);
  std::string problem;
  const std::string text = ParameterFileText(path, &BrumelDefaultLines, true, &problem);
  if (refusal != nullptr) *refusal = problem;

  std::vector<std::string> keyLines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    if (line.find('=') != std::string_view::npos) keyLines.emplace_back(line);
    start = end + 1;
  }
  const auto setInt = [&](size_t n, int32_t& field) {
    if (n < keyLines.size()) field = parseConfigInt(keyLines[n]);
  };
  const auto setFloat = [&](size_t n, float& field) {
    if (n < keyLines.size()) field = parseConfigFloat(keyLines[n]);
  };
  for (size_t i = 0; i < 12; ++i) setInt(i, block.encoderRange[i]);
  for (size_t a = 0; a < 3; ++a) {
    setFloat(24 + 4 * a, block.frictionMaxVoltage[a]);
    setFloat(25 + 4 * a, block.friction[a].voltageIncrement);
    setInt(26 + 4 * a, block.friction[a].encoderChange);
    setFloat(27 + 4 * a, block.friction[a].voltageChange);
    setFloat(37 + 4 * a, block.capstanMaxVoltage[a]);
    setFloat(38 + 4 * a, block.capstan[a].moveVoltage);
    setFloat(39 + 4 * a, block.capstan[a].moveDamping);
    setInt(40 + 4 * a, block.capstan[a].encoderChange);
  }
  setInt(49, block.timeAtMaxVolts);
  setInt(54, block.boxWallTransitions);
  return problem.empty() ? 1 : -1;
}

float parseConfigFloat(std::string_view line) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return 0.0f;
  return static_cast<float>(platform::ParseDouble(line.substr(equals + 1)));
}

int32_t parseConfigInt(std::string_view line) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return 0;
  return platform::ParseInt32(line.substr(equals + 1));
}

}  // namespace testapp
