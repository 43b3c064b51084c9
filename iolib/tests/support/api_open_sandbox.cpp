#include "support/api_open_sandbox.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/log_file.h"
#include "devices/thermal_forces_log.h"
#include "sim/bus1394.h"

ScopedEnvironment::ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  Set(std::move(value));
}

ScopedEnvironment::~ScopedEnvironment() { Set(old_); }

void ScopedEnvironment::Set(std::optional<std::string> value) {
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

namespace {

FakeConnection* lastFake = nullptr;
ClosedFakeConnection lastClosed;

// Keeps what it saw for the test once its device has deleted it.
class RecordingFakeConnection : public FakeConnection {
 public:
  using FakeConnection::FakeConnection;
  ~RecordingFakeConnection() override {
    lastClosed.closed = true;
    lastClosed.frames = frames;
    std::copy(motorValues, motorValues + 3, lastClosed.motorValues);
    if (lastFake == this) lastFake = nullptr;
  }
};

CIOConnection* MakeFake(ConnectionDescriptor* descriptor) {
  lastFake = new RecordingFakeConnection(descriptor);
  lastClosed = ClosedFakeConnection{};
  return lastFake;
}

CIOConnection* MakeFakeForRecord(_TANDREL_DEVICE_DATA* data) { return MakeFake(&data->descriptor); }

const TransportMakers kFakeTransports = {MakeFake, MakeFake, MakeFake, MakeFake, MakeFakeForRecord};

std::filesystem::path MakeRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tandrel-api-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The variables that opening a device reads, cleared for every test.
constexpr const char* kClearedVariables[] = {
    "KVX_ALLOW_NULL_TANDREL", "KVX_HVT_TDP_DEBUG", "KVX_LOG_FORCES",   "KVX_DISABLE_TEMP_CHECK",
    "KVX_CORVO_OVERRIDE_INKWELL", "KVX_MOTOR_VOLTAGE_SCALE", "KVX_USE_POWER_ASSIST", "windir",
};

}  // namespace

const TransportMakers& FakeTransports() { return kFakeTransports; }
FakeConnection* LastFakeConnection() { return lastFake; }
const ClosedFakeConnection& LastClosedFakeConnection() { return lastClosed; }

CIOLibAPISystem FakeTransportSystem() {
  CIOLibAPISystem system;
  system.transports = &FakeTransports();
  return system;
}

ApiOpenSandbox::ApiOpenSandbox()
    : root_(MakeRoot()), configDir_(root_ / "config"), oldWorkingDirectory_(std::filesystem::current_path()) {
  std::filesystem::create_directories(configDir_);
  Environment("TANDREL_CONFIG_DIRECTORY", configDir_.string());
  Environment("XDG_DATA_HOME", (root_ / "documents").string());
  Environment("HOME", (root_ / "home").string());
  for (const char* name : kClearedVariables) Environment(name, std::nullopt);
  std::filesystem::current_path(root_);
  sim::Bus1394::Instance().RemoveAllDevices();
  lastFake = nullptr;
  lastClosed = ClosedFakeConnection{};
}

ApiOpenSandbox::~ApiOpenSandbox() {
  objects_.clear();
  for (int i = 0; i < CIOLibAPI::m_MaxTandrels; ++i) {
    EXPECT_EQ(CIOLibAPI::m_TandrelArray[i], nullptr) << "slot " << i << " still registered after the test";
    CIOLibAPI::m_TandrelArray[i] = nullptr;
  }
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, 0);
  CIOLibAPI::m_NumTandrels = 0;
  CloseForcesLog();
  CloseLogFile();
  logEnabled = false;
  logLevel = 0;
  sim::Bus1394::Instance().RemoveAllDevices();
  std::error_code ignored;
  std::filesystem::current_path(oldWorkingDirectory_, ignored);
  while (!environment_.empty()) environment_.pop_back();   // newest first, so each restores its own
  std::filesystem::remove_all(root_, ignored);
}

void ApiOpenSandbox::WriteConfig(const std::string& name, std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  WriteText(configDir_ / (name + ".config"), text);
}

void ApiOpenSandbox::Environment(const char* name, std::optional<std::string> value) {
  environment_.push_back(std::make_unique<ScopedEnvironment>(name, std::move(value)));
}

CIOLibAPI& ApiOpenSandbox::NewApi(const CIOLibAPISystem& system) {
  objects_.emplace_back(new CIOLibAPI(system));
  return *objects_.back();
}

std::string ApiOpenSandbox::ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void ApiOpenSandbox::WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}
