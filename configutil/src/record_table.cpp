/*
 * Keeps the records packed from slot 0, each with its id equal to its slot, so that count_ is both
 * the number of records and the next free slot. Loaded sets that count, and Place and Remove keep
 * it. The table owns the raw pointers: Remove hands one out, while Replace and Clear delete them.
 * Read, CheckFile and Write share asRead_: Read notes what the file held, CheckFile compares the
 * file and the record with that note, and Write renews it.
 */
#include "src/record_table.h"

#include <cstring>
#include <utility>

#include "devaccess/config_directory.h"
#include "devaccess/config_text.h"
#include "platform/paths.h"
#include "platform/small_file.h"

namespace configutil {

namespace {

// As the record's reader takes it: a larger file is no configuration of this package.
constexpr size_t kLargestConfigFile = size_t{1} << 20;
// Readings of a file that another program keeps changing meanwhile.
constexpr int kReadAttempts = 3;

std::optional<std::string> ConfigPath(std::string_view name) {
  return ConfigDirectoryFile(std::string(name) + ".config");
}

// A .config file as it is now: its text, none (no file), or not known (any other failure).
struct FileNow {
  bool known = false;
  std::optional<std::string> text;

  // Lets Read compare two looks at a file in one step. Two unknown states compare equal, so Read
  // has to test `known` as well.
  bool operator==(const FileNow&) const = default;
};

FileNow CurrentFile(const char* name) {
  const std::optional<std::string> path = ConfigPath(name);
  if (!path) return {};
  platform::SmallFile file = platform::ReadSmallFile(*path, kLargestConfigFile);
  if (file.text) return {true, std::move(file.text)};
  // Only a missing file counts as known to have no text; any other error leaves the state unknown,
  // so it can't be mistaken for a deleted file.
  return {file.error == platform::SmallFileError::kMissing, std::nullopt};
}

}  // namespace

bool NameCutFromFile(const CTandrelDevice& record, std::string_view listedFile) {
  const std::string_view base = listedFile.substr(0, listedFile.find('.'));
  // strnlen keeps the view inside the array even if the name has no terminator.
  const std::string_view name(record.name, ::strnlen(record.name, sizeof record.name));
  // A base name of exactly 127 bytes fits uncut and gives false; one of 128 bytes gives true when
  // the record's name is its beginning.
  return base.size() > size_t(kConfigNameSize - 1) && base.substr(0, name.size()) == name;
}

bool ConfigFileExists(const QByteArray& name) {
  const std::optional<std::string> path = ConfigPath(std::string_view(name.constData(), size_t(name.size())));
  return path && platform::PathExists(*path);
}

CTandrelDevice* RecordTable::Loaded(int found) {
  if (found <= 0) {
    auto* record = new CTandrelDevice();
    std::strncpy(record->name, kDefaultRecordName, sizeof(record->name) - 1);
    record->id = 0;
    records_[0] = record;
    found = 1;
  }
  // With records found, the slots are already filled and only the count is taken over. Place and
  // NextSlot depend on it, so this comes before any Add.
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
    // The byte is made unsigned first, so that bytes from 0x80 up, as in accented letters, are not
    // taken for control characters where char is signed.
    if (byte < 0x20 || byte == 0x7F || std::strchr("\\/:*?\"<>|.", c) != nullptr) return false;
  }
  for (const CTandrelDevice* record : records_) {
    if (record != nullptr && name == QByteArray(record->name)) return false;
  }
  return true;
}

bool RecordTable::Place(CTandrelDevice* record) {
  // When the table is full, count_ equals kMaxConfigs and an id equal to it passes the first test;
  // the range test then keeps it from indexing past the arrays. On false the caller still owns the
  // record.
  if (record == nullptr || record->id != count_ || record->id < 0 || record->id >= kMaxConfigs) return false;
  records_[record->id] = record;
  readable_[record->id] = true;
  // No file yet: one that turns up before Apply is another program's.
  asRead_[record->id] = FileAsRead{true, std::nullopt, std::nullopt};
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
  // Record, readable flag and file note move together, or a record would be checked against
  // another one's file. Removing slot 1 of four moves slot 2 to 1 and slot 3 to 2, and their ids
  // follow.
  for (int i = slot; i + 1 < kMaxConfigs; ++i) {
    records_[i] = records_[i + 1];
    readable_[i] = readable_[i + 1];
    asRead_[i] = std::move(asRead_[i + 1]);
    if (records_[i] != nullptr) records_[i]->id = i;
  }
  // The loop copies the last slot down but doesn't empty it; left as it is, a full table would
  // hold one pointer twice and Clear would delete it twice.
  records_[kMaxConfigs - 1] = nullptr;
  readable_[kMaxConfigs - 1] = false;
  asRead_[kMaxConfigs - 1] = FileAsRead();
  return removed;
}

CTandrelDevice* RecordTable::Replace(const CTandrelDevice& record, std::unique_ptr<CTandrelDevice> fresh) {
  // The slot is read before the delete because `record` may be the very object deleted below; the
  // caller must not use that reference afterwards. The file note stays, so CheckFile compares the
  // fresh record with what was last read.
  const int slot = record.id;
  if (slot < 0 || slot >= kMaxConfigs || fresh == nullptr) return nullptr;
  fresh->id = slot;
  delete records_[slot];
  records_[slot] = fresh.release();
  return records_[slot];
}

