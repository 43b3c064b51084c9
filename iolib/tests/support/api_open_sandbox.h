#pragma once
// Opening devices the way applications do (CIOLibAPI::InitTandrel on .config files), in a
// configuration directory of the test's own.
//
//   class MyTest : public ApiOpenSandbox {};
//   TEST_F(MyTest, ...) {
//     WriteConfig("Arm", {"ModelType=NULL"});
//     AllowNullDevice();
//     CIOLibAPI& api = NewApi();                  // deleted (and unregistered) after the test
//     ASSERT_EQ(api.InitTandrel("Arm"), 0);
//
//     WriteConfig("Lan", {"ModelType=A", "CardType=EPP", "L1=209.55", "L2=209.55"});
//     CIOLibAPI& fake = NewApi(FakeTransportSystem());   // every card type gets a FakeConnection
//     ASSERT_GE(fake.InitTandrel("Lan"), 0);
//     LastFakeConnection()->PushImage(...);
//   }
//
// The fixture points TANDREL_CONFIG_DIRECTORY and the documents folder into a temporary folder,
// clears the KVX_ switches that opening reads, runs in that folder (the forces log is written
// to the current directory), empties the simulated 1394 bus, and after the test deletes the
// objects it made and checks that the registry is empty again.
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/iolib_api.h"
#include "connections/connection_factory.h"
#include "support/fake_connection.h"
#include "testing/config_root.h"

// Transports that make a FakeConnection for every card type (the six-axis arm's too).
const TransportMakers& FakeTransports();
// The FakeConnection FakeTransports made last, null before the first; the device owns it.
FakeConnection* LastFakeConnection();
// What the last FakeConnection of FakeTransports held when its device deleted it.
struct ClosedFakeConnection {
  bool closed = false;
  std::vector<OutputFrame> frames;
  uint16_t motorValues[3] = {};
};
const ClosedFakeConnection& LastClosedFakeConnection();
// An object's system with the fake transports (and the system's adapters and browser).
CIOLibAPISystem FakeTransportSystem();

class ApiOpenSandbox : public ::testing::Test {
 protected:
  ApiOpenSandbox();
  ~ApiOpenSandbox() override;

  const std::filesystem::path& root() const { return config_.root(); }
  const std::filesystem::path& configDir() const { return config_.configDir(); }

  // "<name>.config" with one key=value line per entry.
  void WriteConfig(const std::string& name, std::initializer_list<std::string> lines);
  void AllowNullDevice() { Environment("KVX_ALLOW_NULL_TANDREL", "1"); }
  // Sets (or with nullopt unsets) a variable until the end of the test.
  void Environment(const char* name, std::optional<std::string> value);

  CIOLibAPI& NewApi(const CIOLibAPISystem& system = {});

  static std::string ReadText(const std::filesystem::path& path);
  // The debug logs of the configuration `name` (closing the open log writes out what it buffered).
  std::string DebugLog(const std::string& name) const;
  static void WriteText(const std::filesystem::path& path, const std::string& text);

 private:
  struct ApiDeleter {
    void operator()(CIOLibAPI* api) const { DeleteApiObject(api); }
  };

  testsupport::ConfigRoot config_{"api"};
  std::filesystem::path oldWorkingDirectory_;
  std::vector<std::unique_ptr<CIOLibAPI, ApiDeleter>> objects_;
};
