/*
 * Classifies adapter records and keeps them in a fixed table whose indexes tie everything
 * together: the selection, the item map and the device tree's texts all refer to an entry by its
 * position. Fill comes first, ListItems then derives the list from the entries, and MapItem stores
 * the links that EntryOfItem later follows back.
 */
#include "src/adapter_table.h"

#include <algorithm>
#include <cstring>

namespace configutil {

namespace {

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

AdapterKind AdapterKindOf(const platform::AdapterInfo& info) {
  // Tested first, so a link-local address stays kLinkLocal whatever its DHCP server text says.
  if (StartsWith(info.ipAddress, "169.254.")) return AdapterKind::kLinkLocal;
  if (!StartsWith(info.dhcpServer, "0.0.0.") && !StartsWith(info.dhcpServer, "255.255.255.") &&
      !StartsWith(info.ipAddress, "0.0.0."))
    return AdapterKind::kDhcp;
  return AdapterKind::kUnusable;
}

void AdapterTable::Clear() {
  // Forget leaves the selection and the map alone, so both are reset here; the constructor relies
  // on this to initialise adapterListMap.
  Forget();
  selectedAdapter = -1;
  ClearItemMap();
}

void AdapterTable::Forget() {
  adapterCount = 0;
  for (NetworkAdapter& adapter : adapters) adapter = NetworkAdapter();
}

void AdapterTable::Fill(const std::vector<platform::AdapterInfo>& listed, QStringList* messages) {
  Forget();
  for (const platform::AdapterInfo& info : listed) {
    // Checked before the write: ten records pass silently, an eleventh adds one message and ends
    // the loop.
    if (adapterCount == kMaxAdapters) {
      if (messages != nullptr) messages->append(kTooManyAdaptersText);
      break;
    }
    NetworkAdapter& entry = adapters[adapterCount];
    entry.info = info;
    entry.index = adapterCount;
    entry.kind = AdapterKindOf(info);
    // A selection that is already set keeps its index through a refill.
    if (entry.kind != AdapterKind::kUnusable && selectedAdapter < 0) selectedAdapter = adapterCount;
    ++adapterCount;
  }
}

std::vector<AdapterTable::Item> AdapterTable::ListItems() const {
  std::vector<Item> items;
  int dhcp = 0;
  int linkLocal = 0;
  // Slots past adapterCount are kUnusable after Forget and yield no item. Kinds DHCP, unusable,
  // link-local, DHCP give "DHCP 1" for entry 0, "LLA 1" for 2 and "DHCP 2" for 3.
  for (int entry = 0; entry < kMaxAdapters; ++entry) {
    if (adapters[entry].kind == AdapterKind::kDhcp)
      items.push_back({QString("DHCP %1").arg(++dhcp), entry});
    else if (adapters[entry].kind == AdapterKind::kLinkLocal)
      items.push_back({QString("LLA %1").arg(++linkLocal), entry});
  }
  return items;
}

void AdapterTable::ClearItemMap() { std::fill(std::begin(adapterListMap), std::end(adapterListMap), -1); }

void AdapterTable::MapItem(int item, int entry) {
  if (item >= 0 && item < kMaxAdapters) adapterListMap[item] = entry;
}

int AdapterTable::EntryOfItem(int item) const {
  if (item < 0 || item >= kMaxAdapters) return -1;
  const int entry = adapterListMap[item];
  // Usable also rejects the -1 of an unmapped item.
  return Usable(entry) != nullptr ? entry : -1;
}

const NetworkAdapter* AdapterTable::Usable(int entry) const {
  if (entry < 0 || entry >= kMaxAdapters || adapters[entry].kind == AdapterKind::kUnusable) return nullptr;
  return &adapters[entry];
}

const NetworkAdapter* AdapterTable::Selected() const {
  if (selectedAdapter < 0 || selectedAdapter >= kMaxAdapters) return nullptr;
  // Only the range is checked, not the kind, as Select accepts any listed entry.
  return &adapters[selectedAdapter];
}

int AdapterTable::EntryOfText(const QString& entryText) const {
  bool number = false;
  // toInt returns 0 on failure, so without the flag "abc" would name entry 0.
  const int entry = entryText.toInt(&number);
  // The column holds the index the scan wrote; anything else would reach past the table.
  return number && entry >= 0 && entry < adapterCount ? entry : -1;
}

bool AdapterTable::Select(const QString& entryText) {
  const int entry = EntryOfText(entryText);
  if (entry < 0) return false;
  selectedAdapter = entry;
  return true;
}

}  // namespace configutil
