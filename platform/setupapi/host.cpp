// The host-system calls of win32_host.h: last error, command line, memory blocks, full paths,
// file attributes and delete, listings, debugger output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include "platform/paths.h"
#include "platform/win32_host.h"
#include "setupapi/store.h"

namespace platform {
namespace {

// Serves Windows-style calls with POSIX ones, turning wide text into UTF-8 on the way in and errno
// into Windows error codes on the way out. The command line is rebuilt once from the process's
// arguments and quoted for the rules by which CommandLineToArgvW splits it, so the quoting
// functions and the splitter must change together. Memory blocks and the argument table come from
// the C heap, and LocalFree releases both. The file calls treat a file as read-only when its mode
// has no write bit at all. The last error is kept per thread, while OpenFileW reports through
// errno.
thread_local DWORD lastError = 0;

// ENOENT covers a missing file and a missing folder on the way to it, so both give
// ERROR_FILE_NOT_FOUND; ERROR_PATH_NOT_FOUND is left for a path that runs through something other
// than a folder.
DWORD ErrorOfErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

// Must hold the same characters as the blank test in SplitCommandLine, or a name could be left
// unquoted and then be cut.
constexpr wchar_t kBlanks[] = L" \t\n\v";

// The program name as the original platform's rules read it back: up to white space when it
// does not start with a quote (quotes inside kept), else up to the next quote, with no escapes.
// A name holding a quote and white space, or starting with a quote, fits neither form; it is
// given quoted with its quotes doubled, so the name read back ends at a quote that no white
// space follows, which tells a reader of the line that the name was cut.
std::wstring QuoteProgramName(const std::wstring& name) {
  const bool blank = name.find_first_of(kBlanks) != std::wstring::npos;
  // An empty name has to be quoted too, or the first argument would be read as the name.
  if (!name.empty() && !blank && name.front() != L'"') return name;
  std::wstring out = L"\"";
  for (const wchar_t c : name) out += c == L'"' ? std::wstring(L"\"\"") : std::wstring(1, c);
  return out + L'"';
}

// An argument after the program name, quoted so that the original platform's rules give it
// back.
std::wstring QuoteArgument(const std::wstring& argument) {
  // An empty argument is written as a pair of quotes, since it would otherwise vanish between two
  // blanks.
  const bool plain = !argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos;
  if (plain) return argument;
  std::wstring out = L"\"";
  // Backslashes are special only in front of a quote, so each run is counted first and written
  // once the character after it is known. The loop has no condition because the end of the text
  // must still settle the last run.
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == argument.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (argument[i] == L'"') {
      // Doubling keeps the run and the extra backslash makes the quote literal: one backslash and
      // a quote become three backslashes and a quote.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out += argument[i];
  }
  return out + L'"';
}

// The result has at least one element, the program name, which is empty for an empty line.
// Backslashes have no special meaning in the name.
std::vector<std::wstring> SplitCommandLine(const wchar_t* line) {
  std::vector<std::wstring> arguments;
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v'; };
  // The program name: up to the next quote when it starts with one, else up to white space.
  std::wstring first;
  if (*line == L'"') {
    ++line;
    while (*line != 0 && *line != L'"') first += *line++;
    if (*line == L'"') ++line;
  } else {
    while (*line != 0 && !blank(*line)) first += *line++;
  }
  arguments.push_back(first);
  // No blank is needed after a quoted name: "a"b gives the name a and the argument b.
  for (;;) {
    while (blank(*line)) ++line;
    if (*line == 0) break;
    std::wstring argument;
    bool quoted = false;
    // A blank ends the argument only outside quotes, so an unclosed quote runs to the end of the
    // line.
    while (*line != 0 && (quoted || !blank(*line))) {
      size_t backslashes = 0;
      while (*line == L'\\') {
        ++line;
        ++backslashes;
      }
      if (*line == L'"') {
        // Half of the run is kept, and an odd one left over makes the quote literal: three
        // backslashes and a quote give one backslash and a quote. After an even run the quote
        // opens or closes quoting.
        argument.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          argument += L'"';
        } else if (quoted && line[1] == L'"') {
          // Two quotes inside a quoted part stand for one and quoting goes on, so "a""b" gives
          // a"b. The step here and the one below pass over both.
          argument += L'"';
          ++line;
        } else {
          quoted = !quoted;
        }
        ++line;
      } else {
        argument.append(backslashes, L'\\');
        // Tested again because the run of backslashes may have ended at a blank or at the end of
        // the line.
        if (*line != 0 && (quoted || !blank(*line))) argument += *line++;
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

// The system lists the arguments with a zero byte after each. If the list cannot be read, the
// command line is empty.
std::wstring ReadOwnCommandLine() {
  const std::optional<std::string> raw = driverstore::ReadText("/proc/self/cmdline");
  std::wstring line;
  if (!raw) return line;
  size_t start = 0;
  bool first = true;
  while (start < raw->size()) {
    size_t end = raw->find('\0', start);
    if (end == std::string::npos) end = raw->size();
    if (!first) line += L' ';
    const std::wstring argument = Utf8ToWide(std::string_view(*raw).substr(start, end - start));
    line += first ? QuoteProgramName(argument) : QuoteArgument(argument);
    first = false;
    // Steps over the zero byte. An empty argument still takes a turn of the loop, so the count of
    // arguments is kept.
    start = end + 1;
  }
  return line;
}

std::string Narrow(const wchar_t* text) { return text == nullptr ? std::string() : WideToUtf8(text); }

// What a find handle points to: all matching names, the one already reported included. FindClose
// frees it.
struct FindState {
  std::vector<std::string> names;
};

}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

const wchar_t* GetCommandLineW() {
  // Built at the first call and kept until the process ends, so the returned pointer stays valid
  // and is not the caller's to free.
  static const std::wstring line = ReadOwnCommandLine();
  return line.c_str();
}

wchar_t** CommandLineToArgvW(const wchar_t* commandLine, int* count) {
  if (commandLine == nullptr || count == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::vector<std::wstring> arguments = SplitCommandLine(commandLine);
  // One block holds the pointers, a closing null and then the texts, so that a single LocalFree
  // releases everything. For "a bc" that is 3 pointers and 2 + 3 characters.
  size_t bytes = (arguments.size() + 1) * sizeof(wchar_t*);
  for (const std::wstring& argument : arguments) bytes += (argument.size() + 1) * sizeof(wchar_t);
  auto* block = static_cast<wchar_t**>(std::malloc(bytes));
  if (block == nullptr) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nullptr;
  }
  // The texts come after the pointers, whose alignment is the stricter one.
  auto* text = reinterpret_cast<wchar_t*>(block + arguments.size() + 1);
  for (size_t i = 0; i < arguments.size(); ++i) {
    block[i] = text;
    std::wmemcpy(text, arguments[i].c_str(), arguments[i].size() + 1);
    text += arguments[i].size() + 1;
  }
  block[arguments.size()] = nullptr;
  *count = static_cast<int>(arguments.size());
  return block;
}

void* LocalAlloc(UINT flags, size_t bytes) {
  // A request for 0 bytes is raised to 1, as the C library may answer 0 with null, which would
  // look like a failure.
  void* memory = (flags & LMEM_ZEROINIT) != 0 ? std::calloc(1, bytes == 0 ? 1 : bytes)
                                              : std::malloc(bytes == 0 ? 1 : bytes);
  if (memory == nullptr) SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return memory;
}

void* LocalFree(void* memory) {
  std::free(memory);
  return nullptr;
}

void* GlobalFree(void* memory) {
  std::free(memory);
  return nullptr;
}

// The result has two meanings: the length without the terminator when the path was copied, else
// the size needed with it. For "/a/b" that is 4 with room for five characters and 5 with less, so
// callers compare it with size.
DWORD GetFullPathNameW(const wchar_t* name, DWORD size, wchar_t* buffer, wchar_t** filePart) {
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::wstring full = Utf8ToWide(driverstore::AbsolutePath(WideToUtf8(name)));
  // A name ending in a separator keeps it, as a folder's name.
  const size_t nameLength = std::wcslen(name);
  // The second test keeps the root from becoming "//".
  if (name[nameLength - 1] == L'/' && full.back() != L'/') full += L'/';
  if (full.size() + 1 > size || buffer == nullptr) return static_cast<DWORD>(full.size() + 1);
  std::wmemcpy(buffer, full.c_str(), full.size() + 1);
  if (filePart != nullptr) {
    // For "/a/b" filePart points at the b inside the caller's buffer; a path ending in a slash has
    // no file part and gives null.
    const size_t slash = full.find_last_of(L'/');
    *filePart = slash + 1 < full.size() ? buffer + slash + 1 : nullptr;
  }
  return static_cast<DWORD>(full.size());
}

DWORD GetFileAttributesW(const wchar_t* path) {
  driverstore::Call call("GetFileAttributesW", driverstore::Quoted(path));
  if (call.Injected()) return INVALID_FILE_ATTRIBUTES;
  struct stat info {};
  // stat follows links, so a link shows the attributes of its target, whereas the two calls below
  // use lstat and deal with the link itself.
  if (path == nullptr || ::stat(Narrow(path).c_str(), &info) != 0) {
    call.Fail(path == nullptr ? ERROR_INVALID_PARAMETER : ErrorOfErrno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = 0;
  if (S_ISDIR(info.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if ((info.st_mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  // The normal attribute is given only when no other applies.
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  call.Succeed(driverstore::Hex(attributes));
  return attributes;
}

BOOL SetFileAttributesW(const wchar_t* path, DWORD attributes) {
  driverstore::Call call("SetFileAttributesW",
                         driverstore::Quoted(path) + ", " + driverstore::Hex(attributes));
  if (call.Injected()) return FALSE;
  struct stat info {};
  const std::string file = Narrow(path);
  if (path == nullptr || ::lstat(file.c_str(), &info) != 0) {
    return call.Fail(path == nullptr ? ERROR_INVALID_PARAMETER : ErrorOfErrno(errno));
  }
  // The attributes are the link's own, as on the original: the file it points to keeps its mode.
  if (S_ISLNK(info.st_mode)) return call.Succeed();
  // Keeps the permission and special bits and drops the file type, which is no part of what chmod
  // sets.
  mode_t mode = info.st_mode & 07777;
  // Read-only clears all three write bits, but lifting it gives back only the owner's: 0664
  // becomes 0444 and then 0644.
  mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  if (::chmod(file.c_str(), mode) != 0) return call.Fail(ErrorOfErrno(errno));
  return call.Succeed();
}

BOOL DeleteFileW(const wchar_t* path) {
  driverstore::Call call("DeleteFileW", driverstore::Quoted(path));
  if (call.Injected()) return FALSE;
  struct stat info {};
  const std::string file = Narrow(path);
  // lstat lets a link whose target is gone be found and deleted.
  if (path == nullptr || ::lstat(file.c_str(), &info) != 0) {
    return call.Fail(path == nullptr ? ERROR_INVALID_PARAMETER : ErrorOfErrno(errno));
  }
  // Read-only files and folders are refused whoever asks, root included.
  if (S_ISDIR(info.st_mode) || (!S_ISLNK(info.st_mode) && (info.st_mode & 0222) == 0)) {
    return call.Fail(ERROR_ACCESS_DENIED);
  }
  if (::unlink(file.c_str()) != 0) return call.Fail(ErrorOfErrno(errno));
  return call.Succeed();
}

HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* data) {
  driverstore::Call call("FindFirstFileW", driverstore::Quoted(pattern));
  if (call.Injected()) return INVALID_HANDLE_VALUE;
  if (pattern == nullptr || data == nullptr) {
    call.Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string text = Narrow(pattern);
  const size_t slash = text.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : text.substr(0, slash));
  const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  DirectoryListing listing;
  // A pattern ending in a slash has no name to match; the listing stays empty and the call fails
  // as not found.
  if (!name.empty()) listing = ListDirectory(folder, name);
  if (listing.names.empty()) {
    call.Fail(listing.error == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::wstring found = Utf8ToWide(listing.names.front());
  struct stat info {};
  // A name whose target cannot be read, such as a link leading nowhere, is still reported, as a
  // normal file of size 0.
  const bool known = ::stat(JoinPath(folder, listing.names.front()).c_str(), &info) == 0;
  data->dwFileAttributes = !known                       ? FILE_ATTRIBUTE_NORMAL
                           : S_ISDIR(info.st_mode)      ? FILE_ATTRIBUTE_DIRECTORY
                           : (info.st_mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY
                                                        : FILE_ATTRIBUTE_NORMAL;
  data->nFileSizeBytes = known ? static_cast<uint64_t>(info.st_size) : 0;
  // A longer name is cut to leave room for the terminator.
  const size_t length = std::min<size_t>(found.size(), MAX_PATH - 1);
  std::wmemcpy(data->cFileName, found.c_str(), length);
  data->cFileName[length] = 0;
  call.Succeed(driverstore::Quoted(data->cFileName));
  // The caller owns this state and has to pass it to FindClose.
  return new FindState{std::move(listing.names)};
}

// Any other value is deleted as a FindState, so it must come from FindFirstFileW and be closed
// once.
BOOL FindClose(HANDLE find) {
  if (find == nullptr || find == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete static_cast<FindState*>(find);
  return TRUE;
}

std::FILE* OpenFileW(const wchar_t* path, const wchar_t* mode) {
  if (path == nullptr || mode == nullptr || (*mode != L'r' && *mode != L'w' && *mode != L'a')) {
    errno = EINVAL;
    return nullptr;
  }
  // A plus sign adds the other direction, so "r+" also counts as writing and is refused on a
  // read-only file.
  const bool update = std::wcschr(mode, L'+') != nullptr;
  const bool writes = update || *mode != L'r';
  int flags = (update ? O_RDWR : writes ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (*mode == L'a') flags |= O_APPEND;
  const std::string file = WideToUtf8(path);
  // O_NONBLOCK: a FIFO at the path fails (no reader) or opens at once instead of waiting. An
  // existing file is truncated only once it has been found a writable regular file.
  bool created = false;
  // Tried without O_CREAT first, and created with O_EXCL only if nothing was there, so that
  // created is true just for a file made by this call. Such a file skips the read-only test, as
  // the process's umask may have taken its write bits.
  int fd = ::open(file.c_str(), flags);
  if (fd < 0 && errno == ENOENT && *mode != L'r') {
    fd = ::open(file.c_str(), flags | O_CREAT | O_EXCL, 0666);
    created = fd >= 0;
  }
  if (fd < 0) return nullptr;
  struct stat info {};
  int refused = 0;
  // The open descriptor is examined rather than the path, so the checks apply to the very file
  // that will be used.
  if (::fstat(fd, &info) != 0) {
    refused = errno;
  } else if (!S_ISREG(info.st_mode)) {
    refused = S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
  } else if (writes && !created && (info.st_mode & 0222) == 0) {
    // A read-only file is not written whoever asks, root included, as DeleteFileW refuses it.
    refused = EACCES;
  } else if (*mode == L'w' && !created && ::ftruncate(fd, 0) != 0) {
    refused = errno;
  }
  // O_NONBLOCK was wanted only for the opening; the stream gets ordinary blocking reads and
  // writes.
  if (refused == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) refused = errno;
  // fdopen does not truncate for "w", which is why ftruncate was called above.
  std::FILE* stream = refused == 0 ? ::fdopen(fd, WideToUtf8(mode).c_str()) : nullptr;
  if (stream == nullptr) {
    // The error is saved before close, which may change errno, and put back after it.
    if (refused == 0) refused = errno;
    ::close(fd);
    errno = refused;
  }
  return stream;
}

void OutputDebugStringW(const wchar_t* text) {
  if (text == nullptr) return;
  const std::string bytes = WideToUtf8(text);
  // The text goes out as it is, with no line break added.
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

// The store's folder plays the part of the Windows folder. The result follows the same two
// meanings as in GetFullPathNameW, and 0 means that there is no store.
UINT GetWindowsDirectoryW(wchar_t* buffer, UINT size) {
  const std::optional<std::string> store = driverstore::Folder();
  if (!store) {
    SetLastError(driverstore::kNoStoreError);
    return 0;
  }
  const std::wstring folder = Utf8ToWide(*store);
  if (buffer == nullptr || folder.size() + 1 > size) return static_cast<UINT>(folder.size() + 1);
  std::wmemcpy(buffer, folder.c_str(), folder.size() + 1);
  return static_cast<UINT>(folder.size());
}

}  // namespace platform
