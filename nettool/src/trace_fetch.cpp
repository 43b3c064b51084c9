// The trace buffer's download.
#include "src/trace_fetch.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/paths.h"

TraceFetch FetchTraceBuffer(const std::string& host, const std::string& folder, uint32_t waitMs) {
  if (!platform::ValidTftpHost(host)) return TraceFetch::kCannotStart;
  const std::string base = folder.empty() ? std::string(".") : folder;
  std::string pattern = platform::JoinPathAlways(base, ".trbuf.dat.XXXXXX");
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return TraceFetch::kFailed;
  // The file the user gets has the mode of any new file, not the temporary file's 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  const std::string temporary(name.data());
  const platform::TftpOutcome outcome = platform::TftpGet(host, kTraceRemoteName, temporary, waitMs);
  TraceFetch result = TraceFetch::kFailed;
  if (outcome.result == platform::TftpOutcome::Result::kFetched) {
    // Both take the name only when it is free; a folder without hard links can still rename.
    const std::string target = platform::JoinPathAlways(base, kTraceLocalName);
    if (::link(temporary.c_str(), target.c_str()) == 0 ||
        (errno != EEXIST &&
         ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0))
      result = TraceFetch::kFetched;
  } else if (outcome.result == platform::TftpOutcome::Result::kCannotStart ||
             outcome.result == platform::TftpOutcome::Result::kRefusedHost) {
    result = TraceFetch::kCannotStart;
  }
  ::unlink(temporary.c_str());
  return result;
}