bool RecordTable::Read(int slot) {
  if (slot < 0 || slot >= kMaxConfigs) return false;
  // Cleared first, so a slot without a record ends up neither readable nor with a stale file note.
  readable_[slot] = false;
  asRead_[slot] = FileAsRead();
  CTandrelDevice* record = records_[slot];
  if (record == nullptr) return false;
  // The file is read before and after the record: only when the two agree is that what the
  // record holds.
  for (int attempt = 1;; ++attempt) {
    const FileNow before = CurrentFile(record->name);
    // Each attempt reads into a new copy of the record, so nothing from an attempt that is thrown
    // away carries over to the next.
    CTandrelDevice read = *record;
    const bool readOk = read.ReadConfig();
    const FileNow after = CurrentFile(record->name);
    if (before != after && attempt < kReadAttempts) continue;
    *record = read;
    readable_[slot] = readOk;
    // After the third attempt the record is taken even if the file changed again, but the note is
    // then marked unknown, and CheckFile will not report a file with a known state as read.
    asRead_[slot].known = before == after && after.known;
    asRead_[slot].text = after.text;
    if (readOk) asRead_[slot].record = ConfigFileText(*record);
    return readOk;
  }
}

// For a file deleted since it was read, `gone` is true and `asRead` false. For a newly placed
// record still without a file, `asRead`, `noneOfOurs` and `changedHere` are all true. An empty or
// foreign slot leaves all four false.
FileCheck RecordTable::CheckFile(int slot) const {
  FileCheck check;
  if (slot < 0 || slot >= kMaxConfigs || records_[slot] == nullptr) return check;
  const FileAsRead& read = asRead_[slot];
  const FileNow now = CurrentFile(records_[slot]->name);
  // What the reader cannot take (a folder, a FIFO, an unreadable file) holds no configuration to
  // keep: the write goes ahead and reports its own failure.
  check.asRead = !now.known || (read.known && now.text == read.text);
  check.gone = read.text.has_value() && now.known && !now.text.has_value();
  check.noneOfOurs = read.known && !read.text.has_value();
  // Compares the writer's text of the record then and now, not the file's text, so a file merely
  // laid out differently from the writer's output doesn't count as a change here.
  const std::optional<std::string> current = ConfigFileText(*records_[slot]);
  check.changedHere = !read.record || !current || *current != *read.record;
  return check;
}

bool RecordTable::Write(int slot) {
  if (slot < 0 || slot >= kMaxConfigs || records_[slot] == nullptr || !records_[slot]->WriteConfig())
    return false;
  const std::optional<std::string> written = ConfigFileText(*records_[slot]);
  // Both texts are set to what was written, so the table's own write isn't taken for another
  // program's change. A failed write returns earlier and keeps the old note.
  asRead_[slot] = FileAsRead{true, written, written};
  return true;
}

bool RecordTable::Readable(const CTandrelDevice* record) const {
  // The pointer comparison rejects a record that carries a valid id but isn't the one in that
  // slot, such as a copy.
  return record != nullptr && record->id >= 0 && record->id < kMaxConfigs && records_[record->id] == record &&
         readable_[record->id];
}

bool RecordTable::Listed(int slot, bool nullDevicesAllowed) const {
  if (slot < 0 || slot >= kMaxConfigs || records_[slot] == nullptr || !readable_[slot]) return false;
  return records_[slot]->ModelType != kModelNull || nullDevicesAllowed;
}

CTandrelDevice* RecordTable::Named(const QByteArray& name) const {
  for (CTandrelDevice* record : records_) {
    if (record != nullptr && name == QByteArray(record->name)) return record;
  }
  return nullptr;
}

// With the names A, B, A in slots 0 to 2, slot 2 gives 0 and slot 1 gives -1.
int RecordTable::EarlierSlotOfName(int slot) const {
  if (slot < 0 || slot >= kMaxConfigs || records_[slot] == nullptr) return -1;
  for (int earlier = 0; earlier < slot; ++earlier) {
    if (records_[earlier] != nullptr && std::strcmp(records_[earlier]->name, records_[slot]->name) == 0)
      return earlier;
  }
  return -1;
}

CTandrelDevice* RecordTable::ReadableNamed(const QByteArray& name) const {
  for (int slot = 0; slot < kMaxConfigs; ++slot) {
    CTandrelDevice* record = records_[slot];
    if (record != nullptr && readable_[slot] && name == QByteArray(record->name)) return record;
  }
  return nullptr;
}

// Changes the records in memory only, readable or not; the files get the key when the records are
// written.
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

// Unreadable records count too. One parallel port record and two LAN records give 1 | 4 = 5.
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
  // Taken by reference so that the slot itself is set to null; a second Clear then deletes
  // nothing.
  for (CTandrelDevice*& record : records_) {
    delete record;
    record = nullptr;
  }
  asRead_.fill(FileAsRead());
  count_ = 0;
}

}  // namespace configutil
