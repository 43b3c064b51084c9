// The scan and the pairing over a real adapter in the namespace rig: the tool's side runs in the
// PC namespace on the system's adapter list and finds the simulated device by real multicast
// DNS; the device's button is pressed from the test or through tandrel-netsim's control
// channel; then a command goes out under the key the pairing gave.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devaccess/packet_codec.h"
#include "devaccess/request_exchange.h"
#include "platform/adapters.h"
#include "platform/socket.h"
#include "sim/netdevice.h"
#include "sim/netdevice_control.h"
#include "src/adapter_table.h"
#include "src/device_requests.h"
#include "src/device_scan.h"
#include "src/network_pairing.h"
#include "testing/netns_rig.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace {

using testsupport::NetnsRig;

// Finds the simulator relative to the running test: /b/tests/x leads to /b/sim/tandrel-netsim. An
// empty result means it was not found, and the callers then skip their test.
std::string NetsimProgram() {
  char self[PATH_MAX] = {};
  // readlink does not terminate its result. Reading one byte less than the zeroed buffer holds
  // keeps a NUL at the end.
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return {};
  const auto path = std::filesystem::path(self).parent_path().parent_path() / "sim" / "tandrel-netsim";
  return std::filesystem::exists(path) ? path.string() : std::string();
}

class PairingNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = testsupport::NetnsRigForTest();
    // Without a rig the pointer stays null, and every test returns at once on that, before
    // touching it.
    if (!rig_) return;
  }

  // In the PC namespace: scan every adapter (retrying while the device starts), pair with the
  // first device found, then send one command under the new key. `press` runs after the first
  // tick that saw the button up.
  void ScanPairAndCommand(const std::string& host, const std::function<void()>& press, uint8_t (&key)[16]) {
    std::string error;
    // The lambda fills key and calls press by reference, so it works on the caller's own objects.
    // A failed ASSERT inside it leaves only the lambda, and one in this method leaves only this
    // method; the calling test carries on, with key possibly still zero.
    ASSERT_TRUE(rig_->RunIn(
        rig_->pcNamespace(),
        [&] {
          AdapterTable table;
          // The PC namespace must show exactly one adapter; the later checks for adapter index 0
          // and the "(0)" suffix depend on that.
          ASSERT_EQ(EnumerateAdapters(platform::SystemAdapterList(), table), 1);
          EXPECT_STREQ(table.rows[0].address, NetnsRig::kPcAddress);
          CMdnsDiscovery discovery;
          ASSERT_EQ(discovery.status, 0);
          MdnsDeviceDiscoverer discoverer(discovery);
          ScanResult scan;
          // A scan that finds nothing is repeated, up to 20 scans in all, because the device may
          // not answer yet. The first scan with a row ends the loop.
          for (int attempt = 0; attempt < 20 && scan.rows.empty(); ++attempt)
            scan = ScanDevices(discoverer, table, -1);
          ASSERT_EQ(scan.rows.size(), 1u);
          EXPECT_EQ(scan.rows[0].hostName, host + ".local");
          EXPECT_EQ(scan.rows[0].address, NetnsRig::kDeviceAddress);
          EXPECT_EQ(scan.rows[0].adapter, std::string(NetnsRig::kPcAddress) + "(0)");
          // The scan went in with -1 and comes back with the index of the adapter that found the
          // device.
          EXPECT_EQ(scan.selectedAdapter, 0);

          platform::SocketHandle socket = platform::kInvalidSocket;
          ASSERT_EQ(platform::CreateUdpSocket(&socket), 0);
          ASSERT_EQ(platform::SetNonBlocking(socket), 0);
          uint8_t challenge[16];
          ASSERT_TRUE(RandomBytes(challenge, sizeof challenge));
          NetworkPairing pairing;
          // rows and addresses run in parallel, so index 0 names the same device in both.
          pairing.Start(scan.rows[0].hostName, challenge, scan.addresses[0]);
          SocketPairingChannel channel(socket);
          PairingTick tick;
          bool pressed = false;
          // Twenty ticks are as many as the pairing spends on requests. If the device never pairs,
          // the loop stops by itself and the kPaired check below fails.
          for (int i = 0; i < 20 && tick.end == PairingTick::End::kNone; ++i) {
            tick = pairing.Tick(channel);
            // buttonPressed stays empty until a reply arrives, so the press waits for the device's
            // first answer. The pressed flag makes it happen once, although later ticks report the
            // button again.
            if (!pressed && tick.buttonPressed) {
              EXPECT_FALSE(*tick.buttonPressed) << "the button is up at first";
              press();
              pressed = true;
            }
          }
          // Closed before the result is asserted, so that a failed pairing does not leak the
          // socket.
          platform::CloseSocket(socket);
          ASSERT_EQ(tick.end, PairingTick::End::kPaired);
          EXPECT_EQ(tick.lines.back(), "End pairing - paired OK");
          std::memcpy(key, tick.key, 16);

          // The new key must be in force before the command is built, because the device now
          // expects it. It is cleared again at the end since it applies to the whole process.
          SetPacketKey(key, 16);
          LoadSocket load;
          ASSERT_EQ(load.Init(), 0);
          // Connecting fixes the peer, which is why the channel below is built from the handle
          // alone.
          ASSERT_TRUE(load.Connect(scan.addresses[0]));
          SocketChannel requests(load.handle());
          CommandTextRecord reply{};
          RequestIds ids;
          EXPECT_EQ(ExchangeCommand(platform::SystemClock(), requests, ids.Next(), "version", &reply), 0);
          EXPECT_STREQ(reply.text, "ok version");
          SetPacketKey(nullptr, 0);
        },
        &error))
        << error;
  }

  std::unique_ptr<NetnsRig> rig_;
};

