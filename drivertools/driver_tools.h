#pragma once
// What drvinstall and drvremove share: the paths derived from the program's own path, the
// diagnostic messages, the silent file-queue callback, the forced delete and the tracker file.
// Each program defines DebugMessage and Is64BitWindows for itself.
#include <cstdarg>
#include <string_view>

#include "platform/setupapi.h"
#include "platform/win32_host.h"

namespace drivertools {

using platform::MAX_PATH;

// The installer's messages go to the debugger output; the remover's are discarded.
void DebugMessage(const wchar_t* format, ...);
// Whether the Windows that runs the program is 64-bit.
bool Is64BitWindows();

// kernel32's IsWow64Process, looked up before the entry point runs; null when not exported.
extern platform::IsWow64ProcessFunction fnIsWow64Process;

inline constexpr size_t kDebugMessageChars = 256;
// The message printf-style ("%s" a wide string, "%d" a signed decimal, "%X" upper-case
// hexadecimal, "%%"), cut to kDebugMessageChars - 1 characters and terminated.
void FormatDebugMessage(wchar_t (&out)[kDebugMessageChars], const wchar_t* format, va_list arguments);

// The file-queue callback that shows no dialog: 1 for the start notifications (and media,
// cabinet, language and target questions), 0 for every other code.
platform::UINT SilentFileQueueCallback(void* context, platform::UINT notification, platform::UINT_PTR param1,
                                       platform::UINT_PTR param2);

// Clears the read-only attribute when the attributes can be read, then deletes the file;
// results are not looked at.
void ForceDeleteFile(const wchar_t* path);

// SetupAPI.DLL's SetupUninstallOEMInfW on the INF store's copy `baseName` with `flags`, when the
// system has that function; its result is not looked at.
void UninstallOemInf(const wchar_t* baseName, platform::DWORD flags);

// The four messages of the common start that name the program's purpose.
struct StartMessages {
  const wchar_t* expand;
  const wchar_t* parse;
  const wchar_t* path;
  const wchar_t* inf;
};
extern const StartMessages kInstallMessages;
extern const StartMessages kRemoveMessages;

// Paths derived from the program's path; each fits MAX_PATH with its terminator.
struct ToolPaths {
  wchar_t executable[MAX_PATH] = {};
  wchar_t toolsDirectory[MAX_PATH] = {};  // with its trailing '/'
  wchar_t sourceInf[MAX_PATH] = {};
  wchar_t tracker[MAX_PATH] = {};
  wchar_t sourceInfDirectory[MAX_PATH] = {};  // without a trailing '/'
};

// The start both programs share: the paths from the first command-line argument, reported,
// and the source INF checked. False when a step failed (its message given): exit -1.
bool CommonStart(const StartMessages& messages, ToolPaths* paths);

// Writes the tracker file at `tracker`: one line, `destination` as UTF-8 and a line end. The
// file is replaced whole or not at all, so an earlier tracker stays as it was when the new one
// cannot be written (a full disk); only a regular file the program may write is replaced, as
// _wfopen opens only such a file for writing. False when nothing was written.
bool WriteTrackerFile(const wchar_t* tracker, const wchar_t* destination);
// The tracker file is read whole; no tracker the installer writes comes near this.
inline constexpr size_t kLargestTrackerFile = 1u << 20;
// The first line of the tracker file's text without its line end (CR LF accepted), cut at
// MAX_PATH - 1 characters; empty when the text is.
void ReadTrackerLine(std::string_view text, wchar_t (&path)[MAX_PATH]);

}  // namespace drivertools
