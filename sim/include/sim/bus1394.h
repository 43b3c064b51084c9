#pragma once
// The simulated IEEE 1394 bus and the Tandrel devices on it, as the devices' firmware behaves:
// a configuration ROM with the node's serial and text descriptor, one-byte registers reached
// by asynchronous reads and writes, and once started an 84-byte isochronous frame every
// n x 125 us on absolute deadlines of the monotonic clock, while the command frames the PC
// talks to the device move its arm. The 1394 class library stand-in of the platform layer is
// the PC side; tests also drive the devices here directly.
//
// The bus is process-wide. On first use it holds the `bus = 1394` devices of the process's
// TANDREL_SIMULATION file; tests add and remove devices in code.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/arm_plant.h"

namespace sim {

// Completion codes of bus transactions, as the 1394 class library reports them.
namespace completion {
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kInvalidParameter = 0xE0000002;
inline constexpr uint32_t kBusy = 0xE0000351;           // the node was busy: try again after a pause
inline constexpr uint32_t kTimeout = 0xE0000352;        // no answer within the time-out
inline constexpr uint32_t kAddressError = 0xE0000353;   // nothing to read or write at that address
inline constexpr uint32_t kDeviceRemoved = 0xE0000354;  // the node left the bus
inline constexpr uint32_t kRetry = 0xE0008003;          // the transaction must be repeated at once
}  // namespace completion

// The interface under which the devices' driver lists them (the value of the driver package).
struct InterfaceGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
  friend bool operator==(const InterfaceGuid&, const InterfaceGuid&) = default;
};
inline constexpr InterfaceGuid kTandrelInterfaceGuid = {
    0x6F2C8A41, 0x93B5, 0x4E2D, {0xA7, 0xC1, 0x5D, 0x08, 0xE3, 0xB9, 0xF2, 0x14}};

// Addresses (48-bit offsets) of a device.
inline constexpr uint64_t kConfigRomBase = 0xFFFF'F000'0400;
inline constexpr uint32_t kConfigRomBytes = 1024;
inline constexpr uint64_t kSerialAddress = 0xFFFF'F000'0410;  // low half of the unique id
inline constexpr uint64_t kRegisterBase = 0x0001'0000'1000;   // + register number
inline constexpr uint32_t kRegisterCount = 0x100;

// Registers.
inline constexpr uint8_t kRegComputerChannel = 0x00;  // the channel the PC talks on
inline constexpr uint8_t kRegDeviceChannel = 0x01;    // the channel the device talks on
inline constexpr uint8_t kRegStartStop = 0x02;        // 10 starts the stream at 1 ms, 0 stops it
inline constexpr uint8_t kRegBoardStatus = 0x04;      // 0 when the board is hung
inline constexpr uint8_t kRegFirmwareHigh = 0x82;
inline constexpr uint8_t kRegFirmwareLow = 0x83;
inline constexpr uint8_t kRegBeaconRate = 0x87;  // n starts the stream at n x 125 us, 0 stops
inline constexpr uint8_t kNoChannel = 63;
inline constexpr uint8_t kStartHapticsLoop = 10;
inline constexpr uint16_t kBeaconRateFirmware = 190;  // firmware that knows kRegBeaconRate

inline constexpr uint32_t kFrameBytes = 84;
inline constexpr int64_t kCycleNs = 125'000;

// Isochronous resources of the bus.
inline constexpr uint32_t kAnyChannel = 0xFFFFFFFF;
inline constexpr uint32_t kChannelCount = 64;  // channel 63 is never allocated
inline constexpr uint32_t kBandwidthUnits = 4915;

// A frame the device sends wrong, for fault injection.
enum class FrameFault {
  kBadTag,       // the frame's letters are wrong ('X' for 'F')
  kBadArmCount,  // an "F" frame says '3' arms
  kShort,        // only the first 40 bytes
  kEmpty,        // a packet without data
};

struct Device1394Options {
  static constexpr uint32_t kFirstSerial = 1000;
  ArmOptions arm;
  uint32_t serial = kFirstSerial;
  std::string descriptor;  // empty: the model's own
  uint16_t firmware = kBeaconRateFirmware;
  InterfaceGuid interfaceGuid = kTandrelInterfaceGuid;
  // The arm moves on one frame period at a frame only when a command packet came since the last
  // frame, not with the wall clock: a test of a control loop on a loaded machine, whose host
  // thread may be kept from running for a while, sees the arm wait for the loop's ticks rather
  // than carry on under the last command. Frames still go out on time; their counter moves on
  // only with the arm.
  bool armPacedByCommands = false;
};

struct StreamStats {
  uint64_t framesSent = 0;
  uint64_t deadlinesMissed = 0;  // deadlines left out after the thread fell 10 periods behind
  int64_t maxLatenessNs = 0;     // latest send after its deadline
  int64_t totalLatenessNs = 0;
  bool realTime = false;  // the stream thread runs at the time-critical priority
};

// Receives isochronous packets of a channel (the PC side of a listen).
class IsoReceiver {
 public:
  // Called on the sending thread; must not call back into the bus.
  virtual void OnIsoPacket(const uint8_t* data, uint32_t length) = 0;

 protected:
  ~IsoReceiver() = default;
};

class Bus1394;

