#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes. The name starts with "tandrel-<prefix>-" so that a leftover tells whose it was.
#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
 public:
  // Throws std::runtime_error when no folder can be made.
  explicit TempDir(std::string_view prefix = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder, as text ("<folder>/<name>").
  std::string operator/(const std::string& name) const { return path_.string() + "/" + name; }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
