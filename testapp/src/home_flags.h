#pragma once
// The optical home flags of the base axes as bits of the connection's status byte.
#include <cstdint>

namespace testapp {

inline constexpr uint8_t kFlagX = 0x10;
inline constexpr uint8_t kFlagY = 0x04;
inline constexpr uint8_t kFlagZ = 0x08;
inline constexpr uint8_t kFlagMask = kFlagX | kFlagY | kFlagZ;
// By arm axis X, Y, Z.
inline constexpr uint8_t kHomeFlagBit[3] = {kFlagX, kFlagY, kFlagZ};

}  // namespace testapp
