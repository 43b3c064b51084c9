/*
 * Builds the folders and the simulated-device file under a configuration root, points the
 * environment at them and moves the process into that root; the destructor moves it back.
 */
#include "support/sandbox.h"

#include "testing/file_text.h"

namespace testapp_test {

namespace fs = std::filesystem;

Sandbox::Sandbox(const std::string& name) : root_("testapp-" + name) {
  fs::create_directories(root_.documents());
  fs::create_directories(root_.root() / "home");
  const fs::path simulation = root_.root() / "devices.sim";
  testsupport::WriteText(simulation, "[device]\nbus = 1394\nmodel = CORVO\nserial = 12345678\n");
  root_.environment().Set("TANDREL_SIMULATION", simulation.string());
  root_.environment().Set("KVX_ALLOW_NULL_TANDREL", "1");
  root_.environment().Set("KVX_MANUFACTURING", std::nullopt);
  previousDirectory_ = fs::current_path();
  fs::current_path(root_.root());
}

Sandbox::~Sandbox() {
  // The error_code overload keeps a failed change from throwing out of the destructor, and the
  // move comes before root_ is destroyed.
  std::error_code ignored;
  fs::current_path(previousDirectory_, ignored);
}

void Sandbox::WriteConfig(const std::string& name, const std::string& text) const {
  testsupport::WriteText(root_.configDir() / (name + ".config"), text);
}

}  // namespace testapp_test
