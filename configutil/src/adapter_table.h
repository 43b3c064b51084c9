// The PC's network adapters as the dialog's network pages use them: which of them the discovery
// may go out on (an address from a DHCP server or a link-local one; a fixed address is not
// used), the adapter chosen for discovery, and the "Host Adaptor Interface" list's items and the
// adapter entry each stands for.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "platform/adapters.h"

namespace configutil {

enum class AdapterKind { kUnusable = 0, kDhcp = 1, kLinkLocal = 2 };

struct NetworkAdapter {
  AdapterKind kind = AdapterKind::kUnusable;
  int index = 0;
  platform::AdapterInfo info{};
};

// The kind of an adapter record. The texts are matched at their start: "10.0.0.7" holds
// "0.0.0." and is a usable address.
AdapterKind AdapterKindOf(const platform::AdapterInfo& info);

inline constexpr int kMaxAdapters = 10;
inline constexpr const char* kTooManyAdaptersText =
    "The number of Adapters is larger than software expected values - 10";

class AdapterTable {
 public:
  AdapterTable() { Clear(); }

  // No adapters, none selected, no list items.
  void Clear();
  // The system's records in its order, at most kMaxAdapters of them (a status line in `messages`
  // for the rest); the first usable one becomes the selected adapter when none is selected.
  void Fill(const std::vector<platform::AdapterInfo>& listed, QStringList* messages);
  // Empties the entries (a failed listing); the selection stays.
  void Forget();
  // The list's items: "DHCP 1", "LLA 1", ... (each kind numbered from 1) and the entry each
  // stands for, in entry order.
  struct Item {
    QString text;
    int entry = -1;
  };
  std::vector<Item> ListItems() const;
  // adapterListMap: no item stands for an entry; item `item` stands for entry `entry`.
  void ClearItemMap();
  void MapItem(int item, int entry);

  // The usable adapter entry of list item `item`; -1 when none.
  int EntryOfItem(int item) const;
  // The usable entry `entry`; null for an unusable or out-of-range one.
  const NetworkAdapter* Usable(int entry) const;
  // The adapter chosen for discovery; null when none.
  const NetworkAdapter* Selected() const;
  // The entry a text of the device tree's adapter column names; -1 for anything that is not a
  // listed entry.
  int EntryOfText(const QString& entryText) const;
  // Makes entry `entry` (a text the device tree's adapter column holds) the discovery adapter;
  // false, and nothing changed, for anything that is not a listed entry.
  bool Select(const QString& entryText);

  NetworkAdapter adapters[kMaxAdapters];
  int adapterListMap[kMaxAdapters];  // adapter entry of each list item; -1 for no item
  int adapterCount = 0;
  int selectedAdapter = -1;
};

}  // namespace configutil
