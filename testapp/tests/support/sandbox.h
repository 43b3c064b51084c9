#pragma once
// A folder of the test's own for everything the program writes (configuration directory,
// common documents, working directory), with a simulated Corvo on IEEE 1394 (serial 12345678)
// and a null device configured.
#include <string>

namespace testapp_test {

class Sandbox {
 public:
  // Sets TANDREL_SIMULATION, TANDREL_CONFIG_DIRECTORY, XDG_DATA_HOME and HOME, and changes into
  // the folder. Call before anything looks for a device.
  explicit Sandbox(const std::string& name);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& Root() const { return root_; }
  std::string ConfigDirectory() const { return root_ + "/config"; }
  // Writes "<name>.config" with the given lines.
  void WriteConfig(const std::string& name, const std::string& text) const;
  static std::string ReadFile(const std::string& path);

 private:
  std::string root_;
  std::string previousDirectory_;
};

}  // namespace testapp_test
