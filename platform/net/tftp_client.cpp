// The TFTP client: curl with an argument vector.
#include "platform/tftp_client.h"

#include <cerrno>

#include "platform/process.h"

namespace platform {

bool ValidTftpHost(const std::string& host) {
  if (host.empty() || host.size() > 253 || host.front() == '-') return false;
  for (const char c : host) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> TftpClientArguments(const std::string& host, const std::string& remoteName,
                                             const std::string& localPath) {
  // Each element is one argument, so a space in localPath needs no quoting. curl's own limit is 30
  // seconds, apart from the waitMs given to RunProcess.
  return {"--silent", "--show-error", "--tftp-no-options", "--max-time",
          "30",       "--output",     localPath,           "tftp://" + host + "/" + remoteName};
}

TftpOutcome TftpGet(const std::string& host, const std::string& remoteName, const std::string& localPath,
                    uint32_t waitMs) {
  TftpOutcome outcome;
  // The host is checked before a program is looked up or started.
  if (!ValidTftpHost(host)) {
    outcome.result = TftpOutcome::Result::kRefusedHost;
    return outcome;
  }
  const std::string client = FindProgramOnPath("curl");
  if (client.empty()) {
    outcome.result = TftpOutcome::Result::kCannotStart;
    outcome.error = ENOENT;
    return outcome;
  }
  int status = 0;
  const ProcessRun run =
      RunProcess(client, TftpClientArguments(host, remoteName, localPath), waitMs, &status, &outcome.error);
  if (run == ProcessRun::kCannotStart) {
    outcome.result = TftpOutcome::Result::kCannotStart;
  } else if (run == ProcessRun::kTimedOut) {
    outcome.result = TftpOutcome::Result::kFailed;
    // A run that timed out has no exit status of its own to report; -1 stands in for it.
    outcome.exitStatus = -1;
  } else {
    outcome.exitStatus = status;
    // Only exit status 0 counts as fetched.
    outcome.result = status == 0 ? TftpOutcome::Result::kFetched : TftpOutcome::Result::kFailed;
  }
  return outcome;
}

}  // namespace platform
