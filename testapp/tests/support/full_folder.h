// A folder that takes no more bytes, for the pages that must tell a write their file did not take.
#pragma once

#include <string>

namespace testapp_test {

// True when the process has a mount namespace of its own, made before main started a thread (a
// namespace made later would hold the calling thread only): a folder can then be a small file
// system of the test's own, filled to its last block, and the machine's mounts see nothing of it.
bool OwnMountNamespace();

// A folder full to the last block: a small tmpfs mounted over it (hiding what it held until the
// object goes), in which files can still be made and written until Fill takes the space left.
class FullFolder {
 public:
  explicit FullFolder(const std::string& path);
  ~FullFolder();
  bool Mounted() const { return mounted_; }
  FullFolder(const FullFolder&) = delete;
  FullFolder& operator=(const FullFolder&) = delete;

  // Writes a filler file until the file system has no block left; false, with `why`, when the
  // folder is no file system of its own or does not fill up.
  bool Fill(std::string* why);

 private:
  std::string path_;
  bool mounted_ = false;
};

}  // namespace testapp_test
