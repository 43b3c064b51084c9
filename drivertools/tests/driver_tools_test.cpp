// drvinstall and drvremove run as processes on a temporary driver store, over a table of
// scenarios: their messages, exit status, the store's state and the journal of their calls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "devaccess/ieee1394_lookup.h"
#include "platform/win32_host.h"
#include "support/tool_rig.h"

namespace drivertools::testing {
namespace {

// A parent sees the low eight bits of an exit status, so the programs' -1 arrives here as 255.
constexpr int kFailed = 255;  // exit -1

// Device nodes: two with the id among their compatible ids (one present, one remembered), one
// whose id differs only in letter case, one with no compatible ids, one with the id only among
// its hardware ids, one with the id as its second compatible id, and an unrelated one.
constexpr char kDevices[] = R"([1394\A4E7&0100\00A1]
present = 1
hardware = 1394\A4E7&0100
compatible = 1394\A4E7&0100, 1394\A4E7

[1394\A4E7&0100\00A2]
present = 0
compatible = 1394\A4E7&0100

[1394\a4e7&0100\00A3]
present = 1
compatible = 1394\a4e7&0100

[ROOT\NOIDS\0000]
present = 1
hardware = ROOT\NOIDS

[1394\A4E7&0100\00A4]
present = 0
hardware = 1394\A4E7&0100
compatible = 1394\OTHER&0001

[1394\B000&0001\00A5]
present = 0
compatible = 1394\B000&0001, 1394\A4E7&0100

[PCI\VEN_104C&DEV_8023\3&1]
present = 1
compatible = PCI\CC_0C0010
)";

// Only nodes that are not present, and an unrelated present one.
constexpr char kUnpluggedDevices[] = R"([1394\A4E7&0100\00A2]
present = 0
compatible = 1394\A4E7&0100

[PCI\VEN_104C&DEV_8023\3&1]
present = 1
compatible = PCI\CC_0C0010
)";

// Puts the rig's real paths in place of the tokens, since the table of scenarios is built before
// any rig exists. Each search starts again at the beginning of the text, so a path must not
// contain its own token: the loop would then find it again without end.
std::string Replace(std::string text, const ToolRig& rig) {
  const std::pair<const char*, std::string> names[] = {{"{bin}", rig.bin()},
                                                       {"{store}", rig.store()},
                                                       {"{else}", rig.elsewhere()},
                                                       {"{root}", rig.root()},
                                                       {"{plain}", rig.plain()}};
  for (const auto& [token, value] : names)
    for (size_t at; (at = text.find(token)) != std::string::npos;)
      text.replace(at, std::string(token).size(), value);
  return text;
}

// symlink_status looks at the entry itself, so a link whose target is missing counts as existing.
// A check that something is gone then fails when even a dangling link is left behind.
bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// Gives the section headers of devices.txt in file order, each followed by a space, so that one
// string comparison checks which nodes remain and their order. The expected lists need that
// trailing space as well.
std::string DeviceSections(const ToolRig& rig) {
  std::string names;
  for (const std::string& line : [&] {
         std::vector<std::string> lines;
         std::istringstream in(ReadText(rig.StoreFile("devices.txt")));
         for (std::string l; std::getline(in, l);) lines.push_back(l);
         return lines;
       }())
    if (!line.empty() && line.front() == '[') names += line + ' ';
  return names;
}

// The ASSERT ends this function and not its caller: an arrange step that calls it runs on after a
// failed install, and the HasFatalFailure check in the scenario test is what stops the run.
void Install(const ToolRig& rig) {
  const RunResult first = rig.Run(Tool::kInstall, rig.bin(), rig.elsewhere());
  ASSERT_EQ(first.status, 0) << first.errors;
}

// Arranges an installed driver over kDevices and a fresh journal.
void Installed(ToolRig& rig) {
  // The devices have to be in the store before the install, which exits with 255 when no present
  // device has the id. The journal is cleared last, or the install's own Setup calls would count
  // for and against the calls expected of the remover.
  WriteFileText(rig.StoreFile("devices.txt"), kDevices);
  Install(rig);
  rig.ClearJournal();
}

// One run of one tool: arrange prepares the rig, the program runs, then status, messages and
// journal are compared and check looks at what is left. The texts may hold tokens such as {bin},
// which Replace fills in. The members after check have defaults, so an entry that needs none of
// them ends early.
struct Scenario {
  const char* name;
  Tool tool;
  std::function<void(ToolRig&)> arrange;
  int status;
  // The program's standard error, whole: the installer's messages, and what the driver store
  // says of itself (the remover's messages are discarded).
  std::string errors;
  // Journal entries expected in this order (each a piece of one line), and texts it must not hold.
  std::vector<std::string> journal;
  std::vector<std::string> notInJournal;
  std::function<void(const ToolRig&)> check;
  // Starts the program by its name alone. Such a name resolves against the current directory,
  // which for these runs is the rig's elsewhere() folder, so the tool looks there for the INF and
  // the tracker.
  bool bareName = false;
  bool withStore = true;
  // When not 0: the programs are started from a tools folder whose path has this many characters.
  size_t toolsChars = 0;
  // When set: the programs are started from this folder (tokens replaced), put there first.
  const char* tools = nullptr;
};

// The four messages CommonStart prints once it has every path. They come before its check for the
// INF, so a run that fails on a missing INF still starts with them, while one refused over its
// command line prints none of them.
std::string InstallStart(const std::string& tools) {
  return "Executable file path is '" + tools + "/drvinstall'.\nSource INF file path is '" + tools +
         "/TANDReL1394.INF'.\nSource INF directory is '" + tools + "'.\nOEM INF tracker file path is '" +
         tools + "/Install1394v50.txt'.\n";
}
const std::string kBinStart = InstallStart("{bin}");
const std::string kDestination = "Destination INF file path is '{store}/inf/oem0.inf'.\n";
// What the driver store says, once, when its folder is not there.
const std::string kStoreMissing =
    "TANDREL_DRIVER_STORE: '{store}' does not exist; every driver-store call fails\n";

const std::vector<std::string> kInstallJournal = {
    "SetupAddToSourceListW(0x40, \"{bin}\") -> TRUE",
    "SetupCopyOEMInfW(\"{bin}/TANDReL1394.INF\", NULL, 1, 0x0, 260) -> TRUE \"{store}/inf/oem0.inf\"",
    "SetupOpenInfFileW(\"{store}/inf/oem0.inf\", NULL, 0x2) -> TRUE",
    "SetupInstallFromInfSectionW(\"_Install1.NTamd64\", 0x3FF, \"{bin}\", 0x0, callback) -> TRUE",
    "SetupInstallServicesFromInfSectionW(\"_Install1.NTamd64.Services\", 0x0) -> TRUE",
    "SetupCloseInfFile() -> TRUE",
    "UpdateDriverForPlugAndPlayDevicesW(\"1394\\A4E7&0100\", \"{store}/inf/oem0.inf\", 0x1)"};

// What the install put in place besides the INF copy and the devices: the service, its
// event-log entry and the package's registry entry.
bool HoldsTheService(const ToolRig& rig) {
  return ReadText(rig.StoreFile("services.txt")).find("[vhpd1394]") != std::string::npos;
}
bool HoldsTheEventLogEntry(const ToolRig& rig) {
  return ReadText(rig.StoreFile("registry.txt")).find("EventLog\\System\\vhpd1394") != std::string::npos;
}
bool HoldsThePackageEntry(const ToolRig& rig) {
  return ReadText(rig.StoreFile("registry.txt")).find("SOFTWARE\\Tandrel\\vhpd1394") != std::string::npos;
}

// Takes the tracker's folder apart from the rig's own, because a start by bare name writes the
// tracker to the current directory. The checks expect the copy as oem0.inf, byte for byte the
// source INF, and so do not suit a store where another driver took that name.
void ExpectStaged(const ToolRig& rig, const std::string& trackerFolder) {
  EXPECT_EQ(ReadText(trackerFolder + "/Install1394v50.txt"), rig.store() + "/inf/oem0.inf\n");
  EXPECT_EQ(ReadText(rig.StoreFile("inf/oem0.inf")), ReadText(SOURCE_INF_PATH));
  EXPECT_TRUE(Exists(rig.StoreFile("inf/oem0.PNF")));
  EXPECT_EQ(ReadText(rig.StoreFile("drivers/vhpd1394.sys")), "stand-in driver image\n");
  EXPECT_TRUE(HoldsTheService(rig));
  EXPECT_TRUE(HoldsTheEventLogEntry(rig));
  EXPECT_TRUE(HoldsThePackageEntry(rig));
}

// Tells three cases apart: "(no device)" when the node has no section, an empty text when the
// section lacks the key, and otherwise the value up to the line's end. The names are compared with
// their letter case, so 1394\a4e7 and 1394\A4E7 are different nodes here.
std::string DeviceValue(const ToolRig& rig, const std::string& device, const std::string& key) {
  const std::string text = ReadText(rig.StoreFile("devices.txt"));
  const size_t start = text.find("[" + device + "]");
  if (start == std::string::npos) return "(no device)";
  const size_t end = text.find("\n[", start);
  const std::string section = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const size_t at = section.find("\n" + key + " = ");
  if (at == std::string::npos) return "";
  // Steps over the newline, the key and the three characters of ' = ': ten places for the key
  // driver. A value on the last line, with no newline after it, gives a length larger than the
  // text, which substr cuts at the end.
  const size_t from = at + key.size() + 4;
  return section.substr(from, section.find('\n', from) - from);
}

// What a removal leaves of kDevices.
constexpr char kKeptDevices[] =
    "[1394\\a4e7&0100\\00A3] [ROOT\\NOIDS\\0000] [1394\\A4E7&0100\\00A4] [PCI\\VEN_104C&DEV_8023\\3&1] ";
constexpr char kAllDevices[] =
    "[1394\\A4E7&0100\\00A1] [1394\\A4E7&0100\\00A2] [1394\\a4e7&0100\\00A3] [ROOT\\NOIDS\\0000] "
    "[1394\\A4E7&0100\\00A4] [1394\\B000&0001\\00A5] [PCI\\VEN_104C&DEV_8023\\3&1] ";

