// Arbitrary bytes as a .config file: the reader must neither crash nor hang, and whatever record
// it makes, the writer's text of it must read back to the same text.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "devaccess/tandrel_device.h"

namespace {

namespace fs = std::filesystem;

fs::path workDir;

void RemoveWorkDir() {
  std::error_code ignored;
  fs::remove_all(workDir, ignored);
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

CTandrelDevice Record() {
  CTandrelDevice device;
  std::strcpy(device.name, "Fuzz");
  return device;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A folder of the fuzzer's own, on tmpfs when there is one (the writer flushes every file),
  // so that neither the user's configuration nor the documents folder is touched.
  std::error_code error;
  fs::path base = "/dev/shm";
  if (!fs::is_directory(base, error) || ::access(base.c_str(), W_OK) != 0) base = fs::temp_directory_path();
  std::string pattern = (base / "tandrel-config-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  workDir = pattern;
  std::atexit(RemoveWorkDir);
  fs::create_directories(workDir / "config");
  ::setenv("TANDREL_CONFIG_DIRECTORY", (workDir / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (workDir / "documents").c_str(), 1);
  ::setenv("HOME", (workDir / "home").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path file = workDir / "config" / "Fuzz.config";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // Both answers to the null model, chosen by the input itself.
  if (size > 0 && (data[0] & 1) != 0)
    ::setenv("KVX_ALLOW_NULL_TANDREL", "", 1);
  else
    ::unsetenv("KVX_ALLOW_NULL_TANDREL");

  CTandrelDevice read = Record();
  if (!read.ReadConfig()) {
    if (read.ModelType != kModelNull) __builtin_trap();  // a readable file fails only so
    return 0;
  }
  if (!read.WriteConfig()) return 0;  // a host name the writer refuses
  const std::string written = ReadWhole(file);

  CTandrelDevice again = Record();
  if (!again.ReadConfig()) __builtin_trap();
  if (!again.WriteConfig()) __builtin_trap();
  if (ReadWhole(file) != written) __builtin_trap();
  return 0;
}
