/*
 * Copies the process environment as raw byte entries, then searches them and cuts values out of
 * them.
 */
#include "src/environment_entries.h"

#include <string>

#include "platform/environment.h"

namespace configutil {

QByteArrayList ReadEnvironmentEntries() {
  QByteArrayList entries;
  for (const std::string& entry : platform::EnvironmentEntries()) entries << QByteArray::fromStdString(entry);
  return entries;
}

bool EntryHolds(const QByteArray& entry, const char* name) {
  // QByteArray folds ASCII letters only, so no locale changes which entry holds a name.
  return entry.toLower().contains(QByteArray(name).toLower());
}

// The result points into the caller's list and is valid only while that list lives unchanged. Text
// in an entry's value can match too.
const QByteArray* FindEnvironmentEntry(const QByteArrayList& environment, const char* name) {
  for (const QByteArray& entry : environment) {
    if (EntryHolds(entry, name)) return &entry;
  }
  return nullptr;
}

QByteArray EntryValue(const QByteArray& entry) {
  const qsizetype equals = entry.indexOf('=');
  return equals < 0 ? QByteArray() : entry.mid(equals + 1);
}

QByteArray EntryFirstField(const QByteArray& entry) {
  const QByteArray value = EntryValue(entry);
  // For "A=b=c" the value is "b=c" and the first field "b".
  const qsizetype equals = value.indexOf('=');
  return equals < 0 ? value : value.first(equals);
}

}  // namespace configutil
