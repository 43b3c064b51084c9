// Device lists, device handles, asynchronous transactions and isochronous resources.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "ieee1394/vhpd_internal.h"

namespace {

// Addresses are 48 bits wide; AsyncRead and AsyncWrite refuse one with a higher bit set.
constexpr uint64_t kAddressMask = 0xFFFF'FFFF'FFFF;

sim::InterfaceGuid ToSim(const platform::Guid& guid) {
  sim::InterfaceGuid out{guid.data1, guid.data2, guid.data3, {}};
  std::memcpy(out.data4, guid.data4, sizeof out.data4);
  return out;
}

// Bandwidth reservations by handle, so that each is given back exactly once.
struct BandwidthRegistry {
  std::mutex mutex;
  std::map<VhpdBandwidth, uint32_t> units;
  // Zero is never given out: IsochAllocateBandwidth leaves it in the caller's handle when it
  // fails.
  VhpdBandwidth next = 1;
};

BandwidthRegistry& Bandwidths() {
  // Never destroyed, so a reservation can still be given back while static objects are torn down
  // at exit.
  static BandwidthRegistry* registry = new BandwidthRegistry();
  return *registry;
}

// The quadlet at a quadlet index, high byte first. Past the end of the ROM it reads as 0, so a bad
// length or offset in the ROM cannot lead outside it.
uint32_t Quadlet(const std::vector<uint8_t>& rom, size_t index) {
  if (4 * index + 3 >= rom.size()) return 0;
  return (uint32_t{rom[4 * index]} << 24) | (uint32_t{rom[4 * index + 1]} << 16) |
         (uint32_t{rom[4 * index + 2]} << 8) | rom[4 * index + 3];
}

}  // namespace

CVhpdBuf::CVhpdBuf(uint32_t size) : data_(size, 0) {}

CVhpdBufPool::~CVhpdBufPool() = default;

// The stand-in fails as the driver library does, with a result: no memory is no buffers.
bool CVhpdBufPool::Allocate(uint32_t count, uint32_t size) {
  // The old buffers go first, so pointers from an earlier Get dangle even if this allocation
  // fails.
  Free();
  try {
    for (uint32_t i = 0; i < count; ++i) {
      // all_ owns the buffers; free_ only points at those not handed out.
      all_.push_back(std::make_unique<CVhpdBuf>(size));
      free_.push_back(all_.back().get());
    }
  } catch (const std::bad_alloc&) {
    Free();
    return false;
  }
  return true;
}

void CVhpdBufPool::Free() {
  free_.clear();
  all_.clear();
}

CVhpdBuf* CVhpdBufPool::Get() {
  if (free_.empty()) return nullptr;
  CVhpdBuf* buffer = free_.back();
  free_.pop_back();
  return buffer;
}

void CVhpdBufPool::Put(CVhpdBuf* buffer) {
  // A buffer put back twice is listed once; otherwise two Get calls could hand out the same one.
  if (buffer && std::find(free_.begin(), free_.end(), buffer) == free_.end()) free_.push_back(buffer);
}

CVhpd::CVhpd() : impl_(std::make_unique<Impl>()) {}

CVhpd::~CVhpd() { CVhpd::Close(); }

