// The common start of both driver tools: the program's own path, the tools directory beside it,
// the source INF and the tracker file, and the check that the INF is there.
#include <cwchar>
#include <string>

#include "driver_names.h"
#include "driver_tools.h"

namespace drivertools {
namespace {

// The last '/' of `path`, null when it has none.
wchar_t* LastSeparator(wchar_t* path) { return std::wcsrchr(path, L'/'); }

// `directory` + `name` into `out`; false when it would not fit, the whole text in `overlong`.
bool JoinToolPath(const wchar_t* directory, const wchar_t* name, wchar_t (&out)[MAX_PATH],
                  std::wstring* overlong) {
  std::wstring joined = std::wstring(directory) + name;
  if (joined.size() >= MAX_PATH) {
    *overlong = std::move(joined);
    return false;
  }
  std::wmemcpy(out, joined.c_str(), joined.size() + 1);
  return true;
}

// Whether the command line's program name was read whole. A quoted name ends at the next quote,
// which white space or the line's end follows; any other character after it means a quote
// inside the name ended it early, and what was read is not the program's path.
bool ProgramNameIsWhole(const wchar_t* line) {
  if (line == nullptr || *line != L'"') return true;
  const wchar_t* closing = std::wcschr(line + 1, L'"');
  return closing == nullptr || closing[1] == 0 || std::wcschr(L" \t\n\v", closing[1]) != nullptr;
}

}  // namespace

const StartMessages kInstallMessages = {
    L"Unable to expand executable name '%s'.\nUnable to install driver.\n",
    L"Unable to parse executable name '%s'.\nUnable to install driver.\n",
    L"Path for file '%s' not found.\nUnable to install driver.\n",
    L"INF file '%s' not found.\nUnable to install driver.\n",
};
const StartMessages kRemoveMessages = {
    L"Unable to expand executable name '%s'.\nUnable to remove driver.\n",
    L"Unable to parse executable name '%s'.\nUnable to remove driver.\n",
    L"Path for file '%s' not found.\nUnable to remove driver.\n",
    L"INF file '%s' not found.\nUnable to remove driver.\n",
};

bool CommonStart(const StartMessages& messages, ToolPaths* paths) {
  int count = 0;
  const wchar_t* line = platform::GetCommandLineW();
  wchar_t** arguments = platform::CommandLineToArgvW(line, &count);
  const wchar_t* first = arguments != nullptr && count > 0 ? arguments[0] : L"";
  if (!ProgramNameIsWhole(line)) {
    DebugMessage(messages.parse, first);
    platform::GlobalFree(arguments);
    return false;
  }
  // A path that does not fit the buffer is refused like one that cannot be made.
  const platform::DWORD length = platform::GetFullPathNameW(first, MAX_PATH, paths->executable, nullptr);
  if (length == 0 || length >= MAX_PATH) {
    DebugMessage(messages.expand, first);
    platform::GlobalFree(arguments);
    return false;
  }
  platform::GlobalFree(arguments);
  DebugMessage(L"Executable file path is '%s'.\n", paths->executable);

  std::wmemcpy(paths->toolsDirectory, paths->executable, MAX_PATH);
  wchar_t* separator = LastSeparator(paths->toolsDirectory);
  if (separator == nullptr) {
    DebugMessage(messages.parse, paths->executable);
    return false;
  }
  separator[1] = 0;
  std::wstring overlong;
  if (!JoinToolPath(paths->toolsDirectory, kSourceInfName, paths->sourceInf, &overlong) ||
      !JoinToolPath(paths->toolsDirectory, kTrackerFileName, paths->tracker, &overlong)) {
    DebugMessage(messages.path, overlong.c_str());
    return false;
  }

  std::wmemcpy(paths->sourceInfDirectory, paths->sourceInf, MAX_PATH);
  separator = LastSeparator(paths->sourceInfDirectory);
  if (separator == nullptr) {
    DebugMessage(messages.path, paths->sourceInf);
    return false;
  }
  *separator = 0;

  DebugMessage(L"Source INF file path is '%s'.\n", paths->sourceInf);
  DebugMessage(L"Source INF directory is '%s'.\n", paths->sourceInfDirectory);
  DebugMessage(L"OEM INF tracker file path is '%s'.\n", paths->tracker);

  platform::WIN32_FIND_DATAW found;
  const platform::HANDLE find = platform::FindFirstFileW(paths->sourceInf, &found);
  if (find == platform::INVALID_HANDLE_VALUE) {
    DebugMessage(messages.inf, paths->sourceInf);
    return false;
  }
  platform::FindClose(find);
  return true;
}

}  // namespace drivertools
