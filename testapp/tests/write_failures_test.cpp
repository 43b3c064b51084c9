// Every writer of the package on a full or failing disk: each write, sync, close and rename (and
// the stream flushes and closes) a writer makes on its files is failed in turn, one per run, and
// each failure must be told (a negative result, a status line, a line in the debug log, or on the
// error output for the debug log itself) and leave the earlier file as it was: byte for byte for
// a file that is replaced, its earlier bytes still at its start for one that is appended to. A
// log that starts anew at each opening and a new file (a report, a trace) need only tell it. A
// new writer joins the table.
#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "devaccess/key_text.h"
#include "devaccess/tandrel_device.h"
#include "driver_names.h"
#include "driver_tools.h"
#include "gui/document_file.h"
#include "iolib/device_api.h"
#include "iolib/tandrel.h"
#include "platform/adapters.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/setupapi.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "platform/win32_host.h"
#include "sim/netdevice.h"
#include "src/cleanup.h"
#include "src/config_key.h"
#include "src/report_writer.h"
#include "src/test_parameters.h"
#include "support/sandbox.h"
#include "testing/file_text.h"
#include "testing/loopback_device.h"
#include "testing/write_faults.h"
#include "window/test_pages.h"

namespace {

namespace fs = std::filesystem;
namespace wf = testsupport::write_faults;

// What a file keeps when a call on it fails.
enum class Keeps {
  kWhole,   // replaced whole or not at all: the earlier bytes, byte for byte
  kPrefix,  // appended to: the earlier bytes stay its start
  kFresh,   // started anew at each opening (a log of one run): nothing to keep
  kNew,     // a new file each time (a report, a trace): nothing to keep
};

// What the writer said of its run.
struct Said {
  bool failed = false;      // its result says it did not (all) write
  std::string log;          // the debug log as it ended up
  std::string errorOutput;  // the process's error output meanwhile
};

struct Guarded {
  fs::path file;  // or, with `anyIn`, the folder of the files
  Keeps keeps;
  std::function<bool(const Said&)> told;  // whether a failure of this file was told
  bool anyIn = false;
};

struct Writer {
  std::string name;
  std::function<void()> before;  // the earlier files and the state the write starts from
  std::function<bool()> write;   // the write; false when its result says it failed
  std::function<void()> after;   // what is left to close, unarmed
  std::vector<Guarded> files;
  std::vector<std::string> ignored = {};  // files of the test's own in the folder
  std::string device = "Corvo";           // whose debug log tells
};

bool ByResult(const Said& said) { return said.failed; }
std::function<bool(const Said&)> InLog(std::string text) {
  return [text](const Said& said) { return said.failed || said.log.find(text) != std::string::npos; };
}
std::function<bool(const Said&)> OnErrorOutput(std::string text) {
  return [text](const Said& said) { return said.errorOutput.find(text) != std::string::npos; };
}

std::optional<std::string> Bytes(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(path, error))) return std::nullopt;
  return testsupport::ReadText(path);
}

// The file a call on `path` writes: the temporary ".<name>.XXXXXX" beside a file stands for it.
fs::path WrittenFile(const fs::path& path) {
  const std::string base = path.filename().string();
  if (base.size() > 8 && base[0] == '.' && base[base.size() - 7] == '.')
    return path.parent_path() / base.substr(1, base.size() - 8);
  return path;
}

// The calls to fail: each one, but of a long run of writes to one file (a copy in pieces) only
// its first and last three.
std::vector<long> Chosen(const std::vector<wf::Call>& calls) {
  std::vector<long> chosen;
  for (size_t i = 0; i < calls.size();) {
    size_t end = i + 1;
    while (end < calls.size() && calls[end].kind == "write" && calls[i].kind == "write" &&
           calls[end].path == calls[i].path)
      ++end;
    for (size_t k = i; k < end; ++k) {
      if (end - i <= 8 || k < i + 3 || k + 3 >= end) chosen.push_back(static_cast<long>(k + 1));
    }
    i = end;
  }
  return chosen;
}

class WriteFailures : public ::testing::Test {
 protected:
  WriteFailures() {
    sandbox_.Environment().Set("KVX_HVT_TDP_DEBUG", "1");
    sandbox_.Environment().Set("KVX_LOG_FORCES", "1");
    root_ = fs::canonical(sandbox_.Root());
    config_ = fs::canonical(sandbox_.ConfigDirectory());
  }
  ~WriteFailures() override {
    wf::Disarm();
    if (handle_ >= 0) disable_tandrel(handle_);
  }

