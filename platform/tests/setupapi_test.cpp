// The Setup API stand-in over a driver store folder: what it refuses as the original does, the
// buffer protocols, the INF store, the file queue, injected failures and the journal.
#include "platform/setupapi.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "testing/file_text.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadText;
using testsupport::ScopedEnv;
using testsupport::TempDir;

std::string Read(const std::string& path) { return ReadText(path); }

// The file written, with the folders it needs.
void Write(const std::string& path, const std::string& text) {
  // Creating the folders throws on failure, but a failed ASSERT in this helper only leaves the
  // helper; the calling test runs on.
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(testsupport::WriteText(path, text)) << path;
}

std::wstring W(const std::string& text) { return Utf8ToWide(text); }

// The sections are chained by name: Go leads to Files through CopyFiles and to Keys through
// AddReg, and Go.Services leads to Svc. Directory id 12 ends up as the store's drivers folder,
// where the tests look for driver.sys. One test replaces the text "[Files]" with its single
// driver.sys line, so those two lines must stay together.
constexpr char kInf[] = R"([Version]
Signature = "$Windows NT$"
[DestinationDirs]
DefaultDestDir = 12
[Go]
CopyFiles = Files
AddReg = Keys
[Files]
driver.sys
[Keys]
HKLM, "SOFTWARE\Test", "Value", 0, "one"
[Go.Services]
AddService = svc, 0x2, Svc
[Svc]
ServiceType = 1
StartType = 3
ErrorControl = 1
ServiceBinary = %12%/driver.sys
)";

class SetupApi : public ::testing::Test {
 protected:
  SetupApi() : store_(dir_ / "store"), env_("TANDREL_DRIVER_STORE", store_) {
    // The folder must exist before the first call, because a variable that names a missing folder
    // counts as having no store.
    fs::create_directories(store_);
  }
  std::string Store(const std::string& name) const { return store_ + "/" + name; }

  // The order of these members matters: store_ is built from dir_, and env_ from store_. They are
  // destroyed in reverse, so env_ is gone before the folder it points to.
  TempDir dir_;
  std::string store_;
  ScopedEnv env_;
};

TEST(SetupApiWithoutStore, EveryCallFailsWithOneCodeAndNothingIsWritten) {
  TempDir dir;
  const std::string missing = dir / "no-store";
  // There are two ways to have no store: no value at all, and the path of a folder that does not
  // exist. Both must look the same to the caller.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>(missing)}) {
    ScopedEnv env("TANDREL_DRIVER_STORE", value);
    wchar_t buffer[MAX_PATH];
    // The structure has its correct size, so the device calls cannot fail for that reason instead
    // of the missing store.
    SP_DEVINFO_DATA data{sizeof(SP_DEVINFO_DATA), {}, 1, 0};
    // The functions signal failure in different ways: FALSE, INVALID_HANDLE_VALUE, a null pointer
    // or a length of 0. Each lambda turns its own form into a bool so that one loop can check them
    // all.
    const std::vector<std::function<bool()>> calls = {
        [] { return SetupAddToSourceListW(SRCLIST_SYSIFADMIN, L"/x") != FALSE; },
        [] { return SetupRemoveFromSourceListW(SRCLIST_SYSIFADMIN, L"/x") != FALSE; },
        [&] {
          return SetupCopyOEMInfW(L"/x.inf", nullptr, SPOST_PATH, 0, buffer, MAX_PATH, nullptr, nullptr) !=
                 FALSE;
        },
        [] { return SetupOpenInfFileW(L"/x.inf", nullptr, INF_STYLE_WIN4, nullptr) != INVALID_HANDLE_VALUE; },
        [] {
          return SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES) != INVALID_HANDLE_VALUE;
        },
        [&] { return SetupDiEnumDeviceInfo(nullptr, 0, &data) != FALSE; },
        [&] { return SetupDiCallClassInstaller(DIF_REMOVE, nullptr, &data) != FALSE; },
        [] {
          return UpdateDriverForPlugAndPlayDevicesW(nullptr, L"1394\\A", L"/x.inf", 1, nullptr) != FALSE;
        },
        [] { return GetModuleHandleW(L"kernel32") != nullptr; },
        [] { return LoadLibraryW(L"SetupAPI.DLL") != nullptr; },
        [&] { return GetWindowsDirectoryW(buffer, MAX_PATH) != 0; },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
      // Cleared before each call, since an ERROR_NOT_SUPPORTED left by the previous call would
      // otherwise pass for this one's.
      SetLastError(0);
      EXPECT_FALSE(calls[i]()) << "call " << i;
      EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED) << "call " << i;
    }
    // A call must not create the folder it was pointed to as a side effect.
    EXPECT_FALSE(fs::exists(missing));
  }
}

