// The dialog's table of configuration records: which slot a new record takes, when Add and
// Delete are refused, how the later records shift down after a delete, and the questions the
// dialog asks of the table (listed, readable, by name, by host), and what each record's file held
// when it was read, so that Apply writes over no other program's change unasked. The storage stays
// the dialog's own (`records`, `readable`, `recordCount`); the table works on it in place, so the
// dialog and its tests see the same slots.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "devaccess/tandrel_device.h"

namespace configutil {

inline constexpr const char* kDefaultRecordName = "Default TANDReL";
inline constexpr const char* kAddLimitText =
    "TANDReL device count has exceeded. Cannot add any more TANDReLS !";
inline constexpr const char* kDeleteLastText = "Cannot delete the last added TANDReL !";

// interfaceUseMask bits.
inline constexpr int kUsesParallelPort = 1;
inline constexpr int kUses1394 = 2;
inline constexpr int kUsesNetwork = 4;

// Whether a name's .config file is in the configuration directory, listed or not.
bool ConfigFileExists(const QByteArray& name);

// Whether the record was made from the listed file `listedFile` by cutting the file's name to
// the 127 bytes a record name holds: such a record reads and writes another file than its own.
bool NameCutFromFile(const CTandrelDevice& record, std::string_view listedFile);

// Where a record's .config file stands against what its record was read from.
struct FileCheck {
  bool asRead = false;       // the file holds what the record was read from, is still missing, or
                             // is nothing the reader could take
  bool gone = false;         // the file was there when read and is not now
  bool changedHere = false;  // the record differs from what was read (a new record always does)
  bool noneOfOurs = false;   // there was no file when the record was read or added, and this
                             // table has written none since: a file there now is another program's
};

class RecordTable {
 public:
  RecordTable(CTandrelDevice* (&records)[kMaxConfigs], bool (&readable)[kMaxConfigs], int& count)
      : records_(records), readable_(readable), count_(count) {}
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;

  // The enumerated records are in place (`found` of them, -1 or 0 for none): without any, one
  // "Default TANDReL" record in slot 0. The record shown first: slot 0's.
  CTandrelDevice* Loaded(int found);

  // Add: the refusal text when the table is full, none when a record may be added.
  std::optional<QString> AddRefusal() const;
  // A name the user typed that can stand as a .config file's name, comes back as the same record
  // name (no '.', which ends a file's name for the list), has no blank at either end and names
  // no record yet.
  bool NameUsable(const QByteArray& name) const;
  // The slot a new record must land in: the next free one after the last record.
  int NextSlot() const { return count_; }
  // Takes `record` made for NextSlot(): it becomes readable (its file is written on Apply). False,
  // and nothing taken, when its id is not that slot (it would land in a foreign slot).
  bool Place(CTandrelDevice* record);

  // Delete: the refusal text for the last record, none when the current one may be deleted.
  std::optional<QString> DeleteRefusal() const;
  // Takes the record of `slot` out: the later records move down one slot each with their ids,
  // the last slot is emptied. The removed record (null for an empty or foreign slot).
  std::unique_ptr<CTandrelDevice> Remove(int slot);

  // `fresh` in place of the record of `record`'s slot (Defaults and Add); the one now there.
  CTandrelDevice* Replace(const CTandrelDevice& record, std::unique_ptr<CTandrelDevice> fresh);

  // Reads the record of `slot` from its .config file and keeps what the file held then; false
  // when it cannot be read (see CTandrelDevice::ReadConfig): the slot is not readable.
  bool Read(int slot);
  // What Apply must know of the file of `slot` before it writes the record over it.
  FileCheck CheckFile(int slot) const;
  // Writes the record of `slot`; what it wrote is then the file as read.
  bool Write(int slot);

  // A record of this table whose file was read (or is new): only those are listed, edited,
  // gathered into and written back.
  bool Readable(const CTandrelDevice* record) const;
  // Whether slot `slot` is listed in the device list: read, and not the null device unless null
  // devices are allowed.
  bool Listed(int slot, bool nullDevicesAllowed) const;
  // The first record whose name has the bytes `name`, null when none.
  CTandrelDevice* Named(const QByteArray& name) const;
  // The first slot before `slot` whose record has the name of `slot`'s record; -1 when none. Two
  // such records would read and write one .config file, so the later one is left out.
  int EarlierSlotOfName(int slot) const;
  // The first readable record whose name has the bytes `name`, null when none.
  CTandrelDevice* ReadableNamed(const QByteArray& name) const;
  // The pairing's key into every record of host `host` (the configurations of one device).
  void ShareKey(const QString& host, const uint8_t (&key)[16]);
  // The records Apply writes: readable ones with a name.
  bool Writable(int slot) const;
  // Over the slots: kUsesParallelPort, kUses1394, kUsesNetwork.
  int InterfaceUseMask() const;
  // Deletes every record.
  void Clear();

 private:
  // A slot's file as its record was read from it, and that record's text as the writer makes it.
  struct FileAsRead {
    bool known = false;                 // false: the file kept changing while it was read
    std::optional<std::string> text;    // nullopt: there was no file
    std::optional<std::string> record;  // nullopt: a new record, never read
  };

  CTandrelDevice* (&records_)[kMaxConfigs];
  bool (&readable_)[kMaxConfigs];
  int& count_;
  std::array<FileAsRead, kMaxConfigs> asRead_{};
};

}  // namespace configutil
