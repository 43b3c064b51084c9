#pragma once
// File version resources. Every binary of the package carries one marker block (built from
// version/version_marker.cpp); the reader finds it in a file and answers the queries the
// Windows version functions answer.
//
// Block layout (integers little-endian):
//   16 bytes  kVersionMarkerMagic
//   uint32    payload length in bytes (at most kVersionMarkerMaxPayload)
//   uint32    check: FNV-1a (32 bit) over the length's four bytes and the payload
//   payload   "key\0value\0" pairs, then one more '\0'
// Keys are the query paths: "\VarFileInfo\Translation" (eight hexadecimal digits, language and
// code page) and "\StringFileInfo\<translation>\<name>". The length and the check make sure that
// the reader's own copy of the magic, wherever a file holds it, is never taken for a block.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr unsigned char kVersionMarkerMagic[16] = {'T', 'A', 'N', 'D', 'R', 'E', 'L', 0x1f,
                                                          'V', 'E', 'R', 'S', 'I', 'O', 'N', 0x1e};
inline constexpr uint32_t kVersionMarkerMaxPayload = 4096;

// Windows error numbers the version functions report where errno has no equivalent.
inline constexpr int kErrorResourceTypeNotFound = 1813;

constexpr uint32_t VersionMarkerCheck(const unsigned char* bytes, size_t size, uint32_t hash = 2166136261u) {
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

// The size of the version resource (the block's payload) of `path`; 0 with `*error` set when
// there is none: the errno of a file that cannot be opened or read, kErrorResourceTypeNotFound
// for a file without a valid block.
uint32_t VersionResourceSize(const std::string& path, int* error);
// Copies the version resource into `data` (`size` bytes, as VersionResourceSize gave); false
// with `*error` set when the file no longer holds a block of that size.
bool ReadVersionResource(const std::string& path, uint32_t size, void* data, int* error);
// The value stored under `key` in a resource read above; nullopt when it holds no such key.
std::optional<std::string_view> QueryVersionValue(const void* data, uint32_t size, std::string_view key);

// The first valid block in `bytes`, as the offset and length of its payload.
struct VersionMarkerSpan {
  size_t offset = 0;
  uint32_t length = 0;
};
std::optional<VersionMarkerSpan> FindVersionMarker(const unsigned char* bytes, size_t size);

// The running program's own file (/proc/self/exe); empty when it cannot be told.
std::string RunningProgramPath();

}  // namespace platform
