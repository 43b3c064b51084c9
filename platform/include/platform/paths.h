#pragma once
// Paths, folders and listings. Paths are joined with '/' by JoinPath only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr char kPathSeparator = '/';

// dir + '/' + name; the separator is left out when dir already ends with one (or is empty).
std::string JoinPath(std::string_view dir, std::string_view name);
// dir + '/' + name, always adding the separator.
std::string JoinPathAlways(std::string_view dir, std::string_view name);

// The common documents folder: $XDG_DATA_HOME, or $HOME/.local/share; nullopt when neither is known.
std::optional<std::string> CommonDocumentsFolder();

bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
// "Opening a directory for reading and writing": it exists, is a directory, and the process
// may read, write and enter it.
bool IsUsableDirectory(const std::string& path);
bool MakeDirectory(const std::string& path);  // one level, mode 0777 & umask
// `path` with every missing parent folder (mode 0777 & umask); true when it is a folder at the
// end, also when another program made one of the levels meanwhile.
bool MakeDirectories(const std::string& path);
std::optional<uint64_t> FileSize(const std::string& path);
bool RemoveFile(const std::string& path);
// Overwrites `to` as ReplaceFile does (a link there is refused), with the permission bits of
// `from`.
bool CopyFile(const std::string& from, const std::string& to);

// Windows wildcard match ('*' any run, '?' one character), with letter case;
// "*.*" matches every name, with or without a dot.
bool MatchPattern(std::string_view pattern, std::string_view name);

// Names in `dir` matching `pattern`, sorted by name compared without letter case.
// `error` is 0, or the errno of a failed listing (then the names are empty).
struct DirectoryListing {
  std::vector<std::string> names;
  int error = 0;
};
DirectoryListing ListDirectory(const std::string& dir, std::string_view pattern);

// Writes `contents` to a temporary file beside `path` and renames it over `path`, so a crash
// never leaves half a file. `path` is the name in its folder itself: a symbolic link there is
// refused (false, errno ELOOP) and what it names is left alone, as in a folder other users may
// write to a link could lead to any file of this user. A regular file replaced keeps its
// permission bits, but none beyond `mode`; a new file gets `mode` under the umask. With `sync`
// the data is flushed to disk before the rename. False (and nothing replaced) on any failure.
bool ReplaceFile(const std::string& path, std::string_view contents, unsigned mode = 0644, bool sync = false);

// A file the user named for the program to write (a saved status box, a decoded trace) is
// replaced only where nothing or a regular file stands: a FIFO, folder or device at `path` is
// refused without being opened, so it can neither block the caller nor be swapped for a file.
// The new file keeps the permission bits of the one it replaces (`newFileMode` under the umask
// when none); a link to a regular file stays, and the file it names is replaced, in that file's
// folder (a link that names nothing is refused; see ReplaceFile, also for `sync`).
enum class UserFileWrite { kWritten, kNotRegularFile, kFailed };
UserFileWrite WriteUserFile(const std::string& path, std::string_view contents, unsigned newFileMode = 0644,
                            bool sync = false);

// A new file for writing, created exclusively: an existing file or link of that name is never
// opened, emptied or followed. The descriptor (close-on-exec), or -errno (-EEXIST when the name
// is taken).
int CreateNewFile(const std::string& path, unsigned mode = 0644);
// Writes `contents` to `fd`, syncs it to disk and closes it, each step checked (a network folder
// or a quota may report a failed write only at the sync or the close); the descriptor is closed
// in every case. 0, or the errno of the first step that failed.
int WriteSyncClose(int fd, std::string_view contents);

// The folder holding the loaded binary that contains `addressInModule` (dladdr).
std::string ModuleDirectory(const void* addressInModule);

// The folder this process loaded the platform library (libtandrel_platform.so) from: the
// package's library folder, which holds the I/O library beside it wherever the package is
// installed. Empty when it cannot be told.
std::string PackageLibraryDirectory();

}  // namespace platform
