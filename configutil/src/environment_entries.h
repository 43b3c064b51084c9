// The dialog's copy of the process environment, entry by entry as its bytes: a folder named
// there stays the folder the library takes from the same variable, whatever its encoding.
#pragma once

#include <QByteArray>
#include <QByteArrayList>

namespace configutil {

// Every "NAME=value" entry of the process environment, in its order.
QByteArrayList ReadEnvironmentEntries();

// Whether `entry` holds `name` anywhere, in any ASCII letter case.
bool EntryHolds(const QByteArray& entry, const char* name);
// The first entry that holds `name`; null when none does.
const QByteArray* FindEnvironmentEntry(const QByteArrayList& environment, const char* name);

// What follows the entry's first '=' (empty without one).
QByteArray EntryValue(const QByteArray& entry);
// The entry's first value field: what lies between its first '=' and the next one.
QByteArray EntryFirstField(const QByteArray& entry);

}  // namespace configutil