  fs::path DebugLog(const std::string& device) const {
    const platform::SystemTime today = platform::LocalTimeNow();
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", today.year, today.month, today.day);
    return config_ / ("TANDReL Log (" + device + ") " + date);
  }

  void Run(const Writer& w) {
    SCOPED_TRACE(w.name);
    const fs::path log = DebugLog(w.device);
    // The reference run: the calls the writer makes.
    std::vector<std::string> ignored = w.ignored;
    ignored.insert(ignored.end(), ignored_.begin(), ignored_.end());
    w.before();
    wf::Arm(root_.string(), 0, ignored);
    const bool wrote = w.write();
    const std::vector<wf::Call> calls = wf::Disarm();
    w.after();
    EXPECT_TRUE(wrote) << "with no call failed";
    // What a write that went through in spite of a failed call leaves.
    std::map<fs::path, std::optional<std::string>> written;
    for (const Guarded& g : w.files) {
      if (!g.anyIn) written[g.file] = Bytes(g.file);
    }
    std::string listing;
    for (const wf::Call& call : calls) listing += "  " + call.kind + " " + call.path + "\n";
    std::printf("%s: %zu calls\n%s", w.name.c_str(), calls.size(), listing.c_str());
    for (const long k : Chosen(calls)) {
      const wf::Call& failing = calls[static_cast<size_t>(k - 1)];
      SCOPED_TRACE("call " + std::to_string(k) + " fails: " + failing.kind + " " + failing.path);
      w.before();
      std::map<fs::path, std::optional<std::string>> earlier;
      for (const Guarded& g : w.files) {
        if (!g.anyIn) earlier[g.file] = Bytes(g.file);
      }
      ::testing::internal::CaptureStderr();
      wf::Arm(root_.string(), k, ignored);
      Said said;
      said.failed = !w.write();
      const std::vector<wf::Call> seen = wf::Disarm();
      w.after();
      said.errorOutput = ::testing::internal::GetCapturedStderr();
      said.log = Bytes(log).value_or("");
      if (seen.size() < static_cast<size_t>(k)) {
        // This run made fewer calls (a log row fewer, say): none failed, and none may be told.
        EXPECT_FALSE(said.failed) << "with no call failed";
        continue;
      }
      const fs::path file = WrittenFile(seen[static_cast<size_t>(k - 1)].path);
      const auto guarded = std::find_if(w.files.begin(), w.files.end(), [&](const Guarded& g) {
        return g.anyIn ? file.parent_path() == g.file : g.file == file;
      });
      if (guarded == w.files.end()) {
        ADD_FAILURE() << "a call on a file the table does not name: " << file;
        continue;
      }
      const std::optional<std::string> now = Bytes(file);
      const std::optional<std::string>& was = earlier[file];
      // A call whose failure changed nothing (a descriptor closed that wrote nothing) may go
      // untold when the write then went through whole.
      const bool wentThrough =
          !said.failed && !guarded->anyIn && guarded->keeps == Keeps::kWhole && now == written[file];
      EXPECT_TRUE(wentThrough || guarded->told(said))
          << "the failure was not told\nlog:\n"
          << said.log.substr(said.log.size() > 2000 ? said.log.size() - 2000 : 0) << "\nerror output:\n"
          << said.errorOutput;
      if (guarded->keeps == Keeps::kWhole && !wentThrough) {
        EXPECT_TRUE(now == was) << "the earlier file is not whole: " << (was ? was->size() : 0)
                                << " bytes before, " << (now ? std::to_string(now->size()) : "none")
                                << " after";
      } else if (guarded->keeps == Keeps::kPrefix && was) {
        EXPECT_TRUE(now && now->compare(0, was->size(), *was) == 0) << "the earlier lines are not kept";
      }
      // No temporary stays beside it.
      for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.rfind("." + file.filename().string() + ".", 0) == 0) << name << " is left";
      }
    }
  }

  testapp_test::Sandbox sandbox_{"write-failures"};
  fs::path root_;
  fs::path config_;
  int handle_ = -1;
  std::vector<std::string> ignored_;  // files of the test's own, in every run
};

