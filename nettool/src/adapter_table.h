#pragma once
// The network device tool's table of the PC's adapters: at most 10 rows, each with its own
// position as index, the adapter's description and its first IPv4 address and mask.
#include <cstdint>
#include <string>

#include "platform/adapters.h"

inline constexpr int32_t kMaxAdapterRows = 10;

struct AdapterEntry {
  int32_t index;  // -1 for an empty row, else the row's own position
  std::string description;
  char address[32];  // dotted text, at most 16 characters copied, NUL-terminated
  char mask[32];
};

struct AdapterTable {
  AdapterEntry rows[kMaxAdapterRows];
  int32_t count;  // rows filled
};

// Refills `table` from the system's list in its order: adapters whose address text contains
// "0.0.0.0" get no row; past 10 rows the rest are left out. Returns the count; 0 (all rows
// empty) when the list cannot be read.
int32_t EnumerateAdapters(platform::AdapterList& adapters, AdapterTable& table);
