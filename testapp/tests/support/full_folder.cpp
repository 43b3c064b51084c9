/*
 * Mounts a 256 KiB tmpfs over a folder and writes to it until the kernel reports no space left. A
 * private mount namespace, set up during static initialization, keeps such mounts from the rest of
 * the machine.
 */
#include "support/full_folder.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace testapp_test {
namespace {

namespace fs = std::filesystem;

const bool kOwnMounts = [] {
  std::error_code error;
  const auto threads =
      std::distance(fs::directory_iterator("/proc/self/task", error), fs::directory_iterator());
  // unshare comes first so that the switch to private propagation touches the new namespace alone.
  return !error && threads == 1 && ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

}  // namespace

bool OwnMountNamespace() { return kOwnMounts; }

FullFolder::FullFolder(const std::string& path) : path_(path) {
  mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=256k,mode=0700") == 0;
}

FullFolder::~FullFolder() {
  // MNT_DETACH lets the unmount succeed while files in the folder are still open.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

bool FullFolder::Fill(std::string* why) {
  if (!mounted_) return *why = "no tmpfs on " + path_, false;
  const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return *why = "no filler file", false;
  const std::string block(4096, 'x');
  int error = 0;
  // 1024 blocks of 4 KiB are 4 MiB, 16 times the tmpfs, so the loop ends even if ENOSPC does not
  // come.
  for (int i = 0; i < 1024 && error == 0; ++i) {
    if (::write(fd, block.data(), block.size()) < 0) error = errno;
  }
  ::close(fd);
  if (error != ENOSPC)
    return *why = "the folder did not fill up: " + std::string(std::strerror(error)), false;
  return true;
}

}  // namespace testapp_test
