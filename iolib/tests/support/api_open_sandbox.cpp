/*
 * Replaces the connections of opened devices with fakes whose last state outlives them, and gives
 * each test a clean process state to open devices in. The transport makers note the newest fake in
 * variables shared by the whole file, and its destructor copies frames and motor values there, so
 * a test can read them after the device is gone. The fixture resets these variables at the start,
 * and at the end deletes its API objects before it checks the registry.
 */
#include "support/api_open_sandbox.h"

#include <algorithm>

#include "common/log_file.h"
#include "devices/thermal_forces_log.h"
#include "sim/bus1394.h"
#include "support/log_sandbox.h"
#include "testing/file_text.h"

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
    // A newer fake may already exist when an older one is deleted; the pointer must then stay on
    // the newer one.
    if (lastFake == this) lastFake = nullptr;
  }
};

CIOConnection* MakeFake(ConnectionDescriptor* descriptor) {
  lastFake = new RecordingFakeConnection(descriptor);
  // Clears the record of an earlier connection, so closed stays false until a recording fake is
  // deleted after this point.
  lastClosed = ClosedFakeConnection{};
  return lastFake;
}

CIOConnection* MakeFakeForRecord(_TANDREL_DEVICE_DATA* data) { return MakeFake(&data->descriptor); }

// The last maker receives the whole device record instead of a descriptor, hence the adapter.
const TransportMakers kFakeTransports = {MakeFake, MakeFake, MakeFake, MakeFake, MakeFakeForRecord};

// The variables that opening a device reads, cleared for every test.
constexpr const char* kClearedVariables[] = {
    "KVX_ALLOW_NULL_TANDREL",     "KVX_HVT_TDP_DEBUG",       "KVX_LOG_FORCES",       "KVX_DISABLE_TEMP_CHECK",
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

ApiOpenSandbox::ApiOpenSandbox() : oldWorkingDirectory_(std::filesystem::current_path()) {
  for (const char* name : kClearedVariables) Environment(name, std::nullopt);
  std::filesystem::current_path(root());
  sim::Bus1394::Instance().RemoveAllDevices();
  lastFake = nullptr;
  lastClosed = ClosedFakeConnection{};
}

ApiOpenSandbox::~ApiOpenSandbox() {
  // Deletion comes first because it is what unregisters the objects; the checks below would
  // otherwise find their slots taken.
  objects_.clear();
  for (int i = 0; i < CIOLibAPI::m_MaxTandrels; ++i) {
    EXPECT_EQ(CIOLibAPI::m_TandrelArray[i], nullptr) << "slot " << i << " still registered after the test";
    // Emptied by hand after the failed check is reported, so that one leftover object does not
    // fail the tests that follow.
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
  // The error_code form does not throw on a failed change, which in a destructor would end the
  // program. It runs before config_ is destroyed, while its folder is still the current one.
  std::filesystem::current_path(oldWorkingDirectory_, ignored);
}

void ApiOpenSandbox::WriteConfig(const std::string& name, std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  WriteText(configDir() / (name + ".config"), text);
}

void ApiOpenSandbox::Environment(const char* name, std::optional<std::string> value) {
  config_.environment().Set(name, std::move(value));
}

CIOLibAPI& ApiOpenSandbox::NewApi(const CIOLibAPISystem& system) {
  // The vector holds pointers, so references returned earlier stay valid when it grows.
  objects_.emplace_back(new CIOLibAPI(system));
  return *objects_.back();
}

std::string ApiOpenSandbox::ReadText(const std::filesystem::path& path) {
  return testsupport::ReadText(path);
}

std::string ApiOpenSandbox::DebugLog(const std::string& name) const {
  CloseLogFile();
  return DebugLogText(configDir(), name);
}

void ApiOpenSandbox::WriteText(const std::filesystem::path& path, const std::string& text) {
  testsupport::WriteText(path, text);
}
