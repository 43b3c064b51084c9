// The driver tools' small shared helpers.
#include <algorithm>
#include <cwchar>
#include <string>

#include "driver_tools.h"
#include "platform/paths.h"

namespace drivertools {
namespace {

platform::IsWow64ProcessFunction LookUpIsWow64Process() {
  const platform::HMODULE kernel32 = platform::GetModuleHandleW(L"kernel32");
  if (kernel32 == nullptr) return nullptr;
  return reinterpret_cast<platform::IsWow64ProcessFunction>(
      platform::GetProcAddress(kernel32, "IsWow64Process"));
}

}  // namespace

// Set during static initialization, so another file's static initializer must not rely on it.
platform::IsWow64ProcessFunction fnIsWow64Process = LookUpIsWow64Process();

// The specifiers consume the arguments in order, so each must match its type.
void FormatDebugMessage(wchar_t (&out)[kDebugMessageChars], const wchar_t* format, va_list arguments) {
  size_t used = 0;
  const auto put = [&](wchar_t c) {
    // `used` stops at 255 of the 256 places, which keeps the last one for the terminator.
    if (used < kDebugMessageChars - 1) out[used++] = c;
  };
  const auto putText = [&](const wchar_t* text) {
    for (; text != nullptr && *text != 0 && used < kDebugMessageChars - 1; ++text) put(*text);
  };
  for (const wchar_t* at = format; *at != 0 && used < kDebugMessageChars - 1; ++at) {
    // A '%' that ends the format is printed as it is; stepping past it would carry the loop beyond
    // the terminator.
    if (*at != L'%' || at[1] == 0) {
      put(*at);
      continue;
    }
    ++at;
    switch (*at) {
      case L's': {
        const wchar_t* text = va_arg(arguments, const wchar_t*);
        putText(text != nullptr ? text : L"(null)");
        break;
      }
      case L'd':
        putText(std::to_wstring(va_arg(arguments, int)).c_str());
        break;
      case L'X': {
        wchar_t digits[16];
        std::swprintf(digits, 16, L"%X", va_arg(arguments, unsigned));
        putText(digits);
        break;
      }
      // No argument is consumed here, so in "%u %d" the "%d" would read the first argument.
      default:
        put(*at);
        break;  // "%%" and anything unknown print the character
    }
  }
  out[used] = 0;
}

platform::UINT SilentFileQueueCallback(void*, platform::UINT notification, platform::UINT_PTR,
                                       platform::UINT_PTR) {
  switch (notification) {
    case platform::SPFILENOTIFY_STARTQUEUE:
    case platform::SPFILENOTIFY_STARTSUBQUEUE:
    case platform::SPFILENOTIFY_STARTDELETE:
    case platform::SPFILENOTIFY_STARTRENAME:
    case platform::SPFILENOTIFY_STARTCOPY:
    case platform::SPFILENOTIFY_NEEDMEDIA:
    case platform::SPFILENOTIFY_FILEINCABINET:
    case platform::SPFILENOTIFY_LANGMISMATCH:
    case platform::SPFILENOTIFY_TARGETEXISTS:
    case platform::SPFILENOTIFY_TARGETNEWER:
      return 1;
    // The error notifications land here too; 0 is FILEOP_ABORT to SetupAPI, so a failed file
    // operation is abandoned without a prompt.
    default:
      return 0;
  }
}

void ForceDeleteFile(const wchar_t* path) {
  const platform::DWORD attributes = platform::GetFileAttributesW(path);
  // Windows refuses to delete a read-only file, so that bit alone is cleared and the others are
  // kept. The delete is tried even when the attributes cannot be read.
  if (attributes != platform::INVALID_FILE_ATTRIBUTES)
    platform::SetFileAttributesW(path, attributes & ~platform::FILE_ATTRIBUTE_READONLY);
  platform::DeleteFileW(path);
}

void UninstallOemInf(const wchar_t* baseName, platform::DWORD flags) {
  const platform::HMODULE setupApi = platform::LoadLibraryW(L"SetupAPI.DLL");
  if (setupApi == nullptr) return;
  // Looking the function up at run time lets the program start on a system without it. The pointer
  // is valid only while the library is loaded, so the call comes before FreeLibrary.
  if (const auto uninstall = reinterpret_cast<platform::SetupUninstallOEMInfFunction>(
          platform::GetProcAddress(setupApi, "SetupUninstallOEMInfW")))
    uninstall(baseName, flags, nullptr);
  platform::FreeLibrary(setupApi);
}

bool WriteTrackerFile(const wchar_t* tracker, const wchar_t* destination) {
  const platform::DWORD attributes = platform::GetFileAttributesW(tracker);
  // A missing tracker must be told apart first: INVALID_FILE_ATTRIBUTES has every bit set and
  // would pass for read-only.
  if (attributes != platform::INVALID_FILE_ATTRIBUTES &&
      (attributes & platform::FILE_ATTRIBUTE_READONLY) != 0)
    return false;
  // Synced before it counts as written: the tracker is the only record of the copy.
  const std::string line = platform::WideToUtf8(destination) + '\n';
  return platform::WriteUserFile(platform::WideToUtf8(tracker), line, 0644, true) ==
         platform::UserFileWrite::kWritten;
}

void ReadTrackerLine(std::string_view text, wchar_t (&path)[MAX_PATH]) {
  // Four bytes a character are more than the longest path kept needs.
  constexpr size_t kLongestLine = 4 * MAX_PATH;
  // Without a line end, find gives npos and the limit applies; substr then clamps to the text.
  // "C:/a.inf\r\n" is cut at index 9, and the next step drops the '\r', leaving eight characters.
  std::string_view line = text.substr(0, std::min(text.find('\n'), kLongestLine));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::wstring wide = platform::Utf8ToWide(line);
  // The cut is made after the conversion, so it counts wide characters, not UTF-8 bytes. Empty
  // text gives length 0 and just the terminator, which the remover takes as no copy to delete.
  const size_t length = std::min<size_t>(wide.size(), MAX_PATH - 1);
  std::wmemcpy(path, wide.c_str(), length);
  path[length] = 0;
}

}  // namespace drivertools
