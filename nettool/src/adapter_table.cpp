// Filling the adapter table from the adapter list.
#include "src/adapter_table.h"

#include <cstring>
#include <vector>

// Resets every row to index -1 before reading the list, so a failed read leaves an empty table,
// then packs accepted adapters from the front. A skipped adapter leaves no gap, which keeps index
// equal to position.
int32_t EnumerateAdapters(platform::AdapterList& adapters, AdapterTable& table) {
  for (AdapterEntry& row : table.rows) row = AdapterEntry{-1, {}, {}, {}};
  table.count = 0;
  std::vector<platform::AdapterInfo> list;
  if (adapters.List(list) != 0) return 0;
  for (const platform::AdapterInfo& a : list) {
    if (table.count >= kMaxAdapterRows) break;
    const std::string address(a.ipAddress, strnlen(a.ipAddress, sizeof a.ipAddress));
    if (address.find("0.0.0.0") != std::string::npos) continue;
    AdapterEntry& row = table.rows[table.count];
    row.index = table.count;
    row.description.assign(a.description, strnlen(a.description, sizeof a.description));
    // strncpy writes no NUL when the source has 16 or more characters, so one is set at index 16.
    std::strncpy(row.address, a.ipAddress, 16);
    row.address[16] = '\0';
    std::strncpy(row.mask, a.ipMask, 16);
    row.mask[16] = '\0';
    ++table.count;
  }
  return table.count;
}
