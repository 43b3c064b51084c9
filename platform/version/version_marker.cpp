// The version marker block of one binary: translation "040904b0" (U.S. English, Unicode) and the
// project's version as ProductVersion. Built into each program and library that carries one.
#include <cstddef>
#include <cstdint>

#include "platform/version_resource.h"

#ifndef TANDREL_PRODUCT_VERSION
#error "TANDREL_PRODUCT_VERSION must name the project version"
#endif

namespace {

constexpr char kPayload[] =
    "\\VarFileInfo\\Translation\0"
    "040904b0\0"
    "\\StringFileInfo\\040904b0\\ProductVersion\0" TANDREL_PRODUCT_VERSION "\0";
// kPayload's own terminator ends the list.
constexpr uint32_t kLength = sizeof(kPayload);

struct Block {
  unsigned char magic[16];
  unsigned char length[4];
  unsigned char check[4];
  unsigned char payload[kLength];
};

constexpr void StoreLe32(unsigned char* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

constexpr Block MakeBlock() {
  Block b{};
  for (size_t i = 0; i < 16; ++i) b.magic[i] = platform::kVersionMarkerMagic[i];
  StoreLe32(b.length, kLength);
  for (size_t i = 0; i < kLength; ++i) b.payload[i] = static_cast<unsigned char>(kPayload[i]);
  StoreLe32(b.check,
            platform::VersionMarkerCheck(b.payload, kLength, platform::VersionMarkerCheck(b.length, 4)));
  return b;
}

static_assert(kLength <= platform::kVersionMarkerMaxPayload);

// Kept although nothing refers to it: the reader finds it in the file.
[[gnu::used]] constexpr Block kVersionMarker = MakeBlock();

}  // namespace