// The copy and the devices are gone; the tracker is another matter (it goes last).
void ExpectRemoved(const ToolRig& rig) {
  EXPECT_FALSE(Exists(rig.StoreFile("inf/oem0.inf")));
  EXPECT_FALSE(Exists(rig.StoreFile("inf/oem0.PNF")));
  // The list pins how the remover matches. It takes 00A1, 00A2 and 00A5: present or not, with the
  // id first or second among the compatible ids. It leaves 00A3, whose id differs in letter case,
  // and 00A4, which has the id among its hardware ids alone. The installer is looser and gives
  // 00A3 the driver too.
  EXPECT_EQ(DeviceSections(rig), kKeptDevices);
  EXPECT_EQ(ReadText(rig.StoreFile("registry.txt")).find("Enum\\1394\\A4E7&0100\\00A1"), std::string::npos);
}

// The remover's calls up to the device walk, when the tracker names the installed copy.
const std::vector<std::string> kRemoveJournal = {
    "SetupRemoveFromSourceListW(0x40, \"{bin}\") -> TRUE",
    "LoadLibraryW(\"SetupAPI.DLL\") -> TRUE",
    "GetProcAddress(SetupAPI.DLL, \"SetupUninstallOEMInfW\") -> TRUE",
    "SetupUninstallOEMInfW(\"oem0.inf\", 0x1) -> TRUE",
    "FreeLibrary(SetupAPI.DLL) -> TRUE",
    "SetupDiGetClassDevsW(NULL, NULL, 0x4) -> TRUE 7 devices",
    "SetupDiCallClassInstaller(0x5, 1) -> TRUE removed \"1394\\A4E7&0100\\00A1\"",
    "SetupDiCallClassInstaller(0x5, 2) -> TRUE removed \"1394\\A4E7&0100\\00A2\"",
    "SetupDiCallClassInstaller(0x5, 6) -> TRUE removed \"1394\\B000&0001\\00A5\"",
    "SetupDiEnumDeviceInfo(7) -> FALSE error 259",
    "SetupDiDestroyDeviceInfoList() -> TRUE",
    "SetupOpenInfFileW(\"{bin}/TANDReL1394.INF\", NULL, 0x2) -> TRUE",
    "SetupInstallFromInfSectionW(\"_Install1.NTamd64\", 0x4, \"{bin}\", 0x0, callback) -> TRUE",
    "SetupInstallServicesFromInfSectionW(\"_Install1.NTamd64.Services\", 0x4) -> TRUE",
    "SetupInstallFromInfSectionW(\"_Install1.NTamd64.Remove\", 0x4, \"{bin}\", 0x0, callback) -> TRUE",
    "  deleted HKLM\\SOFTWARE\\Tandrel\\vhpd1394",
    "SetupInstallServicesFromInfSectionW(\"_Install1.NTamd64.Remove.Services\", 0x4) -> TRUE",
    "  deleted service vhpd1394",
    "  deleted event log entry HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\vhpd1394",
    "SetupCloseInfFile() -> TRUE",
    "DeleteFileW(\"{bin}/Install1394v50.txt\") -> TRUE"};

// A removal that went through: nothing the install added is left but the driver file.
void ExpectUninstalled(const ToolRig& rig) {
  ExpectRemoved(rig);
  // kRemoveJournal has the tracker's deletion as its last call: while the tracker exists, a
  // removal that stopped half way can be run again.
  EXPECT_FALSE(Exists(rig.bin() + "/Install1394v50.txt"));
  EXPECT_FALSE(HoldsTheService(rig)) << ReadText(rig.StoreFile("services.txt"));
  EXPECT_FALSE(HoldsTheEventLogEntry(rig)) << ReadText(rig.StoreFile("registry.txt"));
  EXPECT_FALSE(HoldsThePackageEntry(rig)) << ReadText(rig.StoreFile("registry.txt"));
}

size_t Chars(const std::string& text) { return platform::Utf8ToWide(text).size(); }

// A folder of the rig whose path has `chars` characters.
std::string LongFolder(const ToolRig& rig, size_t chars) {
  // Adds folder names of up to 60 characters until the length is met. With 100 characters missing
  // the first round adds 61 with its slash and the second the other 39. With 62 missing, 61 are
  // added and one is left, too few for a slash and a name, so the last name grows by the 'e'. The
  // rig's own path must be shorter than the length asked for.
  std::string folder = rig.root() + "/long";
  while (Chars(folder) + 1 < chars)
    folder += "/" + std::string(std::min<size_t>(60, chars - Chars(folder) - 1), 'd');
  if (Chars(folder) < chars) folder += 'e';
  return folder;
}

// A message as the installer gives it: cut to 255 characters.
std::string Cut(const std::string& message) {
  // The newline counts among the 255, so a message that is cut loses its line end and the next
  // message follows on the same line.
  return platform::WideToUtf8(platform::Utf8ToWide(message).substr(0, 255));
}

// The installer's messages when started from the long tools folder `tools`.
std::string LongPathMessages(const ToolRig& rig, const std::string& tools) {
  // Follows the order of the checks in CommonStart and ends where it ends. The program's name adds
  // 11 characters to the folder, the INF's 16 and the tracker's 19. From 250 the program's path
  // has 261 and cannot be expanded; from 246 it has 257, but the INF's has 262; from 242 the INF's
  // has 258, but the tracker's has 261; from 235 the longest has 254 and all three fit.
  const std::string program = tools + "/drvinstall";
  if (Chars(program) > 259)
    return Cut("Unable to expand executable name '" + program + "'.\nUnable to install driver.\n");
  std::string messages = Cut("Executable file path is '" + program + "'.\n");
  const std::string inf = tools + "/TANDReL1394.INF";
  const std::string tracker = tools + "/Install1394v50.txt";
  if (Chars(inf) > 259 || Chars(tracker) > 259)
    return messages + Cut("Path for file '" + (Chars(inf) > 259 ? inf : tracker) +
                          "' not found.\nUnable to install driver.\n");
  return messages + Cut("Source INF file path is '" + inf + "'.\n") +
         Cut("Source INF directory is '" + tools + "'.\n") +
         Cut("OEM INF tracker file path is '" + tracker + "'.\n") +
         Cut("Destination INF file path is '" + rig.store() + "/inf/oem0.inf'.\n");
}

// What may stand at the tracker's path instead of the file the installer writes.
enum class TrackerKind { kFolder, kFifo, kReadOnly, kOversized };
constexpr size_t kOversizedTracker = 2u << 20;

// Puts `kind` at the tracker path in `folder`, in place of any tracker there; `line` is the
// path an oversized tracker names on its first line.
void MakeTracker(const std::string& folder, TrackerKind kind, const std::string& line = "") {
  // Whatever kind is asked for, the file an earlier install wrote has to go first: a folder or a
  // FIFO cannot be made where a file stands. A missing tracker is no error to fs::remove.
  const std::string path = folder + "/Install1394v50.txt";
  fs::remove(path);
  switch (kind) {
    case TrackerKind::kFolder:
      fs::create_directories(path);
      break;
    case TrackerKind::kFifo:
      // Nobody holds the other end, so a plain blocking open of this FIFO would wait for good. A
      // tool that opened the path without a check would hang the test rather than fail it.
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
      break;
    case TrackerKind::kReadOnly:
      // The text is written before the permissions go, as the write could be refused afterwards.
      // Root passes over permission bits, so when the tests run as root the refusal has to come
      // from the installer's own look at the file.
      WriteFileText(path, "stale\n");
      fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      break;
    case TrackerKind::kOversized:
      // The first line names a real installed copy, so a reader that took that line and ignored
      // the size would go ahead with the removal. What the scenario tests is the size.
      WriteFileText(path, line + "\n" + std::string(kOversizedTracker, 'x') + "\n");
      break;
  }
}

