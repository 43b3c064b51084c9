#include "bus1394/config_rom.h"

#include "sim/bus1394.h"

namespace sim {
namespace {

constexpr uint32_t kVendorId = 0x00A0B1;
constexpr char kVendorName[] = "TANDReL";

uint16_t Crc16(const std::vector<uint32_t>& quadlets, size_t first, size_t count) {
  uint32_t crc = 0;
  for (size_t i = first; i < first + count; ++i) {
    for (int shift = 28; shift >= 0; shift -= 4) {
      const uint32_t sum = ((crc >> 12) ^ (quadlets[i] >> shift)) & 0xF;
      crc = ((crc << 4) ^ (sum << 12) ^ (sum << 5) ^ sum) & 0xFFFF;
    }
  }
  return static_cast<uint16_t>(crc);
}

// A textual descriptor leaf: header, type/specifier, width/charset/language, the text.
std::vector<uint32_t> TextLeaf(const std::string& text) {
  std::vector<uint32_t> leaf = {0, 0, 0};
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t q = 0;
    for (size_t k = 0; k < 4; ++k) {
      q = (q << 8) | (i + k < text.size() ? static_cast<uint8_t>(text[i + k]) : 0);
    }
    leaf.push_back(q);
  }
  const uint32_t length = static_cast<uint32_t>(leaf.size() - 1);
  leaf[0] = (length << 16) | Crc16(leaf, 1, length);
  return leaf;
}

}  // namespace

std::vector<uint8_t> BuildConfigRom(uint32_t serial, uint32_t modelId, const std::string& descriptor) {
  std::vector<uint32_t> q;
  // Bus information block.
  q.push_back(0);                        // info length 4, CRC below
  q.push_back(0x31333934);               // "1394"
  q.push_back(0x60FF9000);               // cycle master and isochronous capable, 1024-byte records
  q.push_back((kVendorId << 8) | 0x00);  // vendor id, chip id high
  q.push_back(serial);                   // chip id low: the serial

  // Root directory: vendor id and its name, model id and the device's text descriptor.
  const size_t root = q.size();
  const std::vector<uint32_t> vendorLeaf = TextLeaf(kVendorName);
  const std::vector<uint32_t> modelLeaf = TextLeaf(descriptor);
  constexpr uint32_t kEntries = 5;
  q.push_back(0);
  q.push_back((0x03u << 24) | kVendorId);
  q.push_back(0x81u << 24);  // leaf offsets filled in below
  q.push_back((0x17u << 24) | (modelId & 0xFFFFFF));
  q.push_back(0x81u << 24);
  q.push_back((0x0Cu << 24) | 0x0083C0);  // node capabilities
  const size_t vendorAt = q.size();
  q.insert(q.end(), vendorLeaf.begin(), vendorLeaf.end());
  const size_t modelAt = q.size();
  q.insert(q.end(), modelLeaf.begin(), modelLeaf.end());
  q[root + 2] |= static_cast<uint32_t>(vendorAt - (root + 2));
  q[root + 4] |= static_cast<uint32_t>(modelAt - (root + 4));
  q[root] = (kEntries << 16) | Crc16(q, root + 1, kEntries);
  q[0] = (4u << 24) | (4u << 16) | Crc16(q, 1, 4);

  std::vector<uint8_t> rom(kConfigRomBytes, 0);
  for (size_t i = 0; i < q.size() && 4 * i + 3 < rom.size(); ++i) {
    rom[4 * i] = static_cast<uint8_t>(q[i] >> 24);
    rom[4 * i + 1] = static_cast<uint8_t>(q[i] >> 16);
    rom[4 * i + 2] = static_cast<uint8_t>(q[i] >> 8);
    rom[4 * i + 3] = static_cast<uint8_t>(q[i]);
  }
  return rom;
}

}  // namespace sim
