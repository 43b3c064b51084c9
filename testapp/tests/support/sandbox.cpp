#include "support/sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace testapp_test {

namespace fs = std::filesystem;

Sandbox::Sandbox(const std::string& name) {
  root_ = (fs::temp_directory_path() / ("testapp-" + name + "-" + std::to_string(::getpid()))).string();
  fs::remove_all(root_);
  fs::create_directories(root_ + "/config");
  fs::create_directories(root_ + "/data");
  fs::create_directories(root_ + "/home");
  {
    std::ofstream sim(root_ + "/devices.sim");
    sim << "[device]\nbus = 1394\nmodel = CORVO\nserial = 12345678\n";
  }
  ::setenv("TANDREL_SIMULATION", (root_ + "/devices.sim").c_str(), 1);
  ::setenv("TANDREL_CONFIG_DIRECTORY", ConfigDirectory().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
  ::setenv("HOME", (root_ + "/home").c_str(), 1);
  ::setenv("KVX_ALLOW_NULL_TANDREL", "1", 1);
  ::unsetenv("KVX_MANUFACTURING");
  previousDirectory_ = fs::current_path().string();
  fs::current_path(root_);
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  fs::current_path(previousDirectory_, ignored);
  fs::remove_all(root_, ignored);
}

void Sandbox::WriteConfig(const std::string& name, const std::string& text) const {
  std::ofstream out(ConfigDirectory() + "/" + name + ".config");
  out << text;
}

std::string Sandbox::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testapp_test