class Device1394 {
 public:
  Device1394(Bus1394& bus, const Device1394Options& options, std::unique_ptr<ArmPlant> arm);
  ~Device1394();
  Device1394(const Device1394&) = delete;
  Device1394& operator=(const Device1394&) = delete;

  // --- what the PC's driver reaches ---
  // One transaction; `timeoutMs` bounds the wait for a device that does not answer.
  uint32_t AsyncRead(uint64_t address, uint8_t* data, uint32_t length, uint32_t timeoutMs);
  uint32_t AsyncWrite(uint64_t address, const uint8_t* data, uint32_t length, uint32_t timeoutMs);
  const std::vector<uint8_t>& ConfigRom() const { return rom_; }
  const InterfaceGuid& Interface() const { return options_.interfaceGuid; }
  bool Attached() const;

  // --- identity and state, for tests ---
  uint32_t Serial() const { return options_.serial; }
  uint16_t Firmware() const { return options_.firmware; }
  const std::string& Descriptor() const { return descriptor_; }
  ArmPlant& Arm() { return *arm_; }
  uint8_t Register(uint8_t reg) const;
  bool Streaming() const;
  int64_t FramePeriodNs() const;
  StreamStats Stats() const;
  // Waits until the device has sent `total` frames since it was made; false on time-out.
  bool WaitForFrames(uint64_t total, uint32_t timeoutMs) const;
  std::vector<uint8_t> LastCommandPacket() const;
  uint64_t CommandPackets() const;           // command packets applied
  uint64_t MalformedCommandPackets() const;  // too short to hold a command frame

  // --- fault injection ---
  // The next transactions complete with these codes, one each, without taking effect
  // (a kSuccess in the list lets that transaction through).
  void QueueAsyncResults(std::vector<uint32_t> codes);
  void SetHung(bool hung);                                 // board status 0, no frames, commands ignored
  void SetUnresponsive(bool unresponsive);                 // transactions time out
  void InjectFrameFault(FrameFault fault, int count = 1);  // count < 0: until cleared
  void ClearFrameFaults();
  void SetStreamHalted(bool halted);  // a started stream sends nothing

 private:
  friend class Bus1394;
  void OnHostPacket(const uint8_t* data, uint32_t length);
  uint8_t ComputerChannel() const;
  void Detach();
  bool TakeQueuedResult(uint32_t* code);
  uint8_t RegisterLocked(uint8_t reg) const;
  void StartStream(int64_t periodNs);
  void StopStream();
  void StreamLoop();
  uint32_t BuildFrame(uint8_t frame[kFrameBytes], bool armMoved);

  Bus1394& bus_;
  const Device1394Options options_;
  std::string descriptor_;
  std::unique_ptr<ArmPlant> arm_;
  std::vector<uint8_t> rom_;

  mutable std::mutex mutex_;
  mutable std::condition_variable framesChanged_;
  bool attached_ = true;
  uint8_t computerChannel_ = kNoChannel;
  uint8_t deviceChannel_ = kNoChannel;
  uint8_t startStop_ = 0;
  uint8_t beaconRate_ = 0;
  bool streaming_ = false;
  int64_t periodNs_ = 8 * kCycleNs;
  std::deque<uint32_t> queuedResults_;
  bool hung_ = false;
  bool unresponsive_ = false;
  bool halted_ = false;
  std::deque<std::pair<FrameFault, int>> frameFaults_;
  StreamStats stats_;
  std::vector<uint8_t> lastCommand_;
  uint64_t commandPackets_ = 0;
  uint64_t malformedCommands_ = 0;

  std::mutex controlMutex_;  // serialises starting and stopping the stream thread
  std::thread streamThread_;
};

class Bus1394 {
 public:
  static Bus1394& Instance();

  // A new device at the end of the bus; null with `error` set for bad options.
  std::shared_ptr<Device1394> AddDevice(const Device1394Options& options, std::string* error = nullptr);
  bool RemoveDevice(const std::shared_ptr<Device1394>& device);
  void RemoveAllDevices();
  std::vector<std::shared_ptr<Device1394>> Devices() const;

  // The driver cannot make its device list (fault injection).
  void SetDeviceListFails(bool fails);
  bool DeviceListFails() const;

  // Isochronous resources: a channel (kAnyChannel: the lowest free one) and bandwidth units.
  bool AllocateChannel(uint32_t wanted, uint32_t* channel);
  bool FreeChannel(uint32_t channel);
  bool ChannelAllocated(uint32_t channel) const;
  bool AllocateBandwidth(uint32_t units);
  void FreeBandwidth(uint32_t units);
  uint32_t BandwidthAvailable() const;

  // Isochronous packets: a receiver gets every packet sent on its channel but its own.
  void AddReceiver(uint32_t channel, IsoReceiver* receiver);
  void RemoveReceiver(IsoReceiver* receiver);  // no delivery to it is running when it returns
  // Sends one packet on `channel` to the PC's receivers and to the devices listening on it.
  void Transmit(const void* sender, uint32_t channel, const uint8_t* data, uint32_t length);

 private:
  Bus1394();
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Device1394>> devices_;
  std::vector<std::pair<uint32_t, IsoReceiver*>> receivers_;
  uint64_t channels_ = 0;
  uint32_t bandwidth_ = kBandwidthUnits;
  bool listFails_ = false;
};

}  // namespace sim
