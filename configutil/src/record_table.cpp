#include "src/record_table.h"

#include <cstring>

namespace configutil {

namespace {

QString RecordName(const CTandrelDevice* record) { return QString::fromLocal8Bit(record->name); }

}  // namespace

CTandrelDevice* RecordTable::Loaded(int found) {
  if (found <= 0) {
    auto* record = new CTandrelDevice();
    std::strncpy(record->name, kDefaultRecordName, sizeof(record->name) - 1);
    record->id = 0;
    records_[0] = record;
    found = 1;
  }
  count_ = found;
  return records_[0];
}

std::optional<QString> RecordTable::AddRefusal() const {
  if (count_ >= kMaxConfigs) return QString(kAddLimitText);
  return std::nullopt;
}

bool RecordTable::NameUsable(const QByteArray& name) const {
  if (name.isEmpty() || name.size() > kConfigNameSize - 1) return false;
  // The test application trims the list's entry before it looks for the configuration: a name
  // with blanks at either end could never be opened there.
  const QString text = QString::fromLocal8Bit(name);
  if (text.trimmed() != text) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || std::strchr("\\/:*?\"<>|.", c) != nullptr) return false;
  }
  for (const CTandrelDevice* record : records_) {
    if (record != nullptr && name == QByteArray(record->name)) return false;
  }
  return true;
}

bool RecordTable::Place(CTandrelDevice* record) {
  if (record == nullptr || record->id != count_ || record->id < 0 || record->id >= kMaxConfigs) return false;
  records_[record->id] = record;
  readable_[record->id] = true;
  ++count_;
  return true;
}

std::optional<QString> RecordTable::DeleteRefusal() const {
  if (count_ <= 1) return QString(kDeleteLastText);
  return std::nullopt;
}

std::unique_ptr<CTandrelDevice> RecordTable::Remove(int slot) {
  if (slot < 0 || slot >= kMaxConfigs || records_[slot] == nullptr) return nullptr;
  std::unique_ptr<CTandrelDevice> removed(records_[slot]);
  --count_;
  for (int i = slot; i + 1 < kMaxConfigs; ++i) {
    records_[i] = records_[i + 1];
    readable_[i] = readable_[i + 1];
    if (records_[i] != nullptr) records_[i]->id = i;
  }
  records_[kMaxConfigs - 1] = nullptr;
  readable_[kMaxConfigs - 1] = false;
  return removed;
}

CTandrelDevice* RecordTable::Replace(const CTandrelDevice& record, std::unique_ptr<CTandrelDevice> fresh) {
  const int slot = record.id;
  if (slot < 0 || slot >= kMaxConfigs || fresh == nullptr) return nullptr;
  fresh->id = slot;
  delete records_[slot];
  records_[slot] = fresh.release();
  return records_[slot];
}

bool RecordTable::Readable(const CTandrelDevice* record) const {
  return record != nullptr && record->id >= 0 && record->id < kMaxConfigs && records_[record->id] == record &&
         readable_[record->id];
}

bool RecordTable::Listed(int slot, bool nullDevicesAllowed) const {
  if (slot < 0 || slot >= kMaxConfigs || records_[slot] == nullptr || !readable_[slot]) return false;
  return records_[slot]->ModelType != kModelNull || nullDevicesAllowed;
}

CTandrelDevice* RecordTable::Named(const QString& name) const {
  for (CTandrelDevice* record : records_) {
    if (record != nullptr && RecordName(record) == name) return record;
  }
  return nullptr;
}

int RecordTable::EarlierSlotOfName(int slot) const {
  if (slot < 0 || slot >= kMaxConfigs || records_[slot] == nullptr) return -1;
  for (int earlier = 0; earlier < slot; ++earlier) {
    if (records_[earlier] != nullptr && std::strcmp(records_[earlier]->name, records_[slot]->name) == 0)
      return earlier;
  }
  return -1;
}

CTandrelDevice* RecordTable::ReadableNamed(const QString& name) const {
  for (int slot = 0; slot < kMaxConfigs; ++slot) {
    CTandrelDevice* record = records_[slot];
    if (record != nullptr && readable_[slot] && RecordName(record) == name) return record;
  }
  return nullptr;
}

void RecordTable::ShareKey(const QString& host, const uint8_t (&key)[16]) {
  for (CTandrelDevice* record : records_) {
    if (record != nullptr && QString::fromLocal8Bit(record->HostName) == host)
      std::memcpy(record->SafetyKey, key, sizeof record->SafetyKey);
  }
}

bool RecordTable::Writable(int slot) const {
  return slot >= 0 && slot < kMaxConfigs && records_[slot] != nullptr && readable_[slot] &&
         records_[slot]->name[0] != '\0';
}

int RecordTable::InterfaceUseMask() const {
  int mask = 0;
  for (const CTandrelDevice* record : records_) {
    if (record == nullptr) continue;
    if (record->CardType == kCardEPP || record->CardType == kCardDoubleEPP) mask |= kUsesParallelPort;
    if (record->CardType == kCard1394) mask |= kUses1394;
    if (record->CardType == kCardLAN) mask |= kUsesNetwork;
  }
  return mask;
}

void RecordTable::Clear() {
  for (CTandrelDevice*& record : records_) {
    delete record;
    record = nullptr;
  }
  count_ = 0;
}

}  // namespace configutil
