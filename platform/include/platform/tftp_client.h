#pragma once
// The system's TFTP client: curl, found on the search path and started with its arguments one
// by one (never through a shell), with the host name checked first. curl reports a failed
// transfer in its exit status; its own limit of 30 s and the wait's bound keep a silent server
// from holding the caller.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr uint32_t kTftpClientWaitMs = 60'000;

// A host name the client may be given: 1 to 253 letters, digits, '-' and '.', not starting
// with '-' (so it can be neither an option nor anything but a host in the URL).
bool ValidTftpHost(const std::string& host);

// The client's arguments for fetching `remoteName` from `host` into `localPath`.
std::vector<std::string> TftpClientArguments(const std::string& host, const std::string& remoteName,
                                             const std::string& localPath);

struct TftpOutcome {
  enum class Result {
    kFetched,      // exit status 0: `localPath` holds the file
    kRefusedHost,  // nothing was started
    kCannotStart,  // no client on the search path, or it could not be started (`error`)
    kFailed,       // the client ran and failed (`exitStatus`), or was stopped after the wait
  };
  Result result = Result::kFailed;
  int exitStatus = 0;
  int error = 0;
};

// Runs the client and waits for it. `localPath` may be left partly written after a failure.
TftpOutcome TftpGet(const std::string& host, const std::string& remoteName, const std::string& localPath,
                    uint32_t waitMs = kTftpClientWaitMs);

}  // namespace platform