// The writers of the device library and of the programs, each with the files it guards.
TEST_F(WriteFailures, EachFailedCallOfEveryWriterIsToldAndLeavesTheEarlierFileWhole) {
  ASSERT_TRUE(wf::Active()) << "the calls are not seen: the test executable must link tandrel_write_faults";
  sandbox_.WriteConfig("Corvo",
                       "ModelType=CORVO\nCardType=1394\n1394SerialNumber=12345678\nExtra6DOFOption=1\n");
  const fs::path temperature = config_ / "TANDReL Temperature (Corvo)";
  const fs::path calibration = config_ / "TANDReL Calibration (Corvo)";
  const fs::path pinch = config_ / "Pinch Calibration (Corvo)";
  const fs::path forces = root_ / "Forces (Corvo).txt";
  const fs::path debugLog = DebugLog("Corvo");
  const auto open = [this] {
    handle_ = init_tandrel("Corvo");
    ASSERT_GE(handle_, 0);
  };
  const auto close = [this] {
    if (handle_ >= 0) disable_tandrel(handle_);
    handle_ = -1;
  };
  // The files an opening and a closing leave, as the earlier ones.
  open();
  const float degrees[3] = {1.0f, 2.0f, 3.0f};
  ASSERT_EQ(set_joint_angle_references(handle_, degrees), 0);
  ASSERT_EQ(set_pinch_limits(handle_, 10, 200), 0);
  close();
  ASSERT_TRUE(fs::exists(temperature) && fs::exists(calibration) && fs::exists(pinch));

  const Guarded temperatureFile{temperature, Keeps::kWhole, InLog("Write Temperature File failed")};
  const Guarded calibrationFile{calibration, Keeps::kWhole, InLog("Write Calibration File failed")};
  const Guarded debugLogFile{debugLog, Keeps::kPrefix, OnErrorOutput("the debug log")};
  const Guarded forcesLog{forces, Keeps::kFresh, InLog("The forces log")};

  // The programs' files.
  const fs::path parameters = root_ / "Configuration Files" / "TablaConfig.dat";
  const fs::path reports = root_ / "reports";
  const fs::path statusBox = root_ / "status box.txt";
  const fs::path decoded = root_ / "trace decoded.txt";
  const fs::path lanConfig = config_ / "Lan.config";
  const fs::path store = root_ / "store";
  const fs::path tracker = root_ / "Install1394v50.txt";
  const uint8_t oldKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t newKey[16] = {0xde, 0xad, 0xbe, 0xef, 0,    0x11, 0x22, 0x33,
                              0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb};
  fs::create_directories(store);
  sandbox_.Environment().Set("TANDREL_DRIVER_STORE", store.string());
  // The stand-in driver store's journal of the calls made, a record for the tests.
  ignored_.push_back((store / "journal.txt").string());
  const fs::path sources = store / "sources.txt";
  const fs::path inf = root_ / "driver.inf";
  testsupport::WriteText(inf, "[Version]\nSignature=\"$Windows NT$\"\nClass=1394\n");
  // The driver tools' steps on the store, over the package's INF, each a row of its own as each
  // writes a store file once: a store that holds other drivers' entries and a device node of the
  // package's id, the INF staged as drvinstall stages it. The device update runs over the INF
  // without its hardware section, whose keys would be a second write of the registry in that
  // call (the install section's registry write is the same writer).
  const fs::path tools = root_ / "tools";
  const fs::path packageInf = tools / "TANDReL1394.INF";
  const fs::path driverFile = store / "drivers" / "vhpd1394.sys";
  const std::wstring toolsFolder = platform::Utf8ToWide(tools.string());
  const drivertools::InfSectionNames& sections = drivertools::SectionsFor(true);
  std::wstring stagedInf;
  const auto storeBefore = [&](bool hardwareSection) {
    fs::remove_all(store / "inf");
    fs::remove_all(store / "drivers");
    fs::create_directories(tools);
    std::string infText = testsupport::ReadText(TANDREL_DRIVER_INF);
    if (!hardwareSection) {
      for (const char* section : {"[_Install1.NTx86.HW]", "[_Install1.NTamd64.HW]"}) {
        const size_t at = infText.find(section);
        ASSERT_NE(at, std::string::npos) << section;
        infText.erase(at, infText.find("\n\n", at) - at);
      }
    }
    testsupport::WriteText(packageInf, infText);
    testsupport::WriteText(tools / "vhpd1394.sys", "the driver of this package\n");
    testsupport::WriteText(sources, "/opt/other\n" + tools.string() + "\n");
    testsupport::WriteText(store / "registry.txt", "[HKLM\\SOFTWARE\\Other\\otherdrv]\nValue = 1\n");
    testsupport::WriteText(store / "services.txt", "[otherdrv]\nServiceType = 1\n");
    testsupport::WriteText(store / "devices.txt",
                           "[1394\\A4E7&0100\\00A1]\npresent = 1\nhardware = 1394\\A4E7&0100\n"
                           "compatible = 1394\\A4E7&0100\n\n[PCI\\OTHER\\1]\npresent = 1\n"
                           "compatible = PCI\\OTHER\n");
    testsupport::WriteText(driverFile, "an earlier driver\n");
    wchar_t staged[platform::MAX_PATH] = {};
    ASSERT_NE(
        platform::SetupCopyOEMInfW(platform::Utf8ToWide(packageInf.string()).c_str(), nullptr,
                                   platform::SPOST_PATH, 0, staged, platform::MAX_PATH, nullptr, nullptr),
        0);
    stagedInf = staged;
  };
  // One section of the INF `path`: its directives (`flags`) or, with `services`, its service
  // entries (`flags` theirs).
  const auto runSection = [&](const std::wstring& path, const wchar_t* section, bool services,
                              unsigned flags) {
    const platform::HINF handle =
        platform::SetupOpenInfFileW(path.c_str(), nullptr, platform::INF_STYLE_WIN4, nullptr);
    if (handle == platform::INVALID_HANDLE_VALUE) return false;
    const bool ran = services ? platform::SetupInstallServicesFromInfSectionW(handle, section, flags) != 0
                              : platform::SetupInstallFromInfSectionW(
                                    nullptr, handle, section, flags, nullptr, toolsFolder.c_str(), 0,
                                    drivertools::SilentFileQueueCallback, nullptr, nullptr, nullptr) != 0;
    platform::SetupCloseInfFile(handle);
    return ran;
  };
  const auto installSection = [&] { return runSection(stagedInf, sections.install, false, 0x3FF); };
  const auto servicesSection = [&] { return runSection(stagedInf, sections.services, true, 0); };
  const auto updateDevices = [&] {
    platform::BOOL reboot = 0;
    return platform::UpdateDriverForPlugAndPlayDevicesW(nullptr, drivertools::kTandrel1394DeviceId,
                                                        stagedInf.c_str(), platform::INSTALLFLAG_FORCE,
                                                        &reboot) != 0;
  };
  // Installed as drvinstall installs, the INF with or without its hardware section.
  const auto installed = [&](bool hardwareSection) {
    storeBefore(hardwareSection);
    ASSERT_TRUE(installSection() && servicesSection() && updateDevices());
  };
  const auto storeFile = [&](const char* name) { return Guarded{store / name, Keeps::kWhole, ByResult}; };

  std::string traceFile;  // the Encoder Test trace of the current run
  const fs::path traces = fs::path(platform::CommonDocumentsFolder().value_or("/nowhere")) / "Veltrane";

  // An arm on the network, for its trace file: the simulated device answers on loopback, and the
  // object is given that adapter and search.
  std::string lanError;
  testsupport::DeviceKey lanKey{};
  for (size_t i = 0; i < lanKey.size(); ++i) lanKey[i] = static_cast<uint8_t>(0x30 + i);
  const std::unique_ptr<sim::NetDevice> lan =
      testsupport::StartLoopbackDevice(kModelCorvo, lanKey, &lanError, "ET6900");
  ASSERT_NE(lan, nullptr) << lanError;
  uint8_t lanKeyBytes[16];
  std::copy(lanKey.begin(), lanKey.end(), lanKeyBytes);
  sandbox_.WriteConfig("Net", "ModelType=CORVO\nCardType=LAN\nHostName=ET6900\nSafetyKey=" +
                                  FormatSafetyKeyText(lanKeyBytes) + "\n");
  platform::FixedAdapterList loopback{
      {platform::MakeAdapterInfo("lo-fake", "127.0.0.1", "255.0.0.0", "", 1)}};
  CIOLibAPISystem lanSystem;
  lanSystem.adapters = &loopback;
  lanSystem.mdnsDestination =
      platform::MakeSocketAddressV4(platform::Ipv4Address(127, 0, 0, 1), lan->MdnsPort());
  lanSystem.discoverySeconds = 0.1;
  std::optional<CIOLibAPI> lanApi;
  const auto openLan = [&] {
    sandbox_.Environment().Set("KVX_HVT_TDP_DEBUG", "9");  // with the trace of the transfer times
    lanApi.emplace(lanSystem);
    ASSERT_GE(lanApi->InitTandrel("Net"), 0);
  };
  const auto closeLan = [&] {
    lanApi.reset();
    sandbox_.Environment().Set("KVX_HVT_TDP_DEBUG", "1");
  };

  const Writer writers[] = {
      {"an arm closing: temperature and calibration files, forces and debug logs",
       open,
       [&] {
         const int result = disable_tandrel(handle_);
         handle_ = -1;
         return result == 0;
       },
       close,
       {temperatureFile, calibrationFile, debugLogFile, forcesLog}},
      {"pinch limits",
       open,
       [&] { return set_pinch_limits(handle_, 20, 300) == 0; },
       close,
       {{pinch, Keeps::kWhole, ByResult}, debugLogFile}},
      {"joint angle references",
       open,
       [&] {
         const float other[3] = {4.0f, 5.0f, 6.0f};
         return set_joint_angle_references(handle_, other) == 0;
       },
       close,
       {calibrationFile, debugLogFile}},
      {"the debug log's backup at an opening",
       [&] {
         for (const auto& entry : fs::directory_iterator(config_)) {
           if (entry.path().filename().string().rfind(debugLog.filename().string() + ".", 0) == 0)
             fs::remove(entry);
         }
         std::ofstream(debugLog, std::ios::binary | std::ios::trunc) << std::string(5242881, 'x');
       },
       [&] {
         handle_ = init_tandrel("Corvo");
         return handle_ >= 0;
       },
       close,
       {{fs::path(debugLog.string() + ".001"), Keeps::kNew, InLog("Log backup")}, debugLogFile, forcesLog}},
      {"Encoder Test trace",
       [&] { traceFile.clear(); },
       [&] {
         testapp::TraceFile trace;
         if (!trace.Open(QStringLiteral("TraceEncoderFlags_"))) return false;
         traceFile = trace.Path().toStdString();
         for (int i = 0; i < 50; ++i) trace.Write(QStringLiteral("1\t0\t1\t0\t1\t0\t26.0\t26.5\t27.0\n"));
         return trace.Close();
       },
       [] {},
       {{traces, Keeps::kNew, ByResult, true}}},
      {"test parameter file",
       [] {},
       [&] { return testapp::WriteDefaultTablaConfig(parameters.string()); },
       [] {},
       {{parameters, Keeps::kWhole, ByResult}}},
      {"test report",
       [&] { fs::remove_all(reports); },
       [&] {
         return testapp::SaveTestReport(reports.string(), "S1", "D", std::string(3000, 'r') + "\n").status ==
                testapp::ReportSave::kSaved;
       },
       [] {},
       {{reports, Keeps::kNew, ByResult, true}}},
      {"status box",
       [] {},
       [&] {
         return tandrel::gui::SavePlainTextDocument(QStringLiteral("status\nlines\n"), "plaintext",
                                                    QString::fromStdString(statusBox.string())) ==
                tandrel::gui::DocumentSave::kSaved;
       },
       [] {},
       {{statusBox, Keeps::kWhole, ByResult}}},
      {"decoded trace",
       [] {},
       [&] {
         return platform::WriteUserFile(decoded.string(), "decoded\n") == platform::UserFileWrite::kWritten;
       },
       [] {},
       {{decoded, Keeps::kWhole, ByResult}}},
      {"Sync Config",
       [&] {
         fs::remove(lanConfig.string() + "_0");
         testsupport::WriteText(lanConfig, "ModelType=CORVO\nCardType=LAN\nHostName=ET1.local\nSafetyKey=" +
                                               FormatSafetyKeyText(oldKey) + "\n");
       },
       [&] {
         const std::vector<std::string> lines =
             SyncConfigKey(lanConfig.string(), "ET1.local", "ET1.local", newKey, KeySyncFiles::System());
         return !lines.empty() && lines.back() == "The safety key is updated successfully";
       },
       [] {},
       {{lanConfig, Keeps::kWhole, ByResult}, {fs::path(lanConfig.string() + "_0"), Keeps::kNew, ByResult}}},
      {"configuration file",
       [] {},
       [&] {
         CTandrelDevice record;
         std::strcpy(record.name, "Written");
         record.Channel = 3;
         return record.WriteConfig();
       },
       [] {},
       {{config_ / "Written.config", Keeps::kWhole, ByResult}}},
      {"configuration clean-up",
       [] {},
       [&] {
         configutil::DeleteDeviceStateFiles(config_.string());
         return true;
       },
       [] {},
       {}},
      {"driver store: a source added",
       [&] {
         fs::remove(sources);
         ASSERT_NE(platform::SetupAddToSourceListW(0, L"/media/first"), 0);
       },
       [&] { return platform::SetupAddToSourceListW(0, L"/media/driver") != 0; },
       [] {},
       {{sources, Keeps::kWhole, ByResult}}},
      {
          "driver store: an INF copied",
          [&] { fs::remove_all(store / "inf"); },
          [&] {
            return platform::SetupCopyOEMInfW(platform::Utf8ToWide(inf.string()).c_str(), nullptr,
                                              platform::SPOST_PATH, 0, nullptr, 0, nullptr, nullptr) != 0;
          },
          [] {},
          {{store / "inf" / "oem0.inf", Keeps::kWhole, ByResult},
           {store / "inf" / "oem0.PNF", Keeps::kWhole, ByResult}},
      },
      {"an arm on the network closing: its trace file",
       openLan,
       [&] { return lanApi->DisableTandrel() == 0; },
       closeLan,
       {{config_ / "TraceLog.txt", Keeps::kFresh, InLog("TraceLog.txt could not be written")},
        {config_ / "TANDReL Temperature (Net)", Keeps::kWhole, InLog("Write Temperature File failed")},
        {config_ / "TANDReL Calibration (Net)", Keeps::kWhole, InLog("Write Calibration File failed")},
        {DebugLog("Net"), Keeps::kPrefix, OnErrorOutput("the debug log")},
        {root_ / "Forces (Net).txt", Keeps::kFresh, InLog("The forces log")}},
       {},
       "Net"},
      {"driver store: the install section",
       [&] { storeBefore(true); },
       installSection,
       [] {},
       {storeFile("registry.txt"), {driverFile, Keeps::kWhole, ByResult}}},
      {"driver store: the services section",
       [&] {
         storeBefore(true);
         ASSERT_TRUE(installSection());
       },
       servicesSection,
       [] {},
       {storeFile("services.txt"), storeFile("registry.txt")}},
      {"driver store: the devices' driver updated",
       [&] {
         storeBefore(false);
         ASSERT_TRUE(installSection());
         ASSERT_TRUE(servicesSection());
       },
       updateDevices,
       [] {},
       {storeFile("services.txt"), storeFile("registry.txt"), storeFile("devices.txt")}},
      {"driver store: a source removed",
       [&] { installed(true); },
       [&] {
         return platform::SetupRemoveFromSourceListW(platform::SRCLIST_SYSIFADMIN, toolsFolder.c_str()) != 0;
       },
       [] {},
       {storeFile("sources.txt")}},
      {"driver store: a device node removed",
       [&] { installed(true); },
       [&] {
         const platform::HDEVINFO devices =
             platform::SetupDiGetClassDevsW(nullptr, nullptr, nullptr, platform::DIGCF_ALLCLASSES);
         if (devices == platform::INVALID_HANDLE_VALUE) return false;
         platform::SP_DEVINFO_DATA node{};
         node.cbSize = sizeof node;
         const bool removed = platform::SetupDiEnumDeviceInfo(devices, 0, &node) != 0 &&
                              platform::SetupDiCallClassInstaller(platform::DIF_REMOVE, devices, &node) != 0;
         platform::SetupDiDestroyDeviceInfoList(devices);
         return removed;
       },
       [] {},
       {storeFile("registry.txt"), storeFile("devices.txt")}},
      {"driver store: the removal section",
       [&] { installed(true); },
       [&] {
         return runSection(platform::Utf8ToWide(packageInf.string()), sections.removal, false,
                           platform::SPINST_REGISTRY);
       },
       [] {},
       {storeFile("registry.txt")}},
      {"driver store: the removal services section",
       [&] { installed(true); },
       [&] {
         return runSection(platform::Utf8ToWide(packageInf.string()), sections.removalServices, true,
                           platform::SPSVCINST_DELETEEVENTLOGENTRY);
       },
       [] {},
       {storeFile("services.txt"), storeFile("registry.txt")}},
      {"driver tracker",
       [] {},
       [&] {
         return drivertools::WriteTrackerFile(platform::Utf8ToWide(tracker.string()).c_str(),
                                              L"/store/inf/oem0.inf");
       },
       [] {},
       {{tracker, Keeps::kWhole, ByResult}}},
  };
  for (const Writer& w : writers) {
    Run(w);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