// On a POSIX system, removing a file needs write permission on its folder and not on the file, so
// a plain unlink would delete a 0444 file. The refusal has to come from DeleteFileW itself, and it
// lasts until SetFileAttributesW clears the read-only attribute.
TEST_F(SetupApi, DeleteRefusesReadOnlyFilesAndFoldersAsTheOriginalDoes) {
  const std::string file = Store("file.txt");
  Write(file, "x");
  ::chmod(file.c_str(), 0444);
  EXPECT_EQ(GetFileAttributesW(W(file).c_str()), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(DeleteFileW(W(file).c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(SetFileAttributesW(W(file).c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(W(file).c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(DeleteFileW(W(file).c_str()));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(DeleteFileW(W(file).c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(W(file).c_str()), INVALID_FILE_ATTRIBUTES);
  // A folder gives ERROR_ACCESS_DENIED, which keeps it apart from a name that does not exist.
  EXPECT_FALSE(DeleteFileW(W(store_).c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A link is deleted itself; clearing its read-only attribute leaves the file it names alone.
  const std::string target = Store("target.txt");
  const std::string link = Store("link.txt");
  Write(target, "t");
  ::chmod(target.c_str(), 0444);
  fs::create_symlink(target, link);
  EXPECT_TRUE(SetFileAttributesW(W(link).c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(W(link).c_str()));
  // symlink_status looks at the link itself. Plain exists would follow it, and would also report
  // false for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0444));
  // Refused calls are journaled too, with the path and the error number; 5 is ERROR_ACCESS_DENIED.
  EXPECT_NE(Read(Store("journal.txt")).find("DeleteFileW(\"" + file + "\") -> FALSE error 5\n"),
            std::string::npos);
}

// What a folder, FIFO or read-only file at the path gives: a refusal at once, the file as it was.
TEST(OpenFile, OpensRegularFilesOnlyWithoutWaitingAndWritesNoReadOnlyFile) {
  TempDir dir;
  const std::string plain = dir / "plain.txt";
  const std::string readOnly = dir / "read-only.txt";
  const std::string fifo = dir / "fifo";
  const std::string folder = dir / "folder";
  const std::string missing = dir / "missing.txt";
  struct Case {
    std::string path;
    const wchar_t* mode;
    bool opens;
    std::string written;  // what is written when it opens
    std::string after;    // the file's text afterwards ("-" for no regular file)
  };
  // The written text shows which mode was really used: over "old\n", mode w leaves only the new
  // text, a adds after it, and r+b replaces just the first byte, so "N" gives "Nld\n". The last
  // row is a mode that is refused, with the file left unchanged.
  const Case cases[] = {
      {plain, L"r", true, "", "old\n"},
      {plain, L"w", true, "new\n", "new\n"},
      {plain, L"a", true, "more\n", "old\nmore\n"},
      {plain, L"r+b", true, "N", "Nld\n"},
      {missing, L"r", false, "", "-"},
      {missing, L"w", true, "made\n", "made\n"},
      {readOnly, L"r", true, "", "kept\n"},
      // Refused whoever runs the test, root included, and not truncated.
      {readOnly, L"w", false, "", "kept\n"},
      {readOnly, L"a", false, "", "kept\n"},
      {folder, L"r", false, "", "-"},
      {folder, L"w", false, "", "-"},
      {fifo, L"r", false, "", "-"},
      {fifo, L"w", false, "", "-"},
      {plain, L"x", false, "", "old\n"},
  };
  for (const Case& c : cases) {
    const std::string label = c.path + " " + WideToUtf8(c.mode);
    // Each case starts from a new set of files, so what one case writes cannot change the next.
    // This removes the temporary folder as well; creating the subfolder brings both back.
    fs::remove_all(dir.path());
    fs::create_directories(folder);
    Write(plain, "old\n");
    Write(readOnly, "kept\n");
    ::chmod(readOnly.c_str(), 0444);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // An ordinary blocking open of a FIFO waits for a process at the other end. None exists here,
    // so an implementation that waited would hang the test at this call.
    std::FILE* file = OpenFileW(W(c.path).c_str(), c.mode);
    EXPECT_EQ(file != nullptr, c.opens) << label;
    if (file != nullptr) {
      // For the read modes the text is empty, so fwrite is asked for 0 bytes and returns 0, and
      // the same check holds for every mode.
      EXPECT_EQ(std::fwrite(c.written.data(), 1, c.written.size(), file), c.written.size()) << label;
      EXPECT_EQ(std::fclose(file), 0) << label;
    }
    // Read only after fclose, which flushes the buffered text. The test for a regular file comes
    // first because reading the FIFO would block.
    EXPECT_EQ(fs::is_regular_file(c.path) ? Read(c.path) : "-", c.after) << label;
  }
}

TEST_F(SetupApi, DeviceCallsCheckTheStructureSizeAndGiveIdsByTheBufferProtocol) {
  // The three nodes have different jobs: index 0 has two compatible ids, index 1 is not present
  // and is removed later, and index 2 has only a hardware id.
  Write(Store("devices.txt"),
        "[A\\1]\npresent = 1\ncompatible = 1394\\X&1, 1394\\Y\n[B\\2]\npresent = 0\ncompatible = 1394\\X&1\n"
        "[C\\3]\npresent = 1\nhardware = C\n");
  const HDEVINFO all = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
  ASSERT_NE(all, INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data - 4;  // a 32-bit layout's size
  EXPECT_FALSE(SetupDiEnumDeviceInfo(all, 0, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(all, 0, &data));

  // First step of the protocol: a null buffer of size 0 fails with ERROR_INSUFFICIENT_BUFFER but
  // still reports the size needed, in bytes.
  DWORD required = 0;
  DWORD type = 0;
  EXPECT_FALSE(
      SetupDiGetDeviceRegistryPropertyW(all, &data, SPDRP_COMPATIBLEIDS, &type, nullptr, 0, &required));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The length is given because the text holds NULs: 8 characters and a NUL, 6 characters and a
  // NUL, then the NUL that ends the list, 17 in all. The literal is split after the first \0
  // because digits directly behind it would be read as part of an octal escape.
  const std::wstring expected(
      L"1394\\X&1\0"
      L"1394\\Y\0\0",
      17);
  ASSERT_EQ(required, expected.size() * sizeof(wchar_t));
  std::vector<uint8_t> buffer(required);
  // One byte too few is refused, so the final NUL of the list counts towards the required size.
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(all, &data, SPDRP_COMPATIBLEIDS, &type, buffer.data(),
                                                 required - 1, &required));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A null buffer is a size query only when its size is 0; with a size of 8 it is a wrong
  // parameter.
  EXPECT_FALSE(
      SetupDiGetDeviceRegistryPropertyW(all, &data, SPDRP_COMPATIBLEIDS, &type, nullptr, 8, &required));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(all, &data, SPDRP_COMPATIBLEIDS, &type, buffer.data(),
                                                required, &required));
  EXPECT_EQ(type, REG_MULTI_SZ);
  EXPECT_EQ(std::memcmp(buffer.data(), expected.data(), required), 0);
  // The structure size is checked before anything else is done with the device. The removal below
  // is refused for the same reason, so the node at index 0 stays in the store.
  data.cbSize = 0;
  EXPECT_FALSE(
      SetupDiGetDeviceRegistryPropertyW(all, &data, SPDRP_COMPATIBLEIDS, &type, nullptr, 0, &required));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  EXPECT_FALSE(SetupDiCallClassInstaller(DIF_REMOVE, all, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  data.cbSize = sizeof data;

  // The device without compatible ids.
  ASSERT_TRUE(SetupDiEnumDeviceInfo(all, 2, &data));
  // A property the node does not have gives ERROR_INVALID_DATA, not an empty list, so a caller can
  // tell it from a buffer that is too small.
  EXPECT_FALSE(
      SetupDiGetDeviceRegistryPropertyW(all, &data, SPDRP_COMPATIBLEIDS, &type, nullptr, 0, &required));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  EXPECT_FALSE(SetupDiEnumDeviceInfo(all, 3, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);

  // Removal takes the node out of the store; the set keeps its member.
  ASSERT_TRUE(SetupDiEnumDeviceInfo(all, 1, &data));
  EXPECT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, all, &data));
  EXPECT_FALSE(SetupDiCallClassInstaller(DIF_REMOVE, all, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
  EXPECT_TRUE(SetupDiEnumDeviceInfo(all, 2, &data));
  EXPECT_EQ(Read(Store("devices.txt")).find("[B\\2]"), std::string::npos);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(all));
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(all));

  // A new set is built from the store as it is now. A\1 and C\3 remain, so index 1 is the last
  // valid one.
  const HDEVINFO present = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  EXPECT_TRUE(SetupDiEnumDeviceInfo(present, 1, &data));
  EXPECT_FALSE(SetupDiEnumDeviceInfo(present, 2, &data));
  SetupDiDestroyDeviceInfoList(present);
}

TEST_F(SetupApi, CopyOemInfGivesAStoredEqualCopyAndChecksTheBuffer) {
  const std::string source = dir_ / "pkg/driver.inf";
  Write(source, kInf);
  wchar_t path[MAX_PATH] = {};
  DWORD required = 0;
  // Five characters are too few for the path. The required size counts characters, with 1 for the
  // terminator, and the check comes before the copy, so no oem0.inf is left behind by the failed
  // call.
  EXPECT_FALSE(SetupCopyOEMInfW(W(source).c_str(), nullptr, SPOST_PATH, 0, path, 5, &required, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(required, W(Store("inf/oem0.inf")).size() + 1);
  EXPECT_FALSE(fs::exists(Store("inf/oem0.inf")));

  wchar_t* component = nullptr;
  ASSERT_TRUE(
      SetupCopyOEMInfW(W(source).c_str(), nullptr, SPOST_PATH, 0, path, MAX_PATH, nullptr, &component));
  EXPECT_EQ(std::wstring(path), W(Store("inf/oem0.inf")));
  EXPECT_EQ(std::wstring(component), L"oem0.inf");
  EXPECT_EQ(Read(Store("inf/oem0.inf")), kInf);
  EXPECT_TRUE(fs::exists(Store("inf/oem0.PNF")));

  path[0] = 0;
  // The source has not changed, so the stored copy with the same content is found and its name is
  // given again instead of a new oem1.inf.
  ASSERT_TRUE(SetupCopyOEMInfW(W(source).c_str(), nullptr, SPOST_PATH, 0, path, MAX_PATH, nullptr, nullptr));
  EXPECT_EQ(std::wstring(path), W(Store("inf/oem0.inf")));
  // Emptied so that the path checked below must come from this call: with SP_COPY_NOOVERWRITE the
  // call fails on an existing copy but still tells where that copy is.
  path[0] = 0;
  EXPECT_FALSE(SetupCopyOEMInfW(W(source).c_str(), nullptr, SPOST_PATH, SP_COPY_NOOVERWRITE, path, MAX_PATH,
                                nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(std::wstring(path), W(Store("inf/oem0.inf")));
  EXPECT_FALSE(fs::exists(Store("inf/oem1.inf")));

  // This text has a Version section but no Signature line, and it is refused with
  // ERROR_WRONG_INF_STYLE.
  Write(source, "[Version]\nProvider = x\n");
  EXPECT_FALSE(SetupCopyOEMInfW(W(source).c_str(), nullptr, SPOST_PATH, 0, path, MAX_PATH, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_WRONG_INF_STYLE);
}

// Returns 0 only for the start of the queue, which cancels the installation before any file is
// copied.
UINT AnswerZeroToTheStart(void*, UINT notification, UINT_PTR, UINT_PTR) {
  return notification == SPFILENOTIFY_STARTQUEUE ? 0 : 1;
}
// For an end notification the meaning is turned round: 0 is success and another value is the error
// code to report. This one therefore returns 0 for the other ends and ERROR_INVALID_DATA for the
// copy alone.
UINT FailTheEndOfCopy(void*, UINT notification, UINT_PTR, UINT_PTR) {
  return notification == SPFILENOTIFY_ENDCOPY ? ERROR_INVALID_DATA
         : notification == SPFILENOTIFY_ENDQUEUE || notification == SPFILENOTIFY_ENDSUBQUEUE ? 0
                                                                                             : 1;
}
// The callback for an installation that should succeed: 0 where a copy or a subqueue ends, and 1
// to continue everywhere else.
UINT GoOn(void*, UINT notification, UINT_PTR, UINT_PTR) {
  return notification == SPFILENOTIFY_ENDCOPY || notification == SPFILENOTIFY_ENDSUBQUEUE ? 0 : 1;
}

TEST_F(SetupApi, SectionInstallCallsTheQueueCallbackWhoseZeroAborts) {
  const std::string pkg = dir_ / "pkg";
  Write(pkg + "/driver.inf", kInf);
  Write(pkg + "/driver.sys", "image");
  const HINF inf = SetupOpenInfFileW(W(pkg + "/driver.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr);
  ASSERT_NE(inf, INVALID_HANDLE_VALUE);
  struct Case {
    PSP_FILE_CALLBACK_W callback;
    UINT flags;
    bool done;
    DWORD error;
  };
  // The rows cover no callback, a cancel at the start, an error at the end of a copy, an unknown
  // flag, and a full success. The expected error of 0 in the last row means that success leaves
  // the last error as the loop set it.
  const Case cases[] = {
      {nullptr, SPINST_FILES, false, ERROR_INVALID_PARAMETER},
      {&AnswerZeroToTheStart, SPINST_FILES, false, ERROR_CANCELLED},
      {&FailTheEndOfCopy, SPINST_FILES, false, ERROR_INVALID_DATA},
      {&GoOn, 0x800000, false, ERROR_INVALID_FLAGS},
      {&GoOn, SPINST_FILES | SPINST_REGISTRY, true, 0},
  };
  for (const Case& c : cases) {
    // Removed before each case, since a driver.sys from an earlier one would make the check for
    // the copy meaningless. Removing a file that does not exist is no error here.
    fs::remove(Store("drivers/driver.sys"));
    SetLastError(0);
    EXPECT_EQ(SetupInstallFromInfSectionW(nullptr, inf, L"Go", c.flags, nullptr, W(pkg).c_str(), 0,
                                          c.callback, nullptr, nullptr, nullptr) != FALSE,
              c.done);
    EXPECT_EQ(GetLastError(), c.error);
    // The copy is made before the end notification that fails it.
    EXPECT_EQ(fs::exists(Store("drivers/driver.sys")), c.done || c.error == ERROR_INVALID_DATA);
  }
  EXPECT_NE(Read(Store("registry.txt")).find("[HKLM\\SOFTWARE\\Test]\nValue = one\n"), std::string::npos);
  // A file name that climbs out of its folder is refused, so nothing outside the store is written.
  for (const char* list : {"[Files]\n../../escape.sys, driver.sys\n", "[Files]\nsub/../../../escape.sys\n",
                           "[Files]\n/tmp/escape.sys\n"}) {
    std::string text = kInf;
    // The find must succeed: if kInf no longer held these lines, replace would throw at the
    // position it got.
    text.replace(text.find("[Files]\ndriver.sys\n"), std::strlen("[Files]\ndriver.sys\n"), list);
    Write(pkg + "/escape.inf", text);
    const HINF escape = SetupOpenInfFileW(W(pkg + "/escape.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    EXPECT_FALSE(SetupInstallFromInfSectionW(nullptr, escape, L"Go", SPINST_FILES, nullptr, W(pkg).c_str(), 0,
                                             &GoOn, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << list;
    SetupCloseInfFile(escape);
  }
  // From the store's drivers folder, both relative names lead to this path, two levels up: the
  // first directly, the second after entering and leaving sub.
  EXPECT_FALSE(fs::exists(dir_ / "escape.sys"));
  // Only the registry part is asked for, so no source folder is needed and the missing section is
  // the one thing that can fail.
  EXPECT_FALSE(SetupInstallFromInfSectionW(nullptr, inf, L"Missing", SPINST_REGISTRY, nullptr, nullptr, 0,
                                           &GoOn, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SECTION_NOT_FOUND);
  // The service entry must hold the full path, so %12% has been replaced by the same drivers
  // folder that the file copy used.
  EXPECT_TRUE(SetupInstallServicesFromInfSectionW(inf, L"Go.Services", 0));
  EXPECT_NE(Read(Store("services.txt")).find("ServiceBinary = " + Store("drivers/driver.sys")),
            std::string::npos);
  EXPECT_FALSE(SetupInstallServicesFromInfSectionW(inf, L"Go.Services", 0x10000));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  SetupCloseInfFile(inf);
  // The handle was valid a moment ago, so this shows that closing it really ends its use.
  EXPECT_FALSE(SetupInstallServicesFromInfSectionW(inf, L"Go.Services", 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SetupApi, UninstallOemInfRefusesACopyInUseOrReadOnly) {
  Write(Store("inf/oem4.inf"), kInf);
  Write(Store("inf/oem4.PNF"), "p");
  // The driver line of a present device names the stored copy, which is what makes oem4.inf count
  // as in use.
  Write(Store("devices.txt"), "[D\\1]\npresent = 1\ndriver = " + Store("inf/oem4.inf") + "\n");
  const auto uninstall = reinterpret_cast<SetupUninstallOEMInfFunction>(
      GetProcAddress(LoadLibraryW(L"setupapi"), "SetupUninstallOEMInfW"));
  ASSERT_NE(uninstall, nullptr);
  EXPECT_FALSE(uninstall(L"oem4.inf", 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INF_IN_USE_BY_DEVICES);
  ::chmod(Store("inf/oem4.PNF").c_str(), 0444);
  // The force flag sets aside the check for use by devices but not the read-only attribute. Only
  // the .PNF is read-only, yet the .inf survives as well, so a refused call leaves no half-deleted
  // pair.
  EXPECT_FALSE(uninstall(L"oem4.inf", SUOI_FORCEDELETE, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::exists(Store("inf/oem4.inf")));
  ::chmod(Store("inf/oem4.PNF").c_str(), 0644);
  // Only a plain file name is accepted. A path is refused even with the force flag, so the call
  // cannot reach outside the inf folder.
  EXPECT_FALSE(uninstall(L"../oem4.inf", SUOI_FORCEDELETE, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(uninstall(L"oem4.inf", SUOI_FORCEDELETE, nullptr));
  EXPECT_FALSE(fs::exists(Store("inf/oem4.inf")));
  EXPECT_FALSE(fs::exists(Store("inf/oem4.PNF")));
}

TEST_F(SetupApi, ModulesAndInjectedFailuresFollowTheStoreFiles) {
  Write(Store("system.txt"), "bits = 32\n");
  const auto isWow64 = reinterpret_cast<IsWow64ProcessFunction>(
      GetProcAddress(GetModuleHandleW(L"KERNEL32.DLL"), "IsWow64Process"));
  ASSERT_NE(isWow64, nullptr);
  // Starts as TRUE so that the FALSE below must have been written by the call, which takes its
  // answer from the bits line in system.txt.
  BOOL wow64 = TRUE;
  EXPECT_TRUE(isWow64(GetCurrentProcess(), &wow64));
  EXPECT_FALSE(wow64);
  EXPECT_EQ(GetModuleHandleW(L"SetupAPI.DLL"), nullptr);  // loaded on request only
  // The changed file takes effect on the next call, without a restart. One list covers both
  // functions and modules, and each kind fails with its own error code.
  Write(Store("system.txt"), "missing = IsWow64Process, SetupAPI.DLL\n");
  EXPECT_EQ(GetProcAddress(GetModuleHandleW(L"kernel32"), "IsWow64Process"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(LoadLibraryW(L"SetupAPI.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  // The count is per process, so the names are this test's own.
  Write(Store("failures.txt"),
        "; the second call only\nSetupAddToSourceListW:2 = 0x5\nSetupRemoveFromSourceListW = 87\n");
  // The entry with :2 fails the second call alone, so the first and third succeed. The entry
  // without a number applies to the first call of its function. Codes may be hex or decimal: 0x5
  // is ERROR_ACCESS_DENIED and 87 is ERROR_INVALID_PARAMETER.
  EXPECT_TRUE(SetupAddToSourceListW(SRCLIST_SYSIFADMIN, L"/first"));
  EXPECT_FALSE(SetupAddToSourceListW(SRCLIST_SYSIFADMIN, L"/second"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(SetupAddToSourceListW(SRCLIST_SYSIFADMIN, L"/third"));
  EXPECT_FALSE(SetupRemoveFromSourceListW(SRCLIST_SYSIFADMIN, L"/first"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The newest entry comes first. An injected failure has no effect on the list: /second was not
  // added, and /first is still there after its failed removal.
  EXPECT_EQ(Read(Store("sources.txt")), "/third\n/first\n");
  EXPECT_NE(Read(Store("journal.txt"))
                .find("SetupAddToSourceListW(0x40, \"/second\") -> FALSE error 5 (injected)\n"),
            std::string::npos);
}

TEST(CommandLine, SplitsByTheOriginalRulesAndGivesBackTheProcessArguments) {
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> arguments;
  };
  // In the third row, three backslashes before a quote give one backslash and a literal quote,
  // while two before a closing quote give one backslash and end the quoted part; a backslash
  // before another character stays as it is. In the fourth, a doubled quote inside quotes gives
  // one quote. The fifth shows that a backslash escapes nothing in the program name.
  const Case cases[] = {
      {L"prog a b", {L"prog", L"a", L"b"}},
      {L"\"C:/a b/prog\" \"x y\" z", {L"C:/a b/prog", L"x y", L"z"}},
      {L"p a\\\\\\\"b \"c\\\\\" d\\e", {L"p", L"a\\\"b", L"c\\", L"d\\e"}},
      {L"p \"\" \"a\"\"b\"", {L"p", L"", L"a\"b"}},
      {L"p\\\"x y", {L"p\\\"x", L"y"}},
      // A program name not starting with a quote keeps its quotes; a quoted one ends at the next.
      {L"/a\"b/prog x", {L"/a\"b/prog", L"x"}},
      {L"\"/a b/x\"\"y/prog\"", {L"/a b/x", L"y/prog"}},
  };
  for (const Case& c : cases) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(c.line, &count);
    ASSERT_NE(arguments, nullptr);
    EXPECT_EQ(std::vector<std::wstring>(arguments, arguments + count), c.arguments) << WideToUtf8(c.line);
    // The pointer array and its strings are released by this one call, so the arguments must be
    // compared before it.
    GlobalFree(arguments);
  }
  const std::string raw = Read("/proc/self/cmdline");
  std::vector<std::wstring> own;
  // Arguments in this file each end with a NUL, the last one included. Every step moves just past
  // the next NUL, and after the last one the position equals the size and the loop ends.
  for (size_t at = 0; at < raw.size(); at = raw.find('\0', at) + 1)
    own.push_back(Utf8ToWide(raw.c_str() + at));
  int count = 0;
  // A round trip: the joined command line must be quoted so that splitting it gives back exactly
  // the arguments the process was started with.
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  EXPECT_EQ(std::vector<std::wstring>(arguments, arguments + count), own);
  GlobalFree(arguments);
}

TEST(WideText, KeepsEveryByteOfAFileName) {
  // Linux file names are bytes and need not be valid UTF-8. Stray Latin-1 bytes, an overlong form
  // and a sequence cut short must all survive the way to wide text and back, or the file could not
  // be opened again by its name.
  for (const std::string& name :
       {std::string("plain"), std::string("st\xC3\xB8re \xE2\x82\xAC"), std::string("latin1 \xF8\xFF"),
        std::string("\xC0\x80 overlong"), std::string("cut \xE2\x82")}) {
    EXPECT_EQ(WideToUtf8(Utf8ToWide(name)), name);
  }
  EXPECT_EQ(Utf8ToWide("\xC3\xB8\xF0\x9F\x98\x80"), std::wstring(L"\u00F8\U0001F600"));
}

TEST(FullPathName, ResolvesAgainstTheCurrentDirectoryAndTellsTheSizeNeeded) {
  TempDir dir;
  const std::string cwd = fs::current_path().string();
  // This changes the directory for the whole process, so it is set back at the end, before the
  // temporary folder is destroyed.
  fs::current_path(dir.path());
  wchar_t buffer[MAX_PATH];
  const std::wstring expected = W(dir / "bin/prog");
  // Neither x nor bin exists in the new folder, so the path is resolved as text, without looking
  // at the disk. On success the result is the length without the terminator.
  EXPECT_EQ(GetFullPathNameW(L"./x/../bin//prog", MAX_PATH, buffer, nullptr), expected.size());
  EXPECT_EQ(std::wstring(buffer), expected);
  // When the buffer is too small the result includes the terminator, hence the 1 more than on
  // success. A caller can tell the two apart by comparing the result with its buffer size.
  EXPECT_EQ(GetFullPathNameW(L"bin/prog", 4, buffer, nullptr), expected.size() + 1);
  EXPECT_EQ(GetFullPathNameW(L"", MAX_PATH, buffer, nullptr), 0u);
  fs::current_path(cwd);
}

}  // namespace
}  // namespace platform