// Null means failure, while no matching device gives an empty list. The caller owns the list and
// returns it through DestroyDeviceList.
VhpdDeviceList* CVhpd::CreateDeviceList(const platform::Guid& interfaceGuid) {
  sim::Bus1394& bus = sim::Bus1394::Instance();
  if (bus.DeviceListFails()) return nullptr;
  std::unique_ptr<VhpdDeviceList> list(new (std::nothrow) VhpdDeviceList());
  if (!list) return nullptr;
  const sim::InterfaceGuid wanted = ToSim(interfaceGuid);
  try {
    for (auto& device : bus.Devices()) {
      if (device->Interface() == wanted) list->devices.push_back(device);
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return list.release();
}

void CVhpd::DestroyDeviceList(VhpdDeviceList* list) { delete list; }

uint32_t CVhpd::Open(int index, VhpdDeviceList* list) {
  if (!list) return kVhpdStatusInvalidParameter;
  if (impl_->device) return kVhpdStatusInvalidState;
  if (index < 0 || static_cast<size_t>(index) >= list->devices.size()) return kVhpdStatusNoMoreDevices;
  const auto& device = list->devices[static_cast<size_t>(index)];
  if (!device->Attached()) return kVhpdStatusDeviceRemoved;
  // Shares ownership of the device, so the list may be destroyed while the handle stays open.
  impl_->device = device;
  return kVhpdStatusSuccess;
}

// Drops the device only: bandwidth and channels stay reserved until their own free calls, which
// need no open device.
void CVhpd::Close() { impl_->device.reset(); }

bool CVhpd::IsOpen() const { return impl_->device != nullptr; }

uint32_t CVhpd::AsyncRead(uint64_t address, void* buffer, uint32_t bytes, uint32_t timeoutMs,
                          uint32_t* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (!impl_->device) return kVhpdStatusNotOpen;
  if (!buffer || bytes == 0 || (address & ~kAddressMask)) return kVhpdStatusInvalidParameter;
  const uint32_t code = impl_->device->AsyncRead(address, static_cast<uint8_t*>(buffer), bytes, timeoutMs);
  // The count is the full request or, after a failure, the 0 set at the start.
  if (code == kVhpdStatusSuccess && bytesRead) *bytesRead = bytes;
  return code;
}

uint32_t CVhpd::AsyncWrite(uint64_t address, const void* buffer, uint32_t bytes, uint32_t timeoutMs) {
  if (!impl_->device) return kVhpdStatusNotOpen;
  if (!buffer || bytes == 0 || (address & ~kAddressMask)) return kVhpdStatusInvalidParameter;
  return impl_->device->AsyncWrite(address, static_cast<const uint8_t*>(buffer), bytes, timeoutMs);
}

// Finds a text leaf through the root directory and copies its characters. If the ROM's first byte
// is 4, the directory header is quadlet 5 and its entries start at quadlet 6.
uint32_t CVhpd::GetTextDescriptor(char* text, uint32_t capacity, uint32_t* length) {
  if (length) *length = 0;
  if (!impl_->device) return kVhpdStatusNotOpen;
  if (!text || capacity == 0) return kVhpdStatusInvalidParameter;
  if (!impl_->device->Attached()) return kVhpdStatusDeviceRemoved;
  const std::vector<uint8_t>& rom = impl_->device->ConfigRom();
  // The root directory follows the bus information block; the model's text is the leaf that
  // follows its model id entry (any textual leaf of the root directory otherwise).
  const size_t root = 1 + (Quadlet(rom, 0) >> 24);
  const size_t entries = Quadlet(rom, root) >> 16;
  size_t leaf = 0;
  uint32_t previousKey = 0;
  for (size_t i = root + 1; i <= root + entries; ++i) {
    const uint32_t entry = Quadlet(rom, i);
    const uint32_t key = entry >> 24;
    // An offset counts quadlets from its own entry: entry 8 with offset 3 points to leaf 11. The
    // first text leaf is kept as a fallback until one directly after a model id replaces it.
    if (key == 0x81 && (previousKey == 0x17 || leaf == 0)) leaf = i + (entry & 0xFFFFFF);
    previousKey = key;
  }
  if (leaf == 0) return kVhpdStatusFailed;
  const size_t leafLength = Quadlet(rom, leaf) >> 16;
  uint32_t n = 0;
  // Text starts after the leaf's header and two more quadlets. A leaf length of 5 leaves three
  // quadlets, or 12 bytes; a length of 2 or less gives an empty text and still success.
  for (size_t byte = 4 * (leaf + 3); byte < 4 * (leaf + 1 + leafLength) && byte < rom.size(); ++byte) {
    // Keeps one byte for the terminator: a capacity of 4 takes at most 3 characters, and longer
    // text is cut without an error.
    if (rom[byte] == 0 || n + 1 >= capacity) break;
    text[n++] = static_cast<char>(rom[byte]);
  }
  text[n] = '\0';
  if (length) *length = n;
  return kVhpdStatusSuccess;
}

uint32_t CVhpd::IsochAllocateBandwidth(uint32_t bytesPerPacket, uint32_t maxPayload, VhpdBandwidth* handle) {
  if (!impl_->device) return kVhpdStatusNotOpen;
  if (!handle) return kVhpdStatusInvalidParameter;
  *handle = 0;
  // Bus time of one quadlet, in allocation units, at the speed of that largest payload.
  uint32_t unitsPerQuadlet = 0;
  // Each doubling of the payload limit halves the cost of a quadlet; other limits are refused.
  switch (maxPayload) {
    case 512:
      unitsPerQuadlet = 16;
      break;
    case 1024:
      unitsPerQuadlet = 8;
      break;
    case 2048:
      unitsPerQuadlet = 4;
      break;
    case 4096:
      unitsPerQuadlet = 2;
      break;
    default:
      return kVhpdStatusInvalidParameter;
  }
  if (bytesPerPacket == 0 || bytesPerPacket > maxPayload) return kVhpdStatusInvalidParameter;
  // Rounds up to whole quadlets and adds 3: 1000 bytes at a limit of 1024 are (250 + 3) * 8 = 2024
  // units.
  const uint32_t units = ((bytesPerPacket + 3) / 4 + 3) * unitsPerQuadlet;  // header and gap too
  if (!sim::Bus1394::Instance().AllocateBandwidth(units)) return kVhpdStatusNoResources;
  BandwidthRegistry& registry = Bandwidths();
  std::lock_guard<std::mutex> lock(registry.mutex);
  try {
    registry.units[registry.next] = units;
  } catch (const std::bad_alloc&) {
    // The bus has already granted the units, and without a registry entry no handle could give
    // them back.
    sim::Bus1394::Instance().FreeBandwidth(units);
    return kVhpdStatusNoResources;
  }
  *handle = registry.next++;
  // Skips 0 when the counter wraps.
  if (registry.next == 0) registry.next = 1;
  return kVhpdStatusSuccess;
}

uint32_t CVhpd::IsochFreeBandwidth(VhpdBandwidth handle) {
  BandwidthRegistry& registry = Bandwidths();
  uint32_t units = 0;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.units.find(handle);
    if (it == registry.units.end()) return kVhpdStatusInvalidParameter;
    units = it->second;
    // Erased under the lock, so of two calls with the same handle just one reaches the bus; the
    // other gets an invalid parameter.
    registry.units.erase(it);
  }
  sim::Bus1394::Instance().FreeBandwidth(units);
  return kVhpdStatusSuccess;
}

uint32_t CVhpd::IsochAllocateChannel(uint32_t wanted, uint32_t* channel) {
  if (!impl_->device) return kVhpdStatusNotOpen;
  if (!channel) return kVhpdStatusInvalidParameter;
  *channel = kVhpdNoChannel;
  // The any-channel request is exempt from the range check and is translated to the bus's own
  // value below.
  if (wanted != kVhpdAnyChannel && wanted >= sim::kNoChannel) return kVhpdStatusInvalidParameter;
  uint32_t got = 0;
  if (!sim::Bus1394::Instance().AllocateChannel(wanted == kVhpdAnyChannel ? sim::kAnyChannel : wanted,
                                                &got)) {
    return kVhpdStatusNoResources;
  }
  *channel = got;
  return kVhpdStatusSuccess;
}

uint32_t CVhpd::IsochFreeChannel(uint32_t channel) {
  return sim::Bus1394::Instance().FreeChannel(channel) ? kVhpdStatusSuccess : kVhpdStatusInvalidParameter;
}
