/*
 * Writes the default test parameter files and loads them into a TestParameterBlock and
 * CalibrationLimits. Both loaders get their text from ParameterFileText, which creates a missing
 * file and falls back to the built-in defaults when the file cannot be read. The Tabla loader
 * looks values up by section and key, so the order of lines does not matter to it. The Brumel
 * loader ignores names and takes values by their position among the lines with an equals sign, so
 * the order in which CommonDefaultLines writes them is part of the format.
 */
#include "src/test_parameters.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/profile_file.h"
#include "platform/small_file.h"
#include "platform/text.h"

namespace testapp {
namespace {

using Lines = std::vector<std::string>;

// The plural comment and key go with the encoder, force, friction and capstan sections; the
// singular ones with the amplifier and box sections.
constexpr const char* kTestsComment =
    "; Whether the tests are allowed to fail (the test sequence can continue)";
constexpr const char* kTestComment = "; Whether the test is allowed to fail (the test sequence can continue)";
constexpr const char* kAxes[3] = {"X", "Y", "Z"};

// The sections and keys as the default files write them and the readers look them up.
constexpr const char* kEncoderSection = "Encoder tests";
// The writers and the Tabla loader share these texts. Changing one makes existing files miss the
// lookup: integer settings then load as 0 and can-fail flags as 1.
constexpr const char* kAmplifierSection = "Amplifier test";
constexpr const char* kForceSection = "Force tests";
constexpr const char* kFrictionSection = "Friction tests";
constexpr const char* kCapstanSection = "Capstan tests";
constexpr const char* kBoxSection = "Box test";
constexpr const char* kCalibrationSection = "Calibration test";
constexpr const char* kCalibrationRev7Section = "Calibration test - Rev 7";
constexpr const char* kTestsCanFail = "Tests can fail";
constexpr const char* kTestCanFail = "Test can fail";
constexpr const char* kSwitchPressedTransitions = "Switch pressed transitions";
constexpr const char* kPresenceHeldTransitions = "Presence switch held transitions";
constexpr const char* kAmplifierEnabledTransitions = "Amplifier enabled transitions";
constexpr const char* kTimeAtMaxVolts = "Time at max volts";
constexpr const char* kBoxWallTransitions = "Box wall transitions";
constexpr const char* kBoxTicksAtMaxForce = "Box ticks at max force";
constexpr const char* kMinimumForceVoltage = "minimum force voltage";
constexpr const char* kMaximumForceVoltage = "maximum force voltage";
constexpr const char* kMaximumVoltage = "maximum voltage";
constexpr const char* kVoltageIncrement = "voltage increment";
constexpr const char* kEncoderChange = "encoder change";
constexpr const char* kVoltageChange = "voltage change";
constexpr const char* kMoveVoltage = "move voltage";
constexpr const char* kMoveDamping = "move damping";
constexpr const char* kBoxStiffness = "box stiffness";

std::string Section(const char* name) { return "[" + std::string(name) + "]"; }
// "X axis maximum voltage" and the like.
std::string AxisKeyName(int axis, std::string_view what) {
  // Axis 0 with "maximum voltage" gives "X axis maximum voltage". An empty second part leaves "X
  // axis " with its trailing space, which ReadLimits builds on.
  return std::string(kAxes[axis]) + " axis " + std::string(what);
}
// "X axis range " of the base axes 0-2, "Stylus X axis range " of the stylus axes 3-5.
std::string RangeKeyPrefix(int axis) {
  // Axis 4 gives "Stylus Y axis range ", since 4 % 3 picks Y; the caller appends "start" or "end".
  return std::string(axis >= 3 ? "Stylus " : "") + kAxes[axis % 3] + " axis range ";
}

std::string Key(std::string_view key, std::string_view value) {
  // The value follows the first equals sign, where parseConfigInt and parseConfigFloat cut the
  // line, so a key must not contain one.
  return "    " + std::string(key) + " = " + std::string(value);
}
std::string AxisKey(int axis, std::string_view what, std::string_view value) {
  return Key(AxisKeyName(axis, what), value);
}

// What the two default files share, from [Encoder tests] to [Box test].
struct ModelDefaults {
  // Values are held as text and go into the file character for character, without number
  // formatting.
  const char* title;
  // Start and end by turns, base X, Y, Z and then stylus X, Y, Z: axis i has its pair at 2i and 2i
  // + 1.
  const char* ranges[kEncoderRangeValues];
  const char* frictionMax[3];
  // One value written for all three axes, as is capstanMax; the array members hold one per axis.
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

// The lines up to the end of the box section. LoadBrumelParameters finds its values by counting
// lines with an equals sign from 0, so adding, removing or moving a key here shifts its indices,
// and so would an equals sign in a comment line. The counts below must stay in step with it.
Lines CommonDefaultLines(const ModelDefaults& d) {
  Lines l = {d.title, "", Section(kEncoderSection)};
  const char* rangeComments[6] = {"; X axis (base)",   "; Y axis (base)",   "; Z axis (base)",
                                  "; X axis (stylus)", "; Y axis (stylus)", "; Z axis (stylus)"};
  for (int i = 0; i < 6; ++i) {
    const std::string axis = RangeKeyPrefix(i);
    l.push_back(rangeComments[i]);
    l.push_back(Key(axis + "start", d.ranges[2 * i]));
    l.push_back(Key(axis + "end", d.ranges[2 * i + 1]));
  }
  l.insert(l.end(), {"; Number of times the stylus switch needs to transition to the pressed state",
                     Key(kSwitchPressedTransitions, "3"),
                     "; Number of times the stylus presence switch needs to transition to the held state",
                     Key(kPresenceHeldTransitions, "3"), kTestsComment, Key(kTestsCanFail, "0"), ""});

  l.insert(l.end(),
           {Section(kAmplifierSection),
            "; Number of times the amplifiers need to transition from the disabled to the enabled state",
            Key(kAmplifierEnabledTransitions, "3"), kTestComment, Key(kTestCanFail, "0"), ""});

  l.push_back(Section(kForceSection));
  for (int a = 0; a < 3; ++a) {
    l.push_back(std::string("; ") + kAxes[a] + " axis");
    l.push_back(AxisKey(a, kMinimumForceVoltage, "-0.1"));
    l.push_back(AxisKey(a, kMaximumForceVoltage, "0.1"));
  }
  l.insert(l.end(), {kTestsComment, Key(kTestsCanFail, "0"), ""});

  l.push_back(Section(kFrictionSection));
  for (int a = 0; a < 3; ++a) {
    l.push_back(std::string("; ") + kAxes[a] + " axis");
    l.push_back(AxisKey(a, kMaximumVoltage, d.frictionMax[a]));
    l.push_back(AxisKey(a, kVoltageIncrement, "0.0001"));
    l.push_back(AxisKey(a, kEncoderChange, d.frictionEncoderChange));
    l.push_back(AxisKey(a, kVoltageChange, d.frictionVoltageChange[a]));
  }
  l.insert(l.end(), {kTestsComment, Key(kTestsCanFail, "0"), ""});

  l.push_back(Section(kCapstanSection));
  for (int a = 0; a < 3; ++a) {
    l.push_back(std::string("; ") + kAxes[a] + " axis");
    l.push_back(AxisKey(a, kMaximumVoltage, d.capstanMax));
    l.push_back(AxisKey(a, kMoveVoltage, d.capstanMoveVoltage[a]));
    l.push_back(AxisKey(a, kMoveDamping, d.capstanMoveDamping[a]));
    l.push_back(AxisKey(a, kEncoderChange, d.capstanEncoderChange[a]));
  }
  l.insert(l.end(), {"; Number of servo ticks to push against stops at max voltage",
                     Key(kTimeAtMaxVolts, "1000"), kTestsComment, Key(kTestsCanFail, "0"), ""});

  l.push_back(Section(kBoxSection));
  for (int a = 0; a < 3; ++a) {
    l.push_back(std::string("; ") + kAxes[a] + " axis");
    l.push_back(AxisKey(a, kBoxStiffness, "1.0"));
  }
  l.insert(
      l.end(),
      {"; Number of times all six walls of the box need to have been penetrated from the inside out",
       Key(kBoxWallTransitions, "3"), "; Number of ticks at which must exceed max force to push through wall",
       Key(kBoxTicksAtMaxForce, "150"), kTestComment, Key(kTestCanFail, "0"), ""});
  return l;
}

// (min, max) per flag and gap: X flags 1-3, Y flags 1-3, Z flag 1, X gaps 1-2, Y gaps 1-2.
void AppendCalibrationSection(Lines& l, const std::string& name, const int (&w)[11][2]) {
  l.push_back(name);
  int i = 0;
  // Each call writes the next row of w as two keys, so the calls below must keep the order of the
  // table and add up to its 11 rows: 3 + 3 + 1 + 2 + 2. Row 7 of kRev7, for example, becomes "X
  // axis gap 1 min width" 3955 and "max width" 4245.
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
  // Only flag 2 of X, flag 2 of Y and the Z flag have limits here; the other rows are still
  // written, as 0 and 0, so both sections hold the same keys.
  constexpr int kRev1[11][2] = {{0, 0},     {1230, 1447}, {0, 0}, {0, 0}, {1179, 1382}, {0, 0},
                                {654, 892}, {0, 0},       {0, 0}, {0, 0}, {0, 0}};
  constexpr int kRev7[11][2] = {{980, 1320},  {1455, 1720}, {1880, 2220}, {980, 1220},
                                {1355, 1570}, {1705, 1970}, {830, 1370},  {3955, 4245},
                                {3480, 3820}, {2655, 2920}, {2280, 2550}};
  AppendCalibrationSection(l, Section(kCalibrationSection), kRev1);
  AppendCalibrationSection(l, Section(kCalibrationRev7Section), kRev7);
  // Reference text for whoever edits the file: these are comment lines without keys, and the
  // loaders take nothing from them.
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
  // A bare file name has no separator and gives an empty folder, for which WriteLines skips the
  // folder check.
  const size_t slash = path.rfind(platform::kPathSeparator);
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string JoinLines(const Lines& lines) {
  std::string text;
  // The last line ends in a newline too.
  for (const std::string& line : lines) text += line + '\n';
  return text;
}

bool WriteLines(const std::string& path, const Lines& lines) {
  const std::string folder = FolderOf(path);
  if (!folder.empty() && !platform::IsDirectory(folder)) platform::MakeDirectory(folder);
  return platform::ReplaceFile(path, JoinLines(lines));
}

// The wording for a missing file holds because the callers that ask for a refusal also ask for a
// missing file to be written; ReadCalibrationTestLimits does neither. The size in the text is
// spelled out apart from kParameterFileLimit, so the two must be changed together.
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
  // Cleared first, so a message from an earlier load does not outlast a successful one.
  if (refusal != nullptr) refusal->clear();
  platform::SmallFile file = platform::ReadSmallFile(path, kParameterFileLimit);
  if (file.error == platform::SmallFileError::kMissing && writeMissing) {
    // The result is not needed: the second read finds out whether the file is there now, and its
    // error replaces the first one for the message below.
    WriteLines(path, defaults());
    file = platform::ReadSmallFile(path, kParameterFileLimit);
  }
  if (file.text.has_value()) return std::move(*file.text);
  if (refusal != nullptr) {
    *refusal = "Test parameter file \"" + path + "\" not read: " + RefusalReason(file.error) +
               "; the default values are used.";
  }
  // The defaults pass through the same text form as a file, so callers parse both alike and need
  // no second path for a failed read.
  return JoinLines(defaults());
}

void ReadLimits(const platform::ProfileFile& file, std::string_view section, CalibrationLimits& limits) {
  const auto read = [&](int axis, int width, const std::string& what) {
    // A missing key reads as 0, for the minimum and the maximum alike.
    limits.width[axis][width][0] = file.GetInt(section, what + " min width", 0);
    limits.width[axis][width][1] = file.GetInt(section, what + " max width", 0);
  };
  for (int axis = 0; axis < 3; ++axis) {
    const std::string name = AxisKeyName(axis, "");
    // Z has one flag and no gaps: its other widths have no keys and stay 0.
    const int flags = axis == 2 ? 1 : 3;
    // The flags take consecutive width indices from kFlag1 and the gaps from kGap1, while the key
    // names count from 1: f = 0 reads "X axis flag 1 min width".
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
  // Any value but 0 becomes 1, and so does a missing key. A test thus blocks the sequence only
  // where the file says 0, as the default files do.
  return file.GetInt(section, key, 1) != 0 ? 1 : 0;
}

}  // namespace

std::string ParameterFilePath(std::string_view folder, std::string_view fileName) {
  return platform::JoinPath(folder, fileName);
}

// These two write without looking for an existing file, whereas ParameterFileText writes only
// where none exists.
bool WriteDefaultTablaConfig(const std::string& path) { return WriteLines(path, TablaDefaultLines()); }
bool WriteDefaultBrumelConfig(const std::string& path) { return WriteLines(path, BrumelDefaultLines()); }

// Fills both outputs even when the file is refused, then from the default text; `refusal`, which
// may be null, is what tells the two cases apart.
void LoadTablaParameters(const std::string& folder, std::string_view fileName, int hardwareRev,
                         TestParameterBlock& block, CalibrationLimits& limits, std::string* refusal) {
  const std::string path = ParameterFilePath(folder, fileName);
  const platform::ProfileFile file =
      platform::ProfileFile::Parse(ParameterFileText(path, &TablaDefaultLines, true, refusal));
  // Cleared before reading, so nothing of an earlier load remains, including limits that have no
  // key in the file.
  block = {};
  limits = {};

  constexpr const char* kEncoder = kEncoderSection;
  for (int i = 0; i < 6; ++i) {
    const std::string axis = RangeKeyPrefix(i);
    // Stylus Y, i = 4, goes to elements 8 and 9.
    block.encoderRange[2 * i] = file.GetInt(kEncoder, axis + "start", 0);
    block.encoderRange[2 * i + 1] = file.GetInt(kEncoder, axis + "end", 0);
  }
  block.switchPressedTransitions = file.GetInt(kEncoder, kSwitchPressedTransitions, 0);
  block.presenceHeldTransitions = file.GetInt(kEncoder, kPresenceHeldTransitions, 0);
  block.encoderTestsCanFail = ProfileFlag(file, kEncoder, kTestsCanFail);

  block.amplifierEnabledTransitions = file.GetInt(kAmplifierSection, kAmplifierEnabledTransitions, 0);
  block.amplifierTestCanFail = ProfileFlag(file, kAmplifierSection, kTestCanFail);

  for (int a = 0; a < 3; ++a) {
    // Builds the key for this axis; the section passed beside it matters, because "maximum
    // voltage" and "encoder change" occur in both the friction and the capstan section.
    const auto key = [a](const char* what) { return AxisKeyName(a, what); };
    block.forceVoltage[2 * a] = ProfileFloat(file, kForceSection, key(kMinimumForceVoltage));
    block.forceVoltage[2 * a + 1] = ProfileFloat(file, kForceSection, key(kMaximumForceVoltage));
    block.frictionMaxVoltage[a] = ProfileFloat(file, kFrictionSection, key(kMaximumVoltage));
    block.friction[a].encoderChange = file.GetInt(kFrictionSection, key(kEncoderChange), 0);
    block.friction[a].voltageIncrement = ProfileFloat(file, kFrictionSection, key(kVoltageIncrement));
    block.friction[a].voltageChange = ProfileFloat(file, kFrictionSection, key(kVoltageChange));
    block.capstanMaxVoltage[a] = ProfileFloat(file, kCapstanSection, key(kMaximumVoltage));
    block.capstan[a].encoderChange = file.GetInt(kCapstanSection, key(kEncoderChange), 0);
    block.capstan[a].moveVoltage = ProfileFloat(file, kCapstanSection, key(kMoveVoltage));
    block.capstan[a].moveDamping = ProfileFloat(file, kCapstanSection, key(kMoveDamping));
    block.boxStiffness[a] = ProfileFloat(file, kBoxSection, key(kBoxStiffness));
  }
  block.forceTestsCanFail = ProfileFlag(file, kForceSection, kTestsCanFail);
  block.frictionTestsCanFail = ProfileFlag(file, kFrictionSection, kTestsCanFail);
  block.timeAtMaxVolts = file.GetInt(kCapstanSection, kTimeAtMaxVolts, 0);
  block.capstanTestsCanFail = ProfileFlag(file, kCapstanSection, kTestsCanFail);
  block.boxWallTransitions = file.GetInt(kBoxSection, kBoxWallTransitions, 0);
  block.boxTicksAtMaxForce = file.GetInt(kBoxSection, kBoxTicksAtMaxForce, 0);
  block.boxTestCanFail = ProfileFlag(file, kBoxSection, kTestCanFail);

  // The hardware revision chooses the section. In the default file only the Rev 7 section has gap
  // limits other than 0.
  const char* const limitsSection =
      IsFlagAndGapRevision(hardwareRev) ? kCalibrationRev7Section : kCalibrationSection;
  // The limits come from the same reading of "TablaConfig.dat" when that is the file read.
  if (fileName == kTablaParameterFile) {
    ReadLimits(file, limitsSection, limits);
  } else {
    // With another parameter file the limits still come from kTablaParameterFile in the same
    // folder, read separately. A problem with that file does not reach `refusal`.
    ReadCalibrationTestLimits(folder, limitsSection, limits);
  }
}

void ReadCalibrationTestLimits(const std::string& folder, std::string_view section,
                               CalibrationLimits& limits) {
  const std::string path = ParameterFilePath(folder, kTablaParameterFile);
  // Neither writes the file nor reports a refusal: when it is missing or unreadable, the limits
  // are those of the default text.
  ReadLimits(platform::ProfileFile::Parse(ParameterFileText(path, &TablaDefaultLines, false, nullptr)),
             section, limits);
}

// Unlike the Tabla loader it does not clear `block`. Fields it has no position for, such as the
// force voltages, box stiffness and can-fail flags, keep what the caller had in them. It returns 1
// when the file was read and -1 when the defaults stood in for it; the values are set in both
// cases.
int LoadBrumelParameters(const std::string& folder, TestParameterBlock& block, std::string* refusal) {
  const std::string path = ParameterFilePath(folder, kBrumelParameterFile);
  std::string problem;
  // Collected in a local string, since the return value depends on it even when the caller passes
  // a null `refusal`.
  const std::string text = ParameterFileText(path, &BrumelDefaultLines, true, &problem);
  if (refusal != nullptr) *refusal = problem;

  std::vector<std::string> keyLines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    // Section titles, blank lines and ordinary comments drop out here. The index in keyLines is
    // the only thing that identifies a value from now on.
    if (line.find('=') != std::string_view::npos) keyLines.emplace_back(line);
    // Steps over the newline; after a last line without one, start passes the end of the text and
    // the loop stops.
    start = end + 1;
  }
  const auto setInt = [&](size_t n, int32_t& field) {
    // A file with too few key lines leaves the remaining fields as they were.
    if (n < keyLines.size()) field = parseConfigInt(keyLines[n]);
  };
  const auto setFloat = [&](size_t n, float& field) {
    if (n < keyLines.size()) field = parseConfigFloat(keyLines[n]);
  };
  for (size_t i = 0; i < std::size(block.encoderRange); ++i) setInt(i, block.encoderRange[i]);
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
  // Everything after the first equals sign goes to the parser, including the space that Key writes
  // before the value. A line without the sign gives 0, here and in parseConfigInt.
  return static_cast<float>(platform::ParseDouble(line.substr(equals + 1)));
}

int32_t parseConfigInt(std::string_view line) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return 0;
  return platform::ParseInt32(line.substr(equals + 1));
}

}  // namespace testapp
