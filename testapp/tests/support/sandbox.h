#pragma once
// A folder of the test's own for everything the program writes (configuration directory,
// common documents, home, working directory), with a simulated Corvo on IEEE 1394 (serial
// 12345678) and the null device allowed.
#include <filesystem>
#include <string>

#include "testing/config_root.h"

namespace testapp_test {

class Sandbox {
 public:
  // Sets TANDREL_SIMULATION besides the variables of the configuration root, and changes into
  // the folder. Make it before anything looks for a device.
  explicit Sandbox(const std::string& name);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::string Root() const { return root_.root().string(); }
  std::string ConfigDirectory() const { return root_.configDir().string(); }
  // Writes "<name>.config" with the given text.
  void WriteConfig(const std::string& name, const std::string& text) const;
  testsupport::ScopedEnvironment& Environment() { return root_.environment(); }

 private:
  testsupport::ConfigRoot root_;
  std::filesystem::path previousDirectory_;
};

}  // namespace testapp_test
