#pragma once
// Fetching the device's trace buffer "trbuf" into "trbuf.dat" with the system's TFTP client.
// The client writes a temporary file of the same folder, which takes the name "trbuf.dat" only
// when that name is free: an earlier trace file is never overwritten, and a failed fetch leaves
// no partial file behind.
#include <string>

#include "platform/tftp_client.h"

inline constexpr const char* kTraceRemoteName = "trbuf";
inline constexpr const char* kTraceLocalName = "trbuf.dat";

enum class TraceFetch {
  kFetched,      // `folder`/trbuf.dat is the device's trace buffer
  kCannotStart,  // a refused host name, or no client could be started: nothing ran
  kFailed,       // the client failed, or trbuf.dat exists already
};

TraceFetch FetchTraceBuffer(const std::string& host, const std::string& folder,
                            uint32_t waitMs = platform::kTftpClientWaitMs);