TEST_F(PairingNetns, ScanAndPairWithTheSimulatedDevice) {
  if (!rig_) return;
  std::string error;
  std::unique_ptr<sim::NetDevice> device = rig_->StartDevice("ET1234567", 63955, &error);
  ASSERT_NE(device, nullptr) << error;
  uint8_t key[16] = {};
  // The device lives in this process, so the button is pressed by a direct call.
  ScanPairAndCommand(
      "ET1234567", [&] { device->requests().SetButtonPressed(true); }, key);
  // The device has no key until it has paired, so its presence is asserted before it is
  // dereferenced.
  ASSERT_TRUE(device->requests().Key());
  EXPECT_EQ(std::memcmp(device->requests().Key()->data(), key, 16), 0);
  EXPECT_GE(device->QueriesAnswered(), 1u);
}

TEST_F(PairingNetns, TheNetsimButtonIsPressedThroughItsControlChannel) {
  if (!rig_) return;
  const std::string program = NetsimProgram();
  if (program.empty()) GTEST_SKIP() << "tandrel-netsim is not built";
  testsupport::TempDir dir("netsim-control");
  const std::string control = dir / "control";
  std::string error;
  // Here the device is a separate process, reachable from the test only through the network and
  // the control path.
  const pid_t pid =
      rig_->Spawn(rig_->deviceNamespace(),
                  {program, "--control", control, "ET7654321", NetnsRig::kDeviceAddress}, &error);
  ASSERT_GT(pid, 0) << error;
  // Waits up to 100 * 20 ms = 2 s for the control path to appear. If it never does, the first
  // control line fails and reports why.
  for (int i = 0; i < 100 && !std::filesystem::exists(control); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  uint8_t key[16] = {};
  ScanPairAndCommand(
      "ET7654321",
      [&] {
        std::string answer, why;
        ASSERT_TRUE(sim::SendControlLine(control, "ET7654321 button pressed", &answer, &why)) << why;
        EXPECT_EQ(answer, "ok");
      },
      key);
  std::string answer, why;
  ASSERT_TRUE(sim::SendControlLine(control, "ET7654321 status", &answer, &why)) << why;
  // writes=0 because the run sent a command but no firmware record.
  EXPECT_EQ(answer, "ok button=pressed paired=yes pairings=1 writes=0");
  const int status = rig_->Stop(pid);
  // Demands a normal exit with code 0; a process killed by a signal fails the check.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_FALSE(std::filesystem::exists(control)) << "the program removes its control socket";
}

TEST_F(PairingNetns, TheNetsimDevicesFaultsComeFromTheSimulationFile) {
  if (!rig_) return;
  const std::string program = NetsimProgram();
  if (program.empty()) GTEST_SKIP() << "tandrel-netsim is not built";
  testsupport::TempDir dir("netsim-faults");
  const std::string simulation = dir / "devices.sim";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the program starts and reads it.
  std::ofstream(simulation) << "[device]\nbus = lan\nmodel = CORVO\nhost = ET5\naddress = "
                            << NetnsRig::kDeviceAddress
                            << "\nkey = 000102030405060708090a0b0c0d0e0f\nbutton = pressed\n"
                               "ackstatus = 99\nvariablestatus = 5\nserial1 = SN-FILE\n";
  const std::string control = dir / "control";
  std::string error;
  pid_t pid = -1;
  {
    // The variable is set just for this block. The child inherits it when it is spawned, and the
    // test's own environment is restored right after.
    testsupport::ScopedEnv file("TANDREL_SIMULATION", simulation);
    // No host or address is passed, unlike in the test above; the device is described by the
    // simulation file alone.
    pid = rig_->Spawn(rig_->deviceNamespace(), {program, "--control", control}, &error);
  }
  ASSERT_GT(pid, 0) << error;
  for (int i = 0; i < 100 && !std::filesystem::exists(control); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string answer, why;
  ASSERT_TRUE(sim::SendControlLine(control, "ET5 status", &answer, &why)) << why;
  // paired=yes together with pairings=0: the key came from the file and no pairing took place.
  EXPECT_EQ(answer, "ok button=pressed paired=yes pairings=0 writes=0");

  ASSERT_TRUE(rig_->RunIn(
      rig_->pcNamespace(),
      [&] {
        // The same sixteen bytes as the key line of the simulation file, 00 to 0f.
        const uint8_t key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        SetPacketKey(key, 16);
        LoadSocket load;
        ASSERT_EQ(load.Init(), 0);
        const auto device = platform::MakeSocketAddressV4(platform::Ipv4Address(169, 254, 77, 2), 63955);
        ASSERT_TRUE(load.Connect(device));
        SocketChannel writes(load.handle(), device), requests(load.handle());
        const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // The configured acknowledgement status 99 hits the first write only; the identical second
        // write, with the next sequence number, succeeds.
        EXPECT_EQ(ExchangeFirmwareWrite(platform::SystemClock(), writes, 1, 0, 2, 0, data, 8),
                  kExchangeWriteRefused);
        EXPECT_EQ(ExchangeFirmwareWrite(platform::SystemClock(), writes, 2, 0, 2, 0, data, 8), 0);
        char text[kConfigVariableTextCapacity];
        // 9 is the length of "ServoRate" without its NUL.
        ASSERT_EQ(BuildVariableText("ServoRate", 9, nullptr, 0, kVariableRead, text), 0);
        ConfigVariableRecord reply{};
        RequestIds ids;
        // The exchange itself returns 0 because a reply arrived; the configured fault 5 shows up
        // in the reply's own status.
        ASSERT_EQ(ExchangeVariable(platform::SystemClock(), requests, ids.Next(), text, &reply), 0);
        EXPECT_EQ(reply.status, 5);
        SetPacketKey(nullptr, 0);
      },
      &error))
      << error;
  ASSERT_TRUE(sim::SendControlLine(control, "ET5 status", &answer, &why)) << why;
  // The refused write is counted as well, so two writes are reported.
  EXPECT_EQ(answer, "ok button=pressed paired=yes pairings=0 writes=2");
  rig_->Stop(pid);
}

}  // namespace
