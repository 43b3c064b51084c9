#pragma once
// The TANDREL_SIMULATION file: which simulated devices a process has. Its format is described
// in sim/README.md. A file with any bad entry gives no devices at all, and one message per bad
// entry naming the file and the line.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class BusKind { k1394, kEpp, kLan };

inline constexpr uint16_t kDefaultFirmware = 190;
inline constexpr uint32_t kFirstDefaultSerial = 1000;
inline constexpr uint16_t kDefaultLanUdpPort = 63955;

// One [device] section, with every default filled in.
struct DeviceSpec {
  int line = 0;  // line of its [device] header
  BusKind bus = BusKind::k1394;
  int position = 0;  // 0, 1, ... among the devices of its bus, in file order
  int modelType = 0;
  std::string modelText;
  std::optional<double> workspace;  // set only where the model has several sizes
  std::vector<double> pose;         // empty: the model's rest pose
  uint8_t revision = 0;
  bool handHolding = true;  // hand = hold (default) or free
  // bus = 1394
  uint32_t serial = 0;     // default kFirstDefaultSerial + position
  std::string descriptor;  // default the model's own
  uint16_t firmware = kDefaultFirmware;
  // bus = epp
  int port = -1;  // 0..3
  // bus = lan
  std::string host;     // without ".local"
  std::string address;  // dotted IPv4
  uint16_t udpPort = kDefaultLanUdpPort;
  std::optional<std::array<uint8_t, 16>> key;  // unset: not paired
  bool buttonPressed = false;                  // its pairing button at start
  // The identity texts of its pairing replies; unset: the simulated device's defaults.
  std::optional<std::string> firmwareVersion, serialNumber1, serialNumber2, macAddress;
  // Faults of its request services.
  std::vector<uint32_t> ackStatuses;  // statuses of the first firmware acknowledgements
  uint32_t ackSilence = 0;            // the first N firmware writes go unanswered
  uint32_t ackDelayMs = 0;            // every acknowledgement waits this long
  uint8_t variableStatus = 0;         // status byte of every variable reply (0: the real one)
};

struct SimulationFile {
  std::vector<DeviceSpec> devices;  // always empty when there are errors
  std::vector<std::string> errors;  // "FILE:LINE: what is wrong"
  bool ok() const { return errors.empty(); }
  std::vector<const DeviceSpec*> OnBus(BusKind bus) const;
};

SimulationFile ParseSimulationText(std::string_view text, std::string_view fileName);
SimulationFile ReadSimulationFile(const std::string& path);

// The devices of this process: the file TANDREL_SIMULATION names, read on first use. Its
// messages go to the standard error output once. Without the variable there are no devices.
const SimulationFile& ProcessSimulation();

}  // namespace sim
