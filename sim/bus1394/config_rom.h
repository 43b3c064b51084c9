#pragma once
// The configuration ROM of a simulated node.
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// 1024 bytes from 0xFFFFF0000400: the bus information block (the unique id's low half is the
// serial, at 0x410), a root directory with vendor and model entries and their textual
// descriptor leaves; CRCs as IEEE 1212 gives them.
std::vector<uint8_t> BuildConfigRom(uint32_t serial, uint32_t modelId, const std::string& descriptor);

}  // namespace sim
