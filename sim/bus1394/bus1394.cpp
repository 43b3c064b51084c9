/*
 * Keeps the devices of a simulated FireWire bus, hands out its isochronous channels and bandwidth,
 * and carries packets between host receivers and devices. A device sends its frames through
 * Transmit to the registered receivers, and host packets take the same way to the devices
 * listening on that channel. One mutex guards all of this; it is taken before a device's own lock,
 * so a device must not call in here while holding its lock.
 */
#include "sim/bus1394.h"

#include <algorithm>

#include "sim/simulation_file.h"

namespace sim {

Bus1394& Bus1394::Instance() {
  // Never destroyed: stream threads that still run while the process exits keep a valid bus.
  static Bus1394* bus = new Bus1394();
  return *bus;
}

Bus1394::Bus1394() {
  // A description from which no arm can be built is skipped without an error.
  for (const DeviceSpec* spec : ProcessSimulation().OnBus(BusKind::k1394)) {
    Device1394Options options;
    options.arm.modelType = spec->modelType;
    options.arm.workspace = spec->workspace;
    options.arm.pose = spec->pose;
    options.arm.revision = spec->revision;
    options.arm.handHolding = spec->handHolding;
    options.serial = spec->serial;
    options.descriptor = spec->descriptor;
    options.firmware = spec->firmware;
    auto arm = ArmPlant::Create(options.arm);
    if (arm) devices_.push_back(std::make_shared<Device1394>(*this, options, std::move(arm)));
  }
}

std::shared_ptr<Device1394> Bus1394::AddDevice(const Device1394Options& options, std::string* error) {
  if (options.descriptor.size() > 254) {
    if (error) *error = "text descriptor longer than 254 characters";
    return nullptr;
  }
  auto arm = ArmPlant::Create(options.arm, error);
  if (!arm) return nullptr;
  auto device = std::make_shared<Device1394>(*this, options, std::move(arm));
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.push_back(device);
  return device;
}

bool Bus1394::RemoveDevice(const std::shared_ptr<Device1394>& device) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(devices_.begin(), devices_.end(), device);
    if (it == devices_.end()) return false;
    devices_.erase(it);
  }
  // Outside the bus lock: the device's stream thread may be waiting for it in Transmit.
  device->Detach();
  return true;
}

void Bus1394::RemoveAllDevices() {
  std::vector<std::shared_ptr<Device1394>> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped out so that Detach, which may wait for a stream thread, runs without the bus lock.
    removed.swap(devices_);
  }
  for (auto& device : removed) device->Detach();
}

// Returns a copy of the list, so a caller's devices stay alive even if they are removed from the
// bus meanwhile.
std::vector<std::shared_ptr<Device1394>> Bus1394::Devices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return devices_;
}

void Bus1394::SetDeviceListFails(bool fails) {
  std::lock_guard<std::mutex> lock(mutex_);
  listFails_ = fails;
}

bool Bus1394::DeviceListFails() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listFails_;
}

bool Bus1394::AllocateChannel(uint32_t wanted, uint32_t* channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The range test comes first because the shift below is defined for channels 0 to 63 only.
  auto isFree = [&](uint32_t c) { return c < kNoChannel && !(channels_ & (uint64_t{1} << c)); };
  uint32_t chosen = wanted;
  if (wanted == kAnyChannel) {
    // Takes the lowest free channel. If there is none, chosen ends at kNoChannel and the check
    // below fails.
    chosen = 0;
    while (chosen < kNoChannel && !isFree(chosen)) ++chosen;
  }
  if (!isFree(chosen)) return false;
  channels_ |= uint64_t{1} << chosen;
  if (channel) *channel = chosen;
  return true;
}

bool Bus1394::FreeChannel(uint32_t channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (channel >= kChannelCount || !(channels_ & (uint64_t{1} << channel))) return false;
  channels_ &= ~(uint64_t{1} << channel);
  return true;
}

bool Bus1394::ChannelAllocated(uint32_t channel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channel < kChannelCount && (channels_ & (uint64_t{1} << channel));
}

bool Bus1394::AllocateBandwidth(uint32_t units) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A request is granted in full or not at all.
  if (units > bandwidth_) return false;
  bandwidth_ -= units;
  return true;
}

void Bus1394::FreeBandwidth(uint32_t units) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Capped, so returning more than was taken cannot raise the total above the bus's own.
  bandwidth_ = std::min(kBandwidthUnits, bandwidth_ + units);
}

uint32_t Bus1394::BandwidthAvailable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bandwidth_;
}

void Bus1394::AddReceiver(uint32_t channel, IsoReceiver* receiver) {
  std::lock_guard<std::mutex> lock(mutex_);
  receivers_.emplace_back(channel, receiver);
}

// Waits for a Transmit in progress, so the receiver gets no packet from this bus after the call
// returns.
void Bus1394::RemoveReceiver(IsoReceiver* receiver) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(receivers_, [&](const auto& entry) { return entry.second == receiver; });
}

// Receivers and devices are called with the bus lock held. They must not call back into methods
// that take it, since the mutex is not recursive. The sender does not hear its own packet.
void Bus1394::Transmit(const void* sender, uint32_t channel, const uint8_t* data, uint32_t length) {
  if (channel >= kNoChannel) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [listening, receiver] : receivers_) {
    if (listening == channel && receiver != sender) receiver->OnIsoPacket(data, length);
  }
  for (const auto& device : devices_) {
    if (device.get() != sender && device->ComputerChannel() == channel) device->OnHostPacket(data, length);
  }
}

}  // namespace sim
