#pragma once
// The control channel of running simulated network devices (tandrel-netsim --control PATH): a
// local sequenced-packet socket that takes one line per connection and answers it with one line.
//
//   HOST button pressed|released         the pairing button
//   HOST firmwareversion|serial1|serial2|mac TEXT
//                                        an identity text of the pairing replies
//   HOST ack-status N [N ...]            the statuses of the next firmware acknowledgements
//   HOST ack-silence N                   the next N firmware writes go unacknowledged
//   HOST ack-delay MS                    every acknowledgement waits MS milliseconds first
//   HOST command-reply TEXT | default    the reply text of commands
//   HOST variable-status N               the status byte of every variable reply (0: real)
//   HOST status                          "ok button=... paired=yes|no pairings=N writes=N"
//
// Answers are "ok ..." or "error: ...". The key's digits are never answered.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/netdevice.h"

namespace sim {

// Applies one control line to the device of its host; the answer line.
std::string ApplyControlLine(const std::vector<NetDevice*>& devices, std::string_view line);

class ControlChannel {
 public:
  // Listens at `path` (which must not exist yet; the socket is the user's own, mode 0600) and
  // serves the lines on a thread of its own; null with `error`.
  static std::unique_ptr<ControlChannel> Open(const std::string& path, std::vector<NetDevice*> devices,
                                              std::string* error);
  ~ControlChannel();  // stops the thread and removes the socket
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

 private:
  ControlChannel() = default;
  void Run();

  std::string path_;
  std::vector<NetDevice*> devices_;
  int fd_ = -1;
  int wake_ = -1;
  std::thread thread_;
};

// Sends one line to the channel at `path` and waits (at most 5 s) for its answer.
bool SendControlLine(const std::string& path, const std::string& line, std::string* answer,
                     std::string* error);

}  // namespace sim
