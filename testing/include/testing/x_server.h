#pragma once
// An X server of the test's own, for a test whose input (a pointer click at a screen position)
// must meet no other test's window: Xvfb on a display number it picks itself (-displayfd), with
// a cookie of its own in an authority file of its own, no TCP, and no reset when its last
// client leaves. It counts as up only once it has taken a connection with that cookie; a server
// that ends before that is started again. Stopped with the object.
//
//   testsupport::XServer x;
//   ASSERT_TRUE(x.up()) << x.error();
//   environment: DISPLAY=x.display(), XAUTHORITY=x.authority()
#include <sys/types.h>

#include <string>

#include "testing/temp_dir.h"

namespace testsupport {

class XServer {
 public:
  // `screen` as Xvfb's -screen 0 takes it.
  explicit XServer(const std::string& screen = "1280x1024x24");
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool up() const { return !display_.empty(); }
  const std::string& display() const { return display_; }      // ":N"; empty when not up
  const std::string& authority() const { return authority_; }  // the clients' XAUTHORITY
  // Why it is not up, with what the server wrote.
  const std::string& error() const { return error_; }
  // False when Xvfb is not installed at all.
  bool installed() const { return installed_; }

 private:
  bool Start(const std::string& screen);
  void Stop();

  TempDir dir_{"xvfb"};
  std::string authority_;
  std::string cookie_;
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
  bool installed_ = true;
};

}  // namespace testsupport
