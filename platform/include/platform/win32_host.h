#pragma once
// The few host-system calls of the original platform that the driver tools make besides the
// Setup API: their command line, full paths, file attributes and delete, module lookups, the
// debugger output and the last-error code. Wide strings are wchar_t; they reach the file
// system as UTF-8 whatever the locale, through WideToUtf8 and Utf8ToWide only.
//
// The file calls keep the original platform's rules, so that a caller's mistake shows: a file
// whose owner may not write it is read-only (FILE_ATTRIBUTE_READONLY) and DeleteFileW refuses
// it, also for root. Calls of this header (except the text, command-line, memory and debugger
// ones) are written to the driver store's journal when TANDREL_DRIVER_STORE is set; the module
// lookups answer from that store (see setupapi.h) and fail without it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

using BOOL = int32_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using HANDLE = void*;
using HMODULE = void*;
using FARPROC = void (*)();
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});
inline constexpr DWORD MAX_PATH = 260;

// System error codes.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_CANCELLED = 1223;
inline constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;

DWORD GetLastError();
void SetLastError(DWORD error);

// UTF-8 <-> wide. Bytes that are no UTF-8 become U+DC80..U+DCFF and turn back into the same
// bytes, so every file name survives the round trip.
std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);

// The process's command line, quoted so that CommandLineToArgvW gives back its arguments. A
// program name the rules cannot carry (a quote and white space, or a leading quote) is written
// quoted with its quotes doubled: the name read back then ends at a quote that no white space
// follows, by which a reader of the line tells that it was cut.
const wchar_t* GetCommandLineW();
// The arguments of a command line by the original platform's quoting rules, in one block that
// GlobalFree (or LocalFree) frees; null when the block cannot be made.
wchar_t** CommandLineToArgvW(const wchar_t* commandLine, int* count);

inline constexpr UINT LMEM_ZEROINIT = 0x40;
void* LocalAlloc(UINT flags, size_t bytes);
void* LocalFree(void* memory);   // null on success
void* GlobalFree(void* memory);  // null on success

// `name` made absolute against the current directory, with "." and ".." resolved and
// separators collapsed. The length written without the terminator; when `size` is too small,
// the size needed with the terminator (nothing written); 0 on failure.
DWORD GetFullPathNameW(const wchar_t* name, DWORD size, wchar_t* buffer, wchar_t** filePart);

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
DWORD GetFileAttributesW(const wchar_t* path);
// Only FILE_ATTRIBUTE_READONLY has an effect: it takes every write permission away; clearing
// it gives the owner write permission back.
BOOL SetFileAttributesW(const wchar_t* path, DWORD attributes);
// Refuses a read-only file or a directory (ERROR_ACCESS_DENIED).
BOOL DeleteFileW(const wchar_t* path);

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  uint64_t nFileSizeBytes;
  wchar_t cFileName[MAX_PATH];
};
// The first name of the folder matching the pattern after the path's last '/' (listing rules
// of paths.h); INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when none does.
HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

// _wfopen: the C library's fopen on the UTF-8 path, modes as fopen's ("r", "w", "a", with "+"
// or "b"). Only a regular file opens, and the open never waits: a folder, FIFO or device fails
// at once. A read-only file is not opened for writing, whoever asks (as DeleteFileW refuses it).
std::FILE* OpenFileW(const wchar_t* path, const wchar_t* mode);

// Module lookups. "kernel32" and "SetupAPI.DLL" (names compare without letter case, ".dll"
// optional) are the modules there are; which of their functions exist is the driver store's
// setting. GetProcAddress gives the stand-in's function for a name the module exports.
HMODULE GetModuleHandleW(const wchar_t* name);
HMODULE LoadLibraryW(const wchar_t* name);
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);

HANDLE GetCurrentProcess();
// kernel32's IsWow64Process, reached only through GetProcAddress: TRUE, with `*wow64` telling
// whether a 32-bit program runs on the store's 64-bit system.
using IsWow64ProcessFunction = BOOL (*)(HANDLE process, BOOL* wow64);

// The debugger output: the text, as UTF-8, on standard error.
void OutputDebugStringW(const wchar_t* text);

// The folder of the original platform's Windows directory: the driver store's folder, without
// a trailing '/'. Its "inf" folder holds the installed INF copies. 0 without the store; the
// size needed with the terminator when `size` is too small.
UINT GetWindowsDirectoryW(wchar_t* buffer, UINT size);

}  // namespace platform