void ExpectTrackerKept(const std::string& folder, TrackerKind kind) {
  const std::string path = folder + "/Install1394v50.txt";
  // The status is taken without opening anything, since reading a FIFO that nobody writes would
  // block the test itself.
  const fs::file_status status = fs::symlink_status(path);
  switch (kind) {
    case TrackerKind::kFolder:
      EXPECT_TRUE(fs::is_directory(status)) << path;
      break;
    case TrackerKind::kFifo:
      EXPECT_TRUE(fs::is_fifo(status)) << path;
      break;
    case TrackerKind::kReadOnly:
      EXPECT_EQ(ReadText(path), "stale\n");
      EXPECT_EQ(status.permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      break;
    case TrackerKind::kOversized:
      EXPECT_TRUE(fs::is_regular_file(status)) << path;
      EXPECT_GT(fs::file_size(path), kOversizedTracker);
      break;
  }
}

// The tracker moved from the rig's tools folder to `folder`, and the source list naming
// `folder`: an installation as the installer started from there leaves it.
void MoveInstallation(ToolRig& rig, const std::string& folder) {
  // The tracker moves rather than being copied, so the tools folder of the rig no longer looks
  // like an installation. The source list is rewritten whole, with the new folder as its one
  // entry, as the remover takes out the entry of the folder it runs from.
  fs::rename(rig.bin() + "/Install1394v50.txt", folder + "/Install1394v50.txt");
  WriteFileText(rig.StoreFile("sources.txt"), folder + "\n");
}

// Calls a refused start must not come to: the INF check and everything after it.
const std::vector<std::string> kNothingTouched = {"FindFirstFileW", "Setup", "DeleteFileW",
                                                  "SetFileAttributesW"};

// An installation whose tools folder is `tools`, with a parent folder `parent` that holds the
// tools too and a tracker naming the same copy: where a cut program path would lead.
void InstalledWithAParentDecoy(ToolRig& rig, const std::string& tools, const std::string& parent) {
  // The order matters: the installation is made in the rig's own folder, moved to tools, and then
  // the parent gets tools and a tracker of its own. A quoted name such as
  // "{root}/tools"1/drvremove" cut at its inner quote reads as {root}/tools, whose folder is the
  // parent. A remover that went by it would find all it needs there and delete the wrong tracker.
  Installed(rig);
  ToolRig::InstallTools(tools);
  MoveInstallation(rig, tools);
  ToolRig::InstallTools(parent);
  WriteFileText(parent + "/Install1394v50.txt", rig.store() + "/inf/oem0.inf\n");
}

// Builds the table before any test runs, when there is no rig yet. That is why the paths are
// tokens and why the lambdas take the rig as an argument and hold copies of the loop values they
// need.
std::vector<Scenario> Scenarios() {
  std::vector<Scenario> list;
  // ---- drvinstall
  list.push_back({"InstallHappyPath",
                  Tool::kInstall,
                  [](ToolRig& rig) { WriteFileText(rig.StoreFile("devices.txt"), kDevices); },
                  0,
                  kBinStart + kDestination,
                  kInstallJournal,
                  {"IsWow64Process("},
                  [](const ToolRig& rig) {
                    ExpectStaged(rig, rig.bin());
                    EXPECT_EQ(ReadText(rig.StoreFile("sources.txt")), rig.bin() + "\n");
                    // Present devices with the id, whatever its letter case, get the driver.
                    for (const char* device : {"1394\\A4E7&0100\\00A1", "1394\\a4e7&0100\\00A3"})
                      EXPECT_EQ(DeviceValue(rig, device, "driver"), rig.store() + "/inf/oem0.inf") << device;
                    for (const char* device : {"1394\\A4E7&0100\\00A2", "PCI\\VEN_104C&DEV_8023\\3&1"})
                      EXPECT_EQ(DeviceValue(rig, device, "driver"), "") << device;
                    EXPECT_EQ(DeviceValue(rig, "1394\\A4E7&0100\\00A1", "service"), "vhpd1394");
                    // The interface the device-access module lists the devices under.
                    const platform::Guid& g = kTandrel1394InterfaceGuid;
                    char guid[40];
                    std::snprintf(guid, sizeof guid, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                                  g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                                  g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
                    // The header and the value are searched for as one piece, so the GUID has to
                    // be the first value under this device's own Device Parameters key. A GUID
                    // written under another node would not match.
                    EXPECT_NE(
                        ReadText(rig.StoreFile("registry.txt"))

                            .find("[HKLM\\SYSTEM\\CurrentControlSet\\Enum\\1394\\A4E7&0100\\00A1\\Device "
                                  "Parameters]\nVendorSpecificInterfaceGuid = " +
                                  std::string(guid) + "\n"),
                        std::string::npos);
                  }});
  // The last step is the one that fails. 0xE000020B gets a warning of its own, yet the exit status
  // is 255 all the same, with the copy, service and registry entries in place and the tracker
  // written. The expected piece is the last entry of kInstallJournal, which holds no result so
  // that one can be added here.
  list.push_back({"InstallWithNoDevicePlugged",
                  Tool::kInstall,
                  [](ToolRig& rig) { WriteFileText(rig.StoreFile("devices.txt"), kUnpluggedDevices); },
                  kFailed,
                  kBinStart + kDestination +
                      "UpdateDriverForPlugAndPlayDevices warning: TANDREL device is not plugged in.\n",
                  {kInstallJournal.back() + " -> FALSE error 0xE000020B"},
                  {},
                  [](const ToolRig& rig) {
                    ExpectStaged(rig, rig.bin());
                    EXPECT_EQ(DeviceValue(rig, "1394\\A4E7&0100\\00A2", "driver"), "");
                  }});
  list.push_back({"InstallWithoutTheInf",
                  Tool::kInstall,
                  [](ToolRig& rig) { fs::remove(rig.bin() + "/TANDReL1394.INF"); },
                  kFailed,
                  kBinStart + "INF file '{bin}/TANDReL1394.INF' not found.\nUnable to install driver.\n",
                  {"FindFirstFileW(\"{bin}/TANDReL1394.INF\") -> FALSE error 2"},
                  {"Setup"},
                  [](const ToolRig& rig) { EXPECT_FALSE(Exists(rig.bin() + "/Install1394v50.txt")); }});
  list.push_back({"InstallAgainUsesTheStoredCopyAndRewritesTheTracker",
                  Tool::kInstall,
                  [](ToolRig& rig) {
                    WriteFileText(rig.StoreFile("devices.txt"), kDevices);
                    Install(rig);
                    // Without this text a tracker left over from the first install would pass for
                    // one written by the second.
                    WriteFileText(rig.bin() + "/Install1394v50.txt", "stale\n");
                    rig.ClearJournal();
                  },
                  0,
                  kBinStart + kDestination,
                  {"SetupCopyOEMInfW(\"{bin}/TANDReL1394.INF\", NULL, 1, 0x0, 260) -> TRUE "
                   "\"{store}/inf/oem0.inf\" (stored copy)"},
                  {"oem1"},
                  [](const ToolRig& rig) {
                    ExpectStaged(rig, rig.bin());
                    EXPECT_FALSE(Exists(rig.StoreFile("inf/oem1.inf")));
                  }});
  list.push_back(
      {"InstallBesideAnotherOemInfTakesTheNextName",
       Tool::kInstall,
       [](ToolRig& rig) {
         WriteFileText(rig.StoreFile("devices.txt"), kDevices);
         WriteFileText(rig.StoreFile("inf/oem0.inf"), "[Version]\nSignature = \"$Windows NT$\"\n");
       },
       0,
       kBinStart + "Destination INF file path is '{store}/inf/oem1.inf'.\n",
       {"SetupCopyOEMInfW(\"{bin}/TANDReL1394.INF\", NULL, 1, 0x0, 260) -> TRUE \"{store}/inf/oem1.inf\""},
       {},
       [](const ToolRig& rig) {
         EXPECT_EQ(ReadText(rig.bin() + "/Install1394v50.txt"), rig.store() + "/inf/oem1.inf\n");
         EXPECT_EQ(DeviceValue(rig, "1394\\A4E7&0100\\00A1", "driver"), rig.store() + "/inf/oem1.inf");
       }});
  // Error 80, file exists, is not taken as a failure of the copy, in contrast to error 5 in the
  // next scenario. The install goes on with an empty destination, writes it to the tracker and
  // stops when the INF with the empty name cannot be opened.
  list.push_back(
      {"InstallWhereTheCopyFailsWithFileExists",
       Tool::kInstall,
       [](ToolRig& rig) { WriteFileText(rig.StoreFile("failures.txt"), "SetupCopyOEMInfW = 80\n"); },
       kFailed,
       kBinStart + "Destination INF file path is ''.\n",
       {"SetupCopyOEMInfW(", "SetupOpenInfFileW(\"\", NULL, 0x2) -> FALSE error 2"},
       {"SetupInstallFromInfSectionW"},
       // The tracker gets the destination as the call left it: empty.
       [](const ToolRig& rig) { EXPECT_EQ(ReadText(rig.bin() + "/Install1394v50.txt"), "\n"); }});
  list.push_back(
      {"InstallWhereTheCopyFails",
       Tool::kInstall,
       [](ToolRig& rig) { WriteFileText(rig.StoreFile("failures.txt"), "SetupCopyOEMInfW = 5\n"); },
       kFailed,
       kBinStart + "SetupCopyOEMInf error 5.\n",
       {"SetupAddToSourceListW(0x40"},
       {"SetupOpenInfFileW"},
       [](const ToolRig& rig) {
         EXPECT_EQ(ReadText(rig.StoreFile("sources.txt")), rig.bin() + "\n");
         EXPECT_FALSE(Exists(rig.bin() + "/Install1394v50.txt"));
       }});
  list.push_back(
      {"InstallWhereTheSourceListFails",
       Tool::kInstall,
       [](ToolRig& rig) { WriteFileText(rig.StoreFile("failures.txt"), "SetupAddToSourceListW = 5\n"); },
       kFailed,
       kBinStart + "SetupAddToSourceList error 5.\n",
       {},
       {"SetupCopyOEMInfW"},
       [](const ToolRig& rig) { EXPECT_FALSE(Exists(rig.StoreFile("sources.txt"))); }});
  // A tracker path holding a folder, a FIFO nobody reads or a read-only file: the installer
  // neither waits nor overwrites, whoever runs it, and takes back the copy no tracker names.
  for (const auto& [name, kind] : std::vector<std::pair<const char*, TrackerKind>>{
           {"InstallWhereTheTrackerCannotBeOpened", TrackerKind::kFolder},
           {"InstallWhereTheTrackerIsAFifo", TrackerKind::kFifo},
           {"InstallWhereTheTrackerIsReadOnly", TrackerKind::kReadOnly}}) {
    // The three scenarios differ in what stands at the tracker's path. Each lambda keeps its own
    // copy of kind, because it is called long after the loop that made it has ended.
    list.push_back(
        {name,
         Tool::kInstall,
         [kind = kind](ToolRig& rig) { MakeTracker(rig.bin(), kind); },
         kFailed,
         kBinStart + kDestination + "Cannot open OEM INF tracker file '{bin}/Install1394v50.txt'.\n",
         {"SetupCopyOEMInfW(\"{bin}/TANDReL1394.INF\", NULL, 1, 0x0, 260) -> TRUE",
          "SetupUninstallOEMInfW(\"oem0.inf\", 0x0) -> TRUE"},
         {"SetupOpenInfFileW"},
         [kind = kind](const ToolRig& rig) {
           EXPECT_FALSE(Exists(rig.StoreFile("inf/oem0.inf")));
           EXPECT_FALSE(Exists(rig.StoreFile("inf/oem0.PNF")));
           EXPECT_EQ(ReadText(rig.StoreFile("sources.txt")), rig.bin() + "\n");
           ExpectTrackerKept(rig.bin(), kind);
         }});
  }
  // A read-only tracker naming the copy an earlier install staged: that copy stays.
  list.push_back({"InstallAgainWhereTheTrackerIsReadOnly",
                  Tool::kInstall,
                  [](ToolRig& rig) {
                    Installed(rig);
                    // Done after the install, which has to write the tracker first. The second
                    // install gets the stored copy back, and since this tracker already names that
                    // copy, no uninstall may follow.
                    fs::permissions(rig.bin() + "/Install1394v50.txt", fs::perms::owner_read);
                  },
                  kFailed,
                  kBinStart + kDestination + "Cannot open OEM INF tracker file '{bin}/Install1394v50.txt'.\n",
                  {"SetupCopyOEMInfW(\"{bin}/TANDReL1394.INF\", NULL, 1, 0x0, 260) -> TRUE"},
                  {"SetupUninstallOEMInfW", "SetupOpenInfFileW"},
                  [](const ToolRig& rig) {
                    EXPECT_TRUE(Exists(rig.StoreFile("inf/oem0.inf")));
                    EXPECT_EQ(ReadText(rig.bin() + "/Install1394v50.txt"), rig.store() + "/inf/oem0.inf\n");
                  }});
  // The file copy fails inside the section with error 2. The callback is told 0xE and answers 1,
  // one of the codes it goes on for, and the section still fails. The INF is closed, while
  // services and device update are not reached. Copy and tracker stay, so that the remover can
  // take up from there.
  list.push_back(
      {"InstallWithoutTheDriverFileAbortsTheSection",
       Tool::kInstall,
       [](ToolRig& rig) {
         WriteFileText(rig.StoreFile("devices.txt"), kDevices);
         fs::remove(rig.bin() + "/vhpd1394.sys");
       },
       kFailed,
       kBinStart + kDestination + "SetupInstallFromInfSection error 2.\n",
       {"SetupInstallFromInfSectionW(\"_Install1.NTamd64\", 0x3FF, \"{bin}\", 0x0, callback) -> FALSE "
        "error 2",
        "notify 0xE -> 1", "SetupCloseInfFile() -> TRUE"},
       {"SetupInstallServicesFromInfSectionW", "UpdateDriverForPlugAndPlayDevicesW"},
       [](const ToolRig& rig) {
         EXPECT_FALSE(Exists(rig.StoreFile("drivers/vhpd1394.sys")));
         EXPECT_EQ(ReadText(rig.bin() + "/Install1394v50.txt"), rig.store() + "/inf/oem0.inf\n");
       }});
  // 0xE0000102 appears as -536870654, because this message prints the error as a signed decimal;
  // the device update's message prints its error in hex. A failure of the services keeps the
  // devices from being updated, though the INF is still closed.
  list.push_back({"InstallWhereTheServicesFail",
                  Tool::kInstall,
                  [](ToolRig& rig) {
                    WriteFileText(rig.StoreFile("failures.txt"),
                                  "SetupInstallServicesFromInfSectionW = 0xE0000102\n");
                  },
                  kFailed,
                  kBinStart + kDestination + "SetupInstallServicesFromInfSection error -536870654.\n",
                  {"SetupCloseInfFile() -> TRUE"},
                  {"UpdateDriverForPlugAndPlayDevicesW"},
                  {}});
  list.push_back({"InstallWhereTheDeviceUpdateFails",
                  Tool::kInstall,
                  [](ToolRig& rig) {
                    WriteFileText(rig.StoreFile("devices.txt"), kDevices);
                    WriteFileText(rig.StoreFile("failures.txt"),
                                  "UpdateDriverForPlugAndPlayDevicesW = 0xE0000203\n");
                  },
                  kFailed,
                  kBinStart + kDestination + "UpdateDriverForPlugAndPlayDevices error E0000203.\n",
                  {},
                  {},
                  [](const ToolRig& rig) { ExpectStaged(rig, rig.bin()); }});
  // The program itself is in the tools folder, but its name carries no folder, so GetFullPathNameW
  // adds the current directory. The INF beside the program is not seen, and the install stops
  // before the source list is touched.
  list.push_back(
      {"InstallByBareNameLooksInTheCurrentDirectory",
       Tool::kInstall,
       nullptr,
       kFailed,
       InstallStart("{else}") + "INF file '{else}/TANDReL1394.INF' not found.\nUnable to install driver.\n",
       {},
       {"SetupAddToSourceListW"},
       {},
       true});
  // The INF and the driver file are both put in the current directory, because the sections copy
  // their files from the folder the tool takes for its own. The tracker is written there too, and
  // the program's folder gets none.
  list.push_back({"InstallByBareNameWithTheInfInTheCurrentDirectory",
                  Tool::kInstall,
                  [](ToolRig& rig) {
                    WriteFileText(rig.StoreFile("devices.txt"), kDevices);
                    fs::copy_file(SOURCE_INF_PATH, rig.elsewhere() + "/TANDReL1394.INF");
                    WriteFileText(rig.elsewhere() + "/vhpd1394.sys", "stand-in driver image\n");
                  },
                  0,
                  InstallStart("{else}") + kDestination,
                  {"SetupAddToSourceListW(0x40, \"{else}\") -> TRUE"},
                  {},
                  [](const ToolRig& rig) {
                    ExpectStaged(rig, rig.elsewhere());
                    EXPECT_FALSE(Exists(rig.bin() + "/Install1394v50.txt"));
                  },
                  true});
  list.push_back({"InstallWithoutAStore",
                  Tool::kInstall,
                  nullptr,
                  kFailed,
                  kBinStart + "SetupAddToSourceList error 50.\n",
                  {},
                  {},
                  [](const ToolRig& rig) { EXPECT_TRUE(fs::is_empty(rig.store())); },
                  false,
                  false});
  // A store variable naming a folder that is not there: the message names it, and nothing is made.
  list.push_back({"InstallWithAStoreFolderThatDoesNotExist",
                  Tool::kInstall,
                  [](ToolRig& rig) { fs::remove_all(rig.store()); },
                  kFailed,
                  kStoreMissing + kBinStart + "SetupAddToSourceList error 50.\n",
                  {},
                  {},
                  [](const ToolRig& rig) { EXPECT_FALSE(Exists(rig.store())); }});
  // The installer does not ask for the system's width: IsWow64Process must not appear, and the
  // amd64 section is used on a store set to 32 bits. The remover does ask, and on such a store
  // picks the NTx86 names.
  list.push_back({"InstallOnA32BitStoreStillUsesTheAmd64Sections",
                  Tool::kInstall,
                  [](ToolRig& rig) {
                    WriteFileText(rig.StoreFile("devices.txt"), kDevices);
                    WriteFileText(rig.StoreFile("system.txt"), "bits = 32\n");
                  },
                  0,
                  kBinStart + kDestination,
                  {"SetupInstallFromInfSectionW(\"_Install1.NTamd64\""},
                  {"IsWow64Process(", "NTx86"},
                  {}});
  // Tools folders of 235 characters (every path fits, the messages are cut), 250 (the program's
  // path does not fit), 246 (the INF path does not) and 242 (only the tracker path does not).
  for (const auto& [name, chars, status] : std::vector<std::tuple<const char*, size_t, int>>{
           {"InstallCutsLongMessagesAt255Characters", 235, 0},
           {"InstallFromAPathTooLongToExpand", 250, kFailed},
           {"InstallWhereTheInfPathWouldNotFit", 246, kFailed},
           {"InstallWhereTheTrackerPathWouldNotFit", 242, kFailed}}) {
    // The messages, journal and check are left empty here. With toolsChars set, the test works out
    // the messages itself from the folder's real path and checks the tracker of the run that
    // succeeds.
    list.push_back({name,
                    Tool::kInstall,
                    [](ToolRig& rig) { WriteFileText(rig.StoreFile("devices.txt"), kDevices); },
                    status,
                    "",
                    {},
                    {},
                    nullptr,
                    false,
                    true,
                    chars});
  }
  // A '"' in the tools folder's name. Without white space in the path the command line carries
  // the name unquoted, and the installer works in its own folder, not in the parent (which holds
  // the tools too); with white space as well no quoting carries it, and the installer refuses.
  list.push_back({"InstallFromAFolderWithAQuoteInItsName",
                  Tool::kInstall,
                  [](ToolRig& rig) {
                    WriteFileText(rig.StoreFile("devices.txt"), kDevices);
                    // The parent gets the tools as well, so a start that took the parent for its
                    // folder would succeed there; the checks below on the tracker's place and on
                    // the source list would then show it.
                    ToolRig::InstallTools(rig.plain());
                  },
                  0,
                  InstallStart("{plain}/tools\"1") + kDestination,
                  {"SetupAddToSourceListW(0x40, \"{plain}/tools\"1\") -> TRUE",
                   "SetupInstallFromInfSectionW(\"_Install1.NTamd64\", 0x3FF, \"{plain}/tools\"1\", 0x0, "
                   "callback) -> TRUE"},
                  {},
                  [](const ToolRig& rig) {
                    ExpectStaged(rig, rig.plain() + "/tools\"1");
                    EXPECT_FALSE(Exists(rig.plain() + "/Install1394v50.txt"));
                    EXPECT_EQ(ReadText(rig.StoreFile("sources.txt")), rig.plain() + "/tools\"1\n");
                  },
                  false,
                  true,
                  0,
                  "{plain}/tools\"1"});
  // The name has to be quoted for its white space, and the quote inside it ends it early. After
  // {root}/tools the next character is 1, neither white space nor the line's end, so
  // ProgramNameIsWhole refuses. The message shows the part that was read, and no path message
  // comes before it.
  list.push_back({"InstallFromAQuotedFolderTheCommandLineCannotCarry",
                  Tool::kInstall,
                  [](ToolRig& rig) {
                    WriteFileText(rig.StoreFile("devices.txt"), kDevices);
                    ToolRig::InstallTools(rig.root());
                  },
                  kFailed,
                  "Unable to parse executable name '{root}/tools'.\nUnable to install driver.\n",
                  {},
                  kNothingTouched,
                  [](const ToolRig& rig) {
                    EXPECT_FALSE(Exists(rig.root() + "/Install1394v50.txt"));
                    EXPECT_FALSE(Exists(rig.root() + "/tools\"1/Install1394v50.txt"));
                    EXPECT_FALSE(Exists(rig.StoreFile("inf")));
                    EXPECT_FALSE(Exists(rig.StoreFile("sources.txt")));
                  },
                  false,
                  true,
                  0,
                  "{root}/tools\"1"});
  // ---- drvremove
  list.push_back(
      {"RemoveHappyPath", Tool::kRemove, Installed, 0, "", kRemoveJournal, {}, [](const ToolRig& rig) {
         ExpectUninstalled(rig);
         EXPECT_EQ(ReadText(rig.StoreFile("sources.txt")), "");
       }});
  // The remover with a '"' in its folder's name: as the installer.
  list.push_back(
      {"RemoveFromAFolderWithAQuoteInItsName",
       Tool::kRemove,
       [](ToolRig& rig) { InstalledWithAParentDecoy(rig, rig.plain() + "/tools\"1", rig.plain()); },
       0,
       "",
       {"SetupRemoveFromSourceListW(0x40, \"{plain}/tools\"1\") -> TRUE",
        "SetupOpenInfFileW(\"{plain}/tools\"1/TANDReL1394.INF\", NULL, 0x2) -> TRUE",
        "DeleteFileW(\"{plain}/tools\"1/Install1394v50.txt\") -> TRUE"},
       {"DeleteFileW(\"{plain}/Install1394v50.txt\")"},
       [](const ToolRig& rig) {
         // ExpectUninstalled looks for a tracker in the rig's own folder, where MoveInstallation
         // left none, so the tracker's real place is checked separately. The parent's tracker must
         // still name the copy, even though that copy is gone.
         ExpectUninstalled(rig);
         EXPECT_FALSE(Exists(rig.plain() + "/tools\"1/Install1394v50.txt"));
         EXPECT_EQ(ReadText(rig.plain() + "/Install1394v50.txt"), rig.store() + "/inf/oem0.inf\n");
         EXPECT_EQ(ReadText(rig.StoreFile("sources.txt")), "");
       },
       false,
       true,
       0,
       "{plain}/tools\"1"});
  list.push_back({"RemoveFromAQuotedFolderTheCommandLineCannotCarry",
                  Tool::kRemove,
                  [](ToolRig& rig) { InstalledWithAParentDecoy(rig, rig.root() + "/tools\"1", rig.root()); },
                  kFailed,
                  "",
                  {},
                  kNothingTouched,
                  [](const ToolRig& rig) {
                    EXPECT_TRUE(Exists(rig.root() + "/tools\"1/Install1394v50.txt"));
                    EXPECT_EQ(ReadText(rig.root() + "/Install1394v50.txt"), rig.store() + "/inf/oem0.inf\n");
                    EXPECT_TRUE(Exists(rig.StoreFile("inf/oem0.inf")));
                    EXPECT_EQ(DeviceSections(rig), kAllDevices);
                    EXPECT_TRUE(HoldsTheService(rig));
                    EXPECT_EQ(ReadText(rig.StoreFile("sources.txt")), rig.root() + "/tools\"1\n");
                  },
                  false,
                  true,
                  0,
                  "{root}/tools\"1"});
  // The source list entry goes before the tracker is read, so it is gone although the removal
  // fails. Without a tracker the remover does not know which copy is its own and leaves copy and
  // devices alone.
  list.push_back({"RemoveWithoutATracker",
                  Tool::kRemove,
                  [](ToolRig& rig) {
                    Installed(rig);
                    fs::remove(rig.bin() + "/Install1394v50.txt");
                  },
                  kFailed,
                  "",
                  {"SetupRemoveFromSourceListW(0x40, \"{bin}\") -> TRUE"},
                  {"SetupUninstallOEMInfW", "DeleteFileW", "SetupDiGetClassDevsW"},
                  [](const ToolRig& rig) {
                    EXPECT_EQ(ReadText(rig.StoreFile("sources.txt")), "");
                    EXPECT_TRUE(Exists(rig.StoreFile("inf/oem0.inf")));
                    EXPECT_EQ(DeviceSections(rig), kAllDevices);
                  }});
  // A folder, a FIFO nobody writes or a file far larger than any tracker is no tracker: the
  // remover stops as without one, touching neither the INF copy nor the devices.
  for (const auto& [name, kind] : std::vector<std::pair<const char*, TrackerKind>>{
           {"RemoveWithAFolderAtTheTrackerPath", TrackerKind::kFolder},
           {"RemoveWithAFifoAtTheTrackerPath", TrackerKind::kFifo},
           {"RemoveWithAnOversizedTracker", TrackerKind::kOversized}}) {
    list.push_back({name,
                    Tool::kRemove,
                    [kind = kind](ToolRig& rig) {
                      Installed(rig);
                      // Replaces the tracker the install has just written, and so must come after
                      // it. The path given is that of the installed copy, which the oversized file
                      // has on its first line.
                      MakeTracker(rig.bin(), kind, rig.store() + "/inf/oem0.inf");
                    },
                    kFailed,
                    "",
                    {"SetupRemoveFromSourceListW(0x40, \"{bin}\") -> TRUE"},
                    {"SetupUninstallOEMInfW", "DeleteFileW", "SetFileAttributesW", "SetupDiGetClassDevsW",
                     "SetupOpenInfFileW"},
                    [kind = kind](const ToolRig& rig) {
                      EXPECT_EQ(ReadText(rig.StoreFile("sources.txt")), "");
                      EXPECT_TRUE(Exists(rig.StoreFile("inf/oem0.inf")));
                      EXPECT_TRUE(Exists(rig.StoreFile("inf/oem0.PNF")));
                      EXPECT_EQ(DeviceSections(rig), kAllDevices);
                      ExpectTrackerKept(rig.bin(), kind);
                    }});
  }
  list.push_back({"RemoveWithAStoreFolderThatDoesNotExist",
                  Tool::kRemove,
                  [](ToolRig& rig) {
                    Installed(rig);
                    fs::remove_all(rig.store());
                  },
                  kFailed,
                  kStoreMissing,
                  {},
                  {},
                  [](const ToolRig& rig) {
                    EXPECT_FALSE(Exists(rig.store()));
                    EXPECT_TRUE(Exists(rig.bin() + "/Install1394v50.txt"));
                  }});
  // An empty tracker is a tracker, unlike a missing one, and the removal succeeds. With no path to
  // go by it skips the INF copy and its .PNF, which stay in the store, but it removes the devices,
  // runs the sections and deletes the tracker.
  list.push_back({"RemoveWithAnEmptyTracker",
                  Tool::kRemove,
                  [](ToolRig& rig) {
                    Installed(rig);
                    WriteFileText(rig.bin() + "/Install1394v50.txt", "");
                  },
                  0,
                  "",
                  {"SetupDiCallClassInstaller(0x5, 1)",
                   "SetupInstallServicesFromInfSectionW(\"_Install1.NTamd64.Services\", 0x4) -> TRUE",
                   "DeleteFileW(\"{bin}/Install1394v50.txt\") -> TRUE"},
                  {"LoadLibraryW", "oem0"},
                  [](const ToolRig& rig) {
                    EXPECT_TRUE(Exists(rig.StoreFile("inf/oem0.inf")));
                    EXPECT_TRUE(Exists(rig.StoreFile("inf/oem0.PNF")));
                    EXPECT_FALSE(Exists(rig.bin() + "/Install1394v50.txt"));
                    EXPECT_EQ(DeviceSections(rig), kKeptDevices);
                  }});
  // The '\r' must not become part of the copy's name, and the second line must be ignored. The
  // calls are then the same as for the installer's own tracker, as the shared kRemoveJournal
  // shows.
  list.push_back({"RemoveWithATrackerInWindowsLineEnds",
                  Tool::kRemove,
                  [](ToolRig& rig) {
                    Installed(rig);
                    WriteFileText(rig.bin() + "/Install1394v50.txt",
                                  rig.store() + "/inf/oem0.inf\r\nsecond line\r\n");
                  },
                  0,
                  "",
                  kRemoveJournal,
                  {},
                  ExpectUninstalled});
  // A tracker naming anything but a copy in the INF store is refused before anything it names
  // is touched.
  for (const auto& [name, tracked] : std::vector<std::pair<const char*, std::string>>{
           {"RemoveWithATrackerNamingAnotherFile", "{else}/victim.inf"},
           {"RemoveWithATrackerClimbingOutOfTheStore", "{store}/inf/../../elsewhere/victim.inf"},
           {"RemoveWithATrackerNamingANonOemInf", "{store}/inf/victim.inf"},
           {"RemoveWithATrackerInASubfolder", "{store}/inf/sub/oem0.inf"},
           {"RemoveWithATrackerWithoutAFolder", "oem0.inf"}}) {
    list.push_back({name,
                    Tool::kRemove,
                    [tracked = tracked](ToolRig& rig) {
                      Installed(rig);
                      // Each place the five paths could lead to gets files to lose: a pair of
                      // victims in elsewhere, in inf and in inf/sub, and an oem0.inf in inf/sub
                      // whose name alone would look right. The .PNF is there because the remover
                      // deletes it along with the INF.
                      for (const char* file : {"victim.inf", "victim.PNF"}) {
                        WriteFileText(rig.elsewhere() + "/" + file, "keep\n");
                        WriteFileText(rig.StoreFile("inf/") + file, "keep\n");
                        WriteFileText(rig.StoreFile("inf/sub/") + file, "keep\n");
                      }
                      WriteFileText(rig.StoreFile("inf/sub/oem0.inf"), "keep\n");
                      WriteFileText(rig.bin() + "/Install1394v50.txt", Replace(tracked, rig) + "\n");
                    },
                    kFailed,
                    "",
                    {"SetupRemoveFromSourceListW(0x40, \"{bin}\") -> TRUE"},
                    {"DeleteFileW", "SetFileAttributesW", "SetupUninstallOEMInfW", "SetupDiGetClassDevsW"},
                    [](const ToolRig& rig) {
                      EXPECT_TRUE(Exists(rig.bin() + "/Install1394v50.txt"));
                      EXPECT_TRUE(Exists(rig.StoreFile("inf/oem0.inf")));
                      for (const char* file : {"victim.inf", "victim.PNF"}) {
                        EXPECT_EQ(ReadText(rig.elsewhere() + "/" + file), "keep\n");
                        EXPECT_EQ(ReadText(rig.StoreFile("inf/") + file), "keep\n");
                      }
                      EXPECT_EQ(ReadText(rig.StoreFile("inf/sub/oem0.inf")), "keep\n");
                      EXPECT_EQ(DeviceSections(rig), kAllDevices);
                    }});
  }
  // Takes the write permission from the three files the remover deletes. It runs after the
  // install, which creates them, and serves the next two scenarios.
  const auto readOnly = [](ToolRig& rig) {
    Installed(rig);
    for (const std::string& file :
         {rig.StoreFile("inf/oem0.inf"), rig.StoreFile("inf/oem0.PNF"), rig.bin() + "/Install1394v50.txt"})
      fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
  };
  // The system's uninstall fails with error 5 on the read-only copy, and the remover falls back to
  // deleting the files itself. For each file the attributes are cleared before the delete, since a
  // read-only file refuses it.
  list.push_back({"RemoveReadOnlyFiles",
                  Tool::kRemove,
                  readOnly,
                  0,
                  "",
                  {"SetupUninstallOEMInfW(\"oem0.inf\", 0x1) -> FALSE error 5",
                   "SetFileAttributesW(\"{store}/inf/oem0.inf\", 0x0) -> TRUE",
                   "DeleteFileW(\"{store}/inf/oem0.inf\") -> TRUE",
                   "SetFileAttributesW(\"{store}/inf/oem0.PNF\", 0x0) -> TRUE",
                   "DeleteFileW(\"{store}/inf/oem0.PNF\") -> TRUE",
                   "SetFileAttributesW(\"{bin}/Install1394v50.txt\", 0x0) -> TRUE",
                   "DeleteFileW(\"{bin}/Install1394v50.txt\") -> TRUE"},
                  {},
                  ExpectUninstalled});
  // Here the library loads but lacks the function, so the fallback is taken without an uninstall
  // call, and the library is still freed. The barred text ends in '(' because the name alone also
  // appears in the GetProcAddress line, where a quote follows it.
  list.push_back({"RemoveReadOnlyFilesWithoutTheUninstallFunction",
                  Tool::kRemove,
                  [readOnly](ToolRig& rig) {
                    readOnly(rig);
                    WriteFileText(rig.StoreFile("system.txt"), "missing = SetupUninstallOEMInfW\n");
                  },
                  0,
                  "",
                  {"GetProcAddress(SetupAPI.DLL, \"SetupUninstallOEMInfW\") -> FALSE error 127",
                   "FreeLibrary(SetupAPI.DLL) -> TRUE", "DeleteFileW(\"{store}/inf/oem0.inf\") -> TRUE",
                   "DeleteFileW(\"{store}/inf/oem0.PNF\") -> TRUE"},
                  {"SetupUninstallOEMInfW("},
                  ExpectUninstalled});
  list.push_back(
      {"RemoveWithoutTheSetupLibrary",
       Tool::kRemove,
       [](ToolRig& rig) {
         Installed(rig);
         WriteFileText(rig.StoreFile("system.txt"), "missing = SetupAPI.DLL\n");
       },
       0,
       "",
       {"LoadLibraryW(\"SetupAPI.DLL\") -> FALSE error 126", "DeleteFileW(\"{store}/inf/oem0.inf\") -> TRUE"},
       {"GetProcAddress(SetupAPI", "FreeLibrary"},
       ExpectUninstalled});
  for (const auto& [name, system] : std::vector<std::pair<const char*, const char*>>{
           {"RemoveOnA32BitSystem", "bits = 32\n"},
           {"RemoveWithoutIsWow64Process", "missing = IsWow64Process\n"}}) {
    // A system that reports 32 bits and one without IsWow64Process lead to the same names: where
    // the function is missing the remover takes the system for a 32-bit one. The setting is
    // written after the install, which used the amd64 sections, and the NTx86 ones must remove the
    // same things.
    list.push_back(
        {name,
         Tool::kRemove,
         [system = system](ToolRig& rig) {
           Installed(rig);
           WriteFileText(rig.StoreFile("system.txt"), system);
         },
         0,
         "",
         {"SetupInstallFromInfSectionW(\"_Install1.NTx86\", 0x4, \"{bin}\", 0x0, callback) -> TRUE",
          "SetupInstallServicesFromInfSectionW(\"_Install1.NTx86.Services\", 0x4) -> TRUE",
          "SetupInstallFromInfSectionW(\"_Install1.NTx86.Remove\", 0x4, \"{bin}\", 0x0, callback) -> TRUE",
          "SetupInstallServicesFromInfSectionW(\"_Install1.NTx86.Remove.Services\", 0x4) -> TRUE"},
         {"NTamd64"},
         ExpectUninstalled});
  }
  list.push_back({"RemoveByBareNameLooksForTheTrackerInTheCurrentDirectory",
                  Tool::kRemove,
                  [](ToolRig& rig) {
                    Installed(rig);
                    // With the INF in the current directory the common start succeeds, so the run
                    // reaches the tracker, which is missing there.
                    fs::copy_file(SOURCE_INF_PATH, rig.elsewhere() + "/TANDReL1394.INF");
                  },
                  kFailed,
                  "",
                  {"SetupRemoveFromSourceListW(0x40, \"{else}\") -> TRUE"},
                  {"DeleteFileW"},
                  [](const ToolRig& rig) {
                    EXPECT_TRUE(Exists(rig.bin() + "/Install1394v50.txt"));
                    EXPECT_TRUE(Exists(rig.StoreFile("inf/oem0.inf")));
                    EXPECT_EQ(ReadText(rig.StoreFile("sources.txt")), rig.bin() + "\n");
                  },
                  true});
  list.push_back({"RemoveWithoutTheInf",
                  Tool::kRemove,
                  [](ToolRig& rig) {
                    Installed(rig);
                    fs::remove(rig.bin() + "/TANDReL1394.INF");
                  },
                  kFailed,
                  "",
                  {},
                  {"Setup", "DeleteFileW"},
                  [](const ToolRig& rig) { EXPECT_TRUE(Exists(rig.bin() + "/Install1394v50.txt")); }});
  // Injected failures of the remover's calls.
  struct Injected {
    const char* name;
    // A line for failures.txt: a call and the error it is to fail with. With a number after the
    // name, as in SetupDiEnumDeviceInfo:2 = 1, just that call in the count fails and the ones
    // before it go through; without one, repeated calls fail as well.
    const char* failure;
    int status;
    std::vector<std::string> journal;
    std::vector<std::string> notInJournal;
    std::function<void(const ToolRig&)> check;
  };
  // The entries follow the order of the remover's calls. In the journal the enumeration index
  // counts from 0 and the device number from 1: the second enumeration is
  // SetupDiEnumDeviceInfo(1), and the node at index 0 is removed as number 1.
  const std::vector<Injected> injected = {
      {"RemoveWhereTheSourceListFails",
       "SetupRemoveFromSourceListW = 5",
       kFailed,
       {},
       {"DeleteFileW"},
       [](const ToolRig& rig) {
         EXPECT_TRUE(Exists(rig.bin() + "/Install1394v50.txt"));
         EXPECT_EQ(DeviceSections(rig), kAllDevices);
       }},
      {"RemoveWhereTheDeviceListFails",
       "SetupDiGetClassDevsW = 8",
       kFailed,
       {"SetupDiGetClassDevsW(NULL, NULL, 0x4) -> FALSE error 8"},
       {"SetupOpenInfFileW", "DeleteFileW(\"{bin}/Install1394v50.txt\")"},
       [](const ToolRig& rig) {
         // The copy went before the device list was asked for, while the nodes and the tracker
         // remain. The repeated removal must therefore cope with a tracker whose copy is already
         // gone.
         EXPECT_FALSE(Exists(rig.StoreFile("inf/oem0.inf")));
         EXPECT_EQ(DeviceSections(rig), kAllDevices);
       }},
      // The first device is removed on the second property read; the third read fails.
      {"RemoveWhereAPropertyReadFails",
       "SetupDiGetDeviceRegistryPropertyW:3 = 5",
       kFailed,
       {"SetupDiCallClassInstaller(0x5, 1) -> TRUE",
        "SetupDiGetDeviceRegistryPropertyW(2, 0x2, 0) -> FALSE error 5",
        "SetupDiDestroyDeviceInfoList() -> TRUE"},
       {"SetupDiEnumDeviceInfo(2)", "SetupOpenInfFileW"},
       [](const ToolRig& rig) {
         // 00A1 was removed before the failure and has no section any more; 00A2, whose read
         // failed, is still there with its present = 0. The list of devices is destroyed on this
         // way out too, and the INF is not opened.
         EXPECT_EQ(DeviceValue(rig, "1394\\A4E7&0100\\00A1", "present"), "(no device)");
         EXPECT_EQ(DeviceValue(rig, "1394\\A4E7&0100\\00A2", "present"), "0");
       }},
      {"RemoveWhereTheEnumerationEndsWithAnError",
       "SetupDiEnumDeviceInfo:2 = 1",
       kFailed,
       {"SetupDiCallClassInstaller(0x5, 1) -> TRUE", "SetupDiEnumDeviceInfo(1) -> FALSE error 1",
        "SetupDiDestroyDeviceInfoList() -> TRUE"},
       {"SetupOpenInfFileW"},
       [](const ToolRig& rig) { EXPECT_EQ(DeviceValue(rig, "1394\\A4E7&0100\\00A2", "present"), "0"); }},
      // A node that cannot be removed fails the removal, whether or not the others go: the
      // walk and the removal sections go on, and the tracker stays for the next run.
      {"RemoveWhereEachDeviceRemovalFails",
       "SetupDiCallClassInstaller = 5",
       kFailed,
       {"SetupDiCallClassInstaller(0x5, 1) -> FALSE error 5",
        "SetupDiCallClassInstaller(0x5, 2) -> FALSE error 5",
        "SetupInstallServicesFromInfSectionW(\"_Install1.NTamd64.Services\", 0x4) -> TRUE",
        "SetupInstallServicesFromInfSectionW(\"_Install1.NTamd64.Remove.Services\", 0x4) -> TRUE",
        "SetupCloseInfFile() -> TRUE"},
       {"DeleteFileW(\"{bin}/Install1394v50.txt\")"},
       [](const ToolRig& rig) { EXPECT_EQ(DeviceSections(rig), kAllDevices); }},
      {"RemoveWhereOneDeviceRemovalFails",
       "SetupDiCallClassInstaller:2 = 5",
       kFailed,
       {"SetupDiCallClassInstaller(0x5, 1) -> TRUE", "SetupDiCallClassInstaller(0x5, 2) -> FALSE error 5",
        "SetupDiCallClassInstaller(0x5, 6) -> TRUE",
        "SetupInstallServicesFromInfSectionW(\"_Install1.NTamd64.Remove.Services\", 0x4) -> TRUE"},
       {"DeleteFileW(\"{bin}/Install1394v50.txt\")"},
       [](const ToolRig& rig) {
         EXPECT_EQ(DeviceSections(rig), "[1394\\A4E7&0100\\00A2] " + std::string(kKeptDevices));
         EXPECT_FALSE(HoldsTheService(rig));
         EXPECT_FALSE(HoldsThePackageEntry(rig));
       }},
      {"RemoveWhereTheInfCannotBeOpened",
       "SetupOpenInfFileW = 2",
       kFailed,
       {"SetupDiDestroyDeviceInfoList() -> TRUE"},
       {"SetupInstallFromInfSectionW"},
       ExpectRemoved},
      {"RemoveWhereTheSectionFails",
       "SetupInstallFromInfSectionW = 5",
       kFailed,
       {"SetupCloseInfFile() -> TRUE"},
       {"SetupInstallServicesFromInfSectionW"},
       ExpectRemoved},
      {"RemoveWhereTheServicesFail",
       "SetupInstallServicesFromInfSectionW = 5",
       kFailed,
       {"SetupInstallServicesFromInfSectionW(\"_Install1.NTamd64.Services\", 0x4) -> FALSE error 5",
        "SetupCloseInfFile() -> TRUE"},
       {"NTamd64.Remove"},
       ExpectRemoved},
      {"RemoveWhereTheRemovalSectionFails",
       "SetupInstallFromInfSectionW:2 = 5",
       kFailed,
       {"SetupInstallServicesFromInfSectionW(\"_Install1.NTamd64.Services\", 0x4) -> TRUE",
        "SetupInstallFromInfSectionW(\"_Install1.NTamd64.Remove\", 0x4, \"{bin}\", 0x0, callback) -> FALSE "
        "error 5",
        "SetupCloseInfFile() -> TRUE"},
       {"NTamd64.Remove.Services"},
       [](const ToolRig& rig) {
         // The first call for a section went through and the second, for the removal section,
         // failed. Package entry and service are both still there, as these go with the removal
         // sections and not with the install's own.
         ExpectRemoved(rig);
         EXPECT_TRUE(HoldsThePackageEntry(rig));
         EXPECT_TRUE(HoldsTheService(rig));
       }},
      {"RemoveWhereTheServiceRemovalFails",
       "SetupInstallServicesFromInfSectionW:2 = 5",
       kFailed,
       {"SetupInstallFromInfSectionW(\"_Install1.NTamd64.Remove\", 0x4, \"{bin}\", 0x0, callback) -> TRUE",
        "SetupInstallServicesFromInfSectionW(\"_Install1.NTamd64.Remove.Services\", 0x4) -> FALSE error 5",
        "SetupCloseInfFile() -> TRUE"},
       {},
       [](const ToolRig& rig) {
         ExpectRemoved(rig);
         EXPECT_FALSE(HoldsThePackageEntry(rig));
         EXPECT_TRUE(HoldsTheService(rig));
         EXPECT_TRUE(HoldsTheEventLogEntry(rig));
       }},
  };
  for (const Injected& entry : injected) {
    // A removal that failed keeps the tracker, so that the same removal run again once the
    // failure is gone takes away everything the install put in place.
    const auto check = [entry](const ToolRig& rig) {
      entry.check(rig);
      if (entry.status == 0) {
        EXPECT_FALSE(Exists(rig.bin() + "/Install1394v50.txt"));
        return;
      }
      EXPECT_EQ(ReadText(rig.bin() + "/Install1394v50.txt"), rig.store() + "/inf/oem0.inf\n");
      fs::remove(rig.StoreFile("failures.txt"));
      // This run meets a half-removed installation that differs from entry to entry, so the
      // remover must accept that some of its work is done already. Its journal lines come after
      // the test has read the journal, and do not count in the comparison.
      const RunResult again = rig.Run(Tool::kRemove, rig.bin(), rig.elsewhere());
      EXPECT_EQ(again.status, 0) << "the second removal\n" << rig.Journal();
      ExpectUninstalled(rig);
    };
    list.push_back({entry.name, Tool::kRemove,
                    [failure = std::string(entry.failure)](ToolRig& rig) {
                      // The failure is set up after the install, which makes some of the same
                      // calls, SetupOpenInfFileW among them, and would fail on it.
                      Installed(rig);
                      WriteFileText(rig.StoreFile("failures.txt"), failure + "\n");
                    },
                    entry.status, "", entry.journal, entry.notInJournal, check});
  }
  return list;
}

// GoogleTest finds this through the type's namespace and prints the scenario's name in its reports
// in place of a dump of the object's bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class DriverTools : public ::testing::TestWithParam<Scenario> {};

TEST_P(DriverTools, RunsAsTheScenarioSays) {
  const Scenario& scenario = GetParam();
  ToolRig rig;
  if (scenario.arrange) scenario.arrange(rig);
  // An arrange step that calls Install can fail there and return as usual; going on would report
  // the errors of a run that was not set up.
  if (HasFatalFailure()) return;
  std::string tools = rig.bin();
  if (scenario.toolsChars != 0) {
    tools = LongFolder(rig, scenario.toolsChars);
    ToolRig::InstallTools(tools);
  } else if (scenario.tools != nullptr) {
    tools = Replace(scenario.tools, rig);
    ToolRig::InstallTools(tools);
  }
  const RunResult result =
      rig.Run(scenario.tool, tools, rig.elsewhere(), scenario.bareName, scenario.withStore);

  EXPECT_EQ(result.status, scenario.status) << result.errors;
  if (scenario.toolsChars != 0) {
    EXPECT_EQ(result.errors, LongPathMessages(rig, tools));
    if (scenario.status == 0) {
      EXPECT_EQ(ReadText(tools + "/Install1394v50.txt"), rig.store() + "/inf/oem0.inf\n");
    }
  } else {
    EXPECT_EQ(result.errors, Replace(scenario.errors, rig));
  }

  const std::string journal = rig.Journal();
  // Where the last piece found begins. The next search starts at that place and not behind it, so
  // two pieces may come from one line, and a piece already matched may match again. A piece that
  // is missing leaves the position alone, and the ones after it are still looked for.
  size_t at = 0;
  for (const std::string& piece : scenario.journal) {
    const size_t found = journal.find(Replace(piece, rig), at);
    EXPECT_NE(found, std::string::npos) << "journal lacks, in order: " << Replace(piece, rig) << "\n"
                                        << journal;
    if (found != std::string::npos) at = found;
  }
  for (const std::string& piece : scenario.notInJournal)
    EXPECT_EQ(journal.find(Replace(piece, rig)), std::string::npos) << "journal holds " << piece << "\n"
                                                                    << journal;
  if (scenario.check) scenario.check(rig);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DriverTools, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           // The name becomes part of the test's name, so scenario names have to
                           // be unique and consist of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// A folder on a file system with no room left: a tmpfs in a mount namespace of the test
// process's own (the programs it starts share it), filled up once what it should hold is in it.
// Root only.
class FullFolder {
 public:
  explicit FullFolder(std::string folder) : folder_(std::move(folder)) {}
  ~FullFolder() {
    // MNT_DETACH takes the mount out of the tree at once, even if something still has a file on it
    // open.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  FullFolder(const FullFolder&) = delete;
  FullFolder& operator=(const FullFolder&) = delete;

  // An empty file system of `bytes` at the folder.
  bool Mount(uintmax_t bytes) {
    // First the process gets a mount namespace of its own, then the mounts in it are made private.
    // A new namespace takes over the sharing of the old one, so without the second step the tmpfs
    // could also appear outside the test process. The process does not go back to the old
    // namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return false;
    fs::create_directories(folder_);
    const std::string options = "size=" + std::to_string(bytes);
    // The size is given in bytes: 8u << 20 makes it size=8388608. mounted_ is set from this
    // result, so the destructor does not try to undo a mount that failed.
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    return mounted_;
  }
  // Takes the room that is left; false unless the file system ends up full.
  bool Fill() const {
    const int fd = ::open(Filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Writes 64 KiB at a time until the room runs out, then halves the block: 65536, 32768 and so
    // on to 1, and the loop ends at 0. A short write counts as progress, and the next attempt
    // brings the error. An error other than ENOSPC ends the loop early, and the check of the free
    // blocks then decides the result.
    const std::string block(1u << 16, 'f');
    for (size_t size = block.size(); size > 0;) {
      if (::write(fd, block.data(), size) < 0) {
        if (errno != ENOSPC) break;
        size /= 2;  // the last pages
      }
    }
    ::close(fd);
    struct statvfs info {};
    // Asks the file system itself rather than go by the failed writes: the tests need it to have
    // no block left for the programs.
    return ::statvfs(folder_.c_str(), &info) == 0 && info.f_bavail == 0;
  }
  void MakeRoom() const { fs::remove(Filler()); }

 private:
  std::string Filler() const { return folder_ + "/filler"; }

  std::string folder_;
  bool mounted_ = false;
};

// What an install put into the store, bar the driver file a removal leaves (see the README).
void ExpectNothingOfTheInstallInTheStore(const ToolRig& rig) {
  EXPECT_TRUE(!Exists(rig.StoreFile("inf")) || fs::is_empty(rig.StoreFile("inf")));
  EXPECT_EQ(ReadText(rig.StoreFile("sources.txt")), "");
  EXPECT_FALSE(HoldsTheService(rig));
  EXPECT_FALSE(HoldsTheEventLogEntry(rig));
  EXPECT_FALSE(HoldsThePackageEntry(rig));
}

// With no room for the tracker the installer stops before any section runs, keeping any
// earlier tracker whole, and leaves no copy that the tracker does not name: once room is made,
// the remover leaves the store clean.
TEST(DriverToolsOnAFullDisk, InstallStopsBeforeAnySectionAndRemoveLeavesTheStoreClean) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a full file system takes root";
  // Both passes end with a clean store, by different ways: on a first install the installer takes
  // back its copy, and after an earlier install the remover does the work from the tracker that
  // was kept.
  for (const bool installedBefore : {false, true}) {
    SCOPED_TRACE(installedBefore ? "installed before the disk filled up" : "first install");
    ToolRig rig;
    const std::string tools = rig.root() + "/full";
    // Declared after the rig and so destroyed before it: the mount is off the folder by the time
    // the rig is destroyed.
    FullFolder full(tools);
    // The tools with a little room to spare, as before the disk filled up.
    ASSERT_TRUE(full.Mount(fs::file_size(DRVINSTALL_PATH) + fs::file_size(DRVREMOVE_PATH) + (1u << 20)))
        << std::strerror(errno);
    // After the mount, as a mounted file system hides what the folder held before.
    ToolRig::InstallTools(tools);
    WriteFileText(rig.StoreFile("devices.txt"), kDevices);
    if (installedBefore) {
      ASSERT_EQ(rig.Run(Tool::kInstall, tools, rig.elsewhere()).status, 0);
      rig.ClearJournal();
    }
    // Filled once the tools, and in the second pass the tracker, are in place; programs and
    // earlier tracker can still be read, but nothing new fits.
    ASSERT_TRUE(full.Fill());

    const RunResult install = rig.Run(Tool::kInstall, tools, rig.elsewhere());
    EXPECT_EQ(install.status, kFailed);
    EXPECT_EQ(install.errors,
              Replace(InstallStart(tools) + kDestination + "Cannot open OEM INF tracker file '" + tools +
                          "/Install1394v50.txt'.\n",
                      rig));
    const std::string journal = rig.Journal();
    for (const char* call : {"SetupOpenInfFileW", "SetupInstallFromInfSectionW",
                             "SetupInstallServicesFromInfSectionW", "UpdateDriverForPlugAndPlayDevicesW"})
      EXPECT_EQ(journal.find(call), std::string::npos) << call << " ran:\n" << journal;
    if (installedBefore) {
      // The old tracker must be whole: one cut to nothing by an attempt to rewrite it would leave
      // the remover without the copy's path.
      EXPECT_EQ(ReadText(tools + "/Install1394v50.txt"), rig.store() + "/inf/oem0.inf\n");
      EXPECT_TRUE(Exists(rig.StoreFile("inf/oem0.inf")));
    } else {
      EXPECT_FALSE(Exists(tools + "/Install1394v50.txt"));
      EXPECT_FALSE(Exists(rig.StoreFile("inf/oem0.inf")));
      EXPECT_FALSE(Exists(rig.StoreFile("drivers/vhpd1394.sys")));
    }

    full.MakeRoom();
    // Run even where there is no tracker, because the source list entry of the failed install is
    // still there. The remover takes it out before it stops with 255.
    const RunResult remove = rig.Run(Tool::kRemove, tools, rig.elsewhere());
    // Without a tracker there is nothing more to remove, and the remover says so.
    EXPECT_EQ(remove.status, installedBefore ? 0 : kFailed);
    EXPECT_FALSE(Exists(tools + "/Install1394v50.txt"));
    ExpectNothingOfTheInstallInTheStore(rig);
  }
}

// Another driver's entries in a store file, padded so that a second copy of the file does not fit
// where a removal has freed the room of the INF copy.
std::string OtherDriversEntries(const std::string& section, const std::string& name) {
  // Each of the 600 lines has a little over 400 characters, which makes about 247,000 in all. The
  // text is the same for the same arguments, so the end of the test can build it again to look for
  // it.
  std::string text = "[" + section + "]\n";
  for (int i = 0; i < 600; ++i) text += name + std::to_string(i) + " = " + std::string(400, 'o') + "\n";
  return text;
}

// Each file of the store on a full disk is replaced whole or not at all: the other drivers'
// entries survive every write that fails, a failed INF copy leaves no copy behind, and a removal
// that failed keeps its tracker, so that run again with room it takes everything away.
TEST(DriverToolsOnAFullDisk, EveryStoreFileIsReplacedWholeOrNotAtAll) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a full file system takes root";
  ToolRig rig;
  FullFolder full(rig.store());
  // The store itself is the small file system here; the tools and the tracker stay outside it, in
  // the rig's own folder, so a tracker can be written and read even when the store is full.
  ASSERT_TRUE(full.Mount(8u << 20)) << std::strerror(errno);
  const std::string others = "/opt/other/one\n/opt/other/two\n";
  // The order is relied on below, where before[0], before[1] and before[2] stand for the source
  // list, the registry and the services.
  const auto storeFiles = [&] {
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* name : {"sources.txt", "registry.txt", "services.txt", "devices.txt"})
      files.emplace_back(name, ReadText(rig.StoreFile(name)));
    return files;
  };
  const auto expectWhole = [&](const std::vector<std::pair<std::string, std::string>>& before) {
    for (const auto& [name, text] : before) EXPECT_EQ(ReadText(rig.StoreFile(name)), text) << name;
  };
  WriteFileText(rig.StoreFile("devices.txt"), kDevices);
  WriteFileText(rig.StoreFile("registry.txt"),
                OtherDriversEntries("HKLM\\SOFTWARE\\Other\\otherdrv", "value"));
  WriteFileText(rig.StoreFile("services.txt"), OtherDriversEntries("otherdrv", "setting"));

  // The INF copy: the source list holds the tools' folder already, so its file is not written.
  WriteFileText(rig.StoreFile("sources.txt"), others + rig.bin() + "\n");
  ASSERT_TRUE(full.Fill());
  std::vector<std::pair<std::string, std::string>> before = storeFiles();
  RunResult run = rig.Run(Tool::kInstall, rig.bin(), rig.elsewhere());
  EXPECT_EQ(run.status, kFailed);
  EXPECT_EQ(run.errors, Replace(kBinStart + "SetupCopyOEMInf error 5.\n", rig));
  EXPECT_FALSE(Exists(rig.StoreFile("inf/oem0.inf")));
  EXPECT_FALSE(Exists(rig.StoreFile("inf/oem0.PNF")));
  expectWhole(before);

  // The source list: a new entry does not fit.
  full.MakeRoom();
  // Without the tools' folder in the list the installer has to add it, and that is the first
  // change it makes to the store.
  WriteFileText(rig.StoreFile("sources.txt"), others);
  ASSERT_TRUE(full.Fill());
  before = storeFiles();
  run = rig.Run(Tool::kInstall, rig.bin(), rig.elsewhere());
  EXPECT_EQ(run.status, kFailed);
  EXPECT_EQ(run.errors, Replace(kBinStart + "SetupAddToSourceList error 5.\n", rig));
  expectWhole(before);

  // Installed with room, then removed on a full disk: first the source list's entry does not
  // go, then (with the entry gone by hand) neither the devices' registry keys nor the service.
  full.MakeRoom();
  ASSERT_EQ(rig.Run(Tool::kInstall, rig.bin(), rig.elsewhere()).status, 0);
  ASSERT_TRUE(full.Fill());
  before = storeFiles();
  // The remover stops at its first step, so the four files and the tracker are as they were.
  EXPECT_EQ(rig.Run(Tool::kRemove, rig.bin(), rig.elsewhere()).status, kFailed);
  expectWhole(before);
  EXPECT_TRUE(Exists(rig.bin() + "/Install1394v50.txt"));
  full.MakeRoom();
  // The entry is taken out by hand, so the remover gets past the step that stopped it and reaches
  // the device and service removals.
  WriteFileText(rig.StoreFile("sources.txt"), others);
  ASSERT_TRUE(full.Fill());
  before = storeFiles();
  EXPECT_EQ(rig.Run(Tool::kRemove, rig.bin(), rig.elsewhere()).status, kFailed);
  // devices.txt, the fourth of the files, is not compared: it is small, and the room the INF copy
  // gave back may be enough to rewrite it.
  EXPECT_EQ(ReadText(rig.StoreFile("sources.txt")), before[0].second);
  EXPECT_EQ(ReadText(rig.StoreFile("registry.txt")), before[1].second);
  EXPECT_EQ(ReadText(rig.StoreFile("services.txt")), before[2].second);
  EXPECT_TRUE(HoldsTheService(rig));
  EXPECT_EQ(ReadText(rig.bin() + "/Install1394v50.txt"), rig.store() + "/inf/oem0.inf\n");

  // With room again the same removal takes away all that is the package's, and only that.
  full.MakeRoom();
  ASSERT_EQ(rig.Run(Tool::kRemove, rig.bin(), rig.elsewhere()).status, 0) << rig.Journal();
  ExpectUninstalled(rig);
  // The list had no entry of the tools' folder any more, which is no failure for the remover: it
  // succeeds and leaves the other two lines.
  EXPECT_EQ(ReadText(rig.StoreFile("sources.txt")), others);
  // The whole block is looked for in one piece: a lost, changed or moved line among the 600 would
  // break the match.
  EXPECT_NE(ReadText(rig.StoreFile("registry.txt"))
                .find(OtherDriversEntries("HKLM\\SOFTWARE\\Other\\otherdrv", "value")),
            std::string::npos);
  EXPECT_NE(ReadText(rig.StoreFile("services.txt")).find(OtherDriversEntries("otherdrv", "setting")),
            std::string::npos);
}

}  // namespace
}  // namespace drivertools::testing
