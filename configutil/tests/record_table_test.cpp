// The dialog's record table without a window: the default record of an empty directory, the
// limits of Add and Delete, the names Add takes, the slot a new record lands in, the shift
// after a delete, and the questions the dialog asks of the table.
#include "src/record_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui/display_name.h"
#include "gui_test/application.h"
#include "gui_test/qt_values.h"
#include "testing/config_root.h"

namespace {

namespace fs = std::filesystem;
using configutil::RecordTable;

// The dialog's three members and the table over them; the records are released at the end.
struct Slots {
  CTandrelDevice* records[kMaxConfigs] = {};
  bool readable[kMaxConfigs] = {};
  int count = 0;
  // The table works on these very variables, so a test can set up or read a slot directly. Members
  // are initialized in declaration order, so the table stays below the three it is built from.
  RecordTable table{records, readable, count};

  // The slots are raw pointers, so the records are released here, also when a failed ASSERT leaves
  // the test early. After a test that has already called Clear, this second call meets only null
  // slots.
  ~Slots() { table.Clear(); }

  // Records named "R0", "R1", ... in slots 0..n-1, as the enumeration leaves them.
  void Fill(int n) {
    for (int slot = 0; slot < n; ++slot) {
      records[slot] = new CTandrelDevice();
      std::snprintf(records[slot]->name, sizeof records[slot]->name, "R%d", slot);
      // A record's id is the index of its slot. Place, Remove, Replace and Readable are all tested
      // against this rule.
      records[slot]->id = slot;
      readable[slot] = true;
    }
    count = n;
  }
  // An empty slot gives a text instead of a null dereference, so a failed comparison still prints
  // something readable.
  std::string Name(int slot) const { return records[slot] != nullptr ? records[slot]->name : "(empty)"; }
};

// The name is copied without a length check, so it must fit the record's array with its
// terminator. The caller owns the record until Place accepts it.
CTandrelDevice* NewRecord(const char* name, int id) {
  auto* record = new CTandrelDevice();
  std::strcpy(record->name, name);
  record->id = id;
  return record;
}

TEST(RecordTable, AnEmptyDirectoryGivesOneDefaultRecordInSlotZero) {
  // Nothing found (0) and a negative result (-1) end the same way: Loaded makes the default record
  // itself and raises the count to 1.
  for (const int found : {0, -1}) {
    Slots t;
    CTandrelDevice* first = t.table.Loaded(found);
    ASSERT_NE(first, nullptr) << found;
    EXPECT_EQ(first, t.records[0]);
    EXPECT_STREQ(first->name, "Default TANDReL");
    EXPECT_EQ(first->id, 0);
    EXPECT_EQ(t.count, 1);
    EXPECT_EQ(t.records[1], nullptr);
  }
}

TEST(RecordTable, EnumeratedRecordsAreCountedAndTheFirstIsShown) {
  Slots t;
  t.Fill(3);
  CTandrelDevice* slot0 = t.records[0];
  // The count is zeroed so that the 3 expected below can come only from Loaded. The records
  // already in the slots are kept, and the one in slot 0 is returned.
  t.count = 0;
  EXPECT_EQ(t.table.Loaded(3), slot0);
  EXPECT_EQ(t.count, 3);
}

TEST(RecordTable, AddIsRefusedOnlyWithTwentyRecords) {
  Slots t;
  // One slot is left free: Add is still allowed, and the next slot is the last index. The record
  // placed there must carry that index as its id, and only then does the refusal text appear.
  t.Fill(kMaxConfigs - 1);
  EXPECT_FALSE(t.table.AddRefusal().has_value());
  EXPECT_EQ(t.table.NextSlot(), kMaxConfigs - 1);
  ASSERT_TRUE(t.table.Place(NewRecord("Last", kMaxConfigs - 1)));
  EXPECT_EQ(t.table.AddRefusal(), "TANDReL device count has exceeded. Cannot add any more TANDReLS !");
}

TEST(RecordTable, AddTakesOnlyNamesThatStandAsTheirOwnConfigFile) {
  Slots t;
  t.Fill(1);
  // The existing record is renamed so that "left" and "Left" can be told apart: the first is free,
  // the second is taken.
  std::strcpy(t.records[0]->name, "Left");
  struct Case {
    QByteArray name;
    bool usable;
  };
  // The length limit is in bytes: 127 pass and 128 do not. The literals with \x1f and \x7f are
  // split because a hex escape takes in every hex digit that follows, so an adjoining b would
  // become part of the number.
  const Case cases[] = {
      {"Right Arm", true},
      {"left", true},  // names are case-sensitive
      {QByteArray(127, 'a'), true},
      {"", false},
      {QByteArray(128, 'a'), false},
      {"Left", false},  // an existing record's name
      {"a\\b", false},
      {"a/b", false},
      {"a:b", false},
      {"a*b", false},
      {"a?b", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"a.b", false},  // the list ends a file's name at its first '.'
      // Blanks at either end: the test application trims the name before it looks for it.
      {" Right", false},
      {"Right ", false},
      {"\xc2\xa0Right", false},      // a no-break space
      {"Right\xe2\x80\x83", false},  // an em space
      {"a\x1f"
       "b",
       false},
      {"a\x7f"
       "b",
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(t.table.NameUsable(c.name), c.usable) << c.name.toStdString();
}

TEST(RecordTable, ANewRecordLandsInTheNextSlotOrNowhere) {
  Slots t;
  t.Fill(2);
  // Set to false beforehand so that the true expected after Place is known to come from Place.
  t.readable[2] = false;
  CTandrelDevice* added = NewRecord("New", 2);
  ASSERT_TRUE(t.table.Place(added));
  EXPECT_EQ(t.records[2], added);
  EXPECT_TRUE(t.readable[2]) << "a new record is written on Apply";
  EXPECT_EQ(t.count, 3);

  // A record made for another slot (the list's count and the table's no longer agree).
  for (const int id : {2, 4, -1, kMaxConfigs}) {
    // With three records the next slot is 3. Id 2 is already taken, 4 would leave a gap, and -1
    // and kMaxConfigs lie outside the array, so each is refused and the table stays as it was.
    CTandrelDevice* foreign = NewRecord("Foreign", id);
    EXPECT_FALSE(t.table.Place(foreign)) << id;
    // A refused record still belongs to the caller. An accepted one is released by the table's
    // Clear, so deleting that here would free it twice.
    delete foreign;
    EXPECT_EQ(t.count, 3) << id;
    EXPECT_EQ(t.records[3], nullptr) << id;
    EXPECT_EQ(t.records[2], added) << id;
  }
  EXPECT_FALSE(t.table.Place(nullptr));
}

TEST(RecordTable, TheLastRecordCannotBeDeleted) {
  Slots t;
  t.Fill(1);
  // The refusal depends on how many records there are: one gives the text, two give no refusal.
  EXPECT_EQ(t.table.DeleteRefusal(), "Cannot delete the last added TANDReL !");
  t.Fill(2);
  EXPECT_FALSE(t.table.DeleteRefusal().has_value());
}

TEST(RecordTable, DeletingMovesTheLaterRecordsDownWithTheirIds) {
  Slots t;
  t.Fill(3);
  t.readable[2] = false;  // its file could not be read: it stays unwritten in its new slot
  CTandrelDevice* third = t.records[2];
  // Remove hands the record over to the caller. Here R1 comes out, R2 moves from slot 1 + 1 to
  // slot 1, its id goes from 2 to 1, its false readable flag moves with it, and slot 2 ends up
  // null and false.
  const std::unique_ptr<CTandrelDevice> removed = t.table.Remove(1);
  ASSERT_NE(removed, nullptr);
  EXPECT_STREQ(removed->name, "R1");
  EXPECT_EQ(t.count, 2);
  EXPECT_EQ(t.Name(0), "R0");
  EXPECT_EQ(t.records[0]->id, 0);
  // Comparing pointers shows that the same object moved down. Pointers held elsewhere to a later
  // record stay good after a delete, but its id does not.
  EXPECT_EQ(t.records[1], third);
  EXPECT_EQ(t.records[1]->id, 1);
  EXPECT_FALSE(t.readable[1]);
  EXPECT_TRUE(t.readable[0]);
  EXPECT_EQ(t.records[2], nullptr);
  EXPECT_FALSE(t.readable[2]);
}

TEST(RecordTable, DeletingTheRecordOfTheLastSlotEmptiesIt) {
  Slots t;
  t.Fill(kMaxConfigs);
  // The last index has no slot after it to move down, so the shift must stop before the end of the
  // array and still empty this slot.
  const std::unique_ptr<CTandrelDevice> removed = t.table.Remove(kMaxConfigs - 1);
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(t.records[kMaxConfigs - 1], nullptr);
  EXPECT_FALSE(t.readable[kMaxConfigs - 1]);
  EXPECT_EQ(t.count, kMaxConfigs - 1);
  EXPECT_FALSE(t.table.AddRefusal().has_value());
}

TEST(RecordTable, NothingIsRemovedFromAnEmptyOrForeignSlot) {
  Slots t;
  t.Fill(2);
  // Slot 2 is within the array but empty, while -1 and kMaxConfigs are outside it. Each gives null
  // and leaves the count and the records alone.
  for (const int slot : {2, -1, kMaxConfigs}) {
    EXPECT_EQ(t.table.Remove(slot), nullptr) << slot;
    EXPECT_EQ(t.count, 2) << slot;
    EXPECT_EQ(t.Name(1), "R1") << slot;
  }
}

TEST(RecordTable, AFreshRecordTakesTheSlotOfTheOneItReplaces) {
  Slots t;
  t.Fill(3);
  auto fresh = std::make_unique<CTandrelDevice>();
  std::strcpy(fresh->name, "Fresh");
  // An id that fits no slot used here, so that the 1 expected below must have been set by Replace
  // from the record being replaced.
  fresh->id = 7;
  // The address is taken before the move, because the unique_ptr is null afterwards.
  CTandrelDevice* expected = fresh.get();
  EXPECT_EQ(t.table.Replace(*t.records[1], std::move(fresh)), expected);
  EXPECT_EQ(t.records[1], expected);
  EXPECT_EQ(expected->id, 1);
  EXPECT_EQ(t.count, 3);
  EXPECT_TRUE(t.table.Readable(expected));
}

TEST(RecordTable, OnlyTheTablesOwnReadRecordsAreReadable) {
  Slots t;
  t.Fill(3);
  t.readable[2] = false;
  // The copy has the same id and name as the record in slot 0, so only a comparison of addresses
  // can tell them apart.
  CTandrelDevice copy = *t.records[0];
  CTandrelDevice outOfRange = *t.records[0];
  // An id one past the end must be turned down before it is used as an index into the slots.
  outOfRange.id = kMaxConfigs;
  EXPECT_TRUE(t.table.Readable(t.records[0]));
  EXPECT_FALSE(t.table.Readable(t.records[2]));
  EXPECT_FALSE(t.table.Readable(&copy)) << "a record of the same slot that is not the table's";
  EXPECT_FALSE(t.table.Readable(&outOfRange));
  EXPECT_FALSE(t.table.Readable(nullptr));
}

TEST(RecordTable, TheDeviceListHoldsReadRecordsAndNullDevicesOnlyWhenAllowed) {
  Slots t;
  t.Fill(3);
  // Slot 1 becomes the null device, which is listed only when allowed. Slot 2 is unread and stays
  // off the list even then, as do the empty slot 3 and the index -1.
  t.records[1]->ModelType = kModelNull;
  t.readable[2] = false;
  struct Case {
    int slot;
    bool allowed;
    bool listed;
  };
  for (const Case& c : {Case{0, false, true}, Case{1, false, false}, Case{1, true, true},
                        Case{2, true, false}, Case{3, true, false}, Case{-1, true, false}})
    EXPECT_EQ(t.table.Listed(c.slot, c.allowed), c.listed) << c.slot << " " << c.allowed;
}

TEST(RecordTable, NamesFindTheFirstRecordOfThatExactName) {
  Slots t;
  t.Fill(3);
  std::strcpy(t.records[1]->name, "Same");
  std::strcpy(t.records[2]->name, "Same");
  EXPECT_EQ(t.table.Named("Same"), t.records[1]);
  EXPECT_EQ(t.table.Named("same"), nullptr);
  EXPECT_EQ(t.table.Named("R9"), nullptr);
  // Named takes no notice of the readable flag and still gives slot 1. ReadableNamed passes over
  // that record and gives the next one of the same name, in slot 2.
  t.readable[1] = false;
  EXPECT_EQ(t.table.Named("Same"), t.records[1]);
  EXPECT_EQ(t.table.ReadableNamed("Same"), t.records[2]);
}

TEST(RecordTable, APairingKeyGoesToEveryRecordOfThatHost) {
  Slots t;
  t.Fill(3);
  const uint8_t oldKey[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  // The last byte differs from the old key's, so a copy that stops short of 16 bytes fails the
  // comparison.
  const uint8_t newKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (int slot = 0; slot < 3; ++slot) std::memcpy(t.records[slot]->SafetyKey, oldKey, 16);
  std::strcpy(t.records[0]->HostName, "ET1.local");
  std::strcpy(t.records[1]->HostName, "ET2.local");
  std::strcpy(t.records[2]->HostName, "ET1.local");
  t.table.ShareKey("ET1.local", newKey);
  EXPECT_EQ(std::memcmp(t.records[0]->SafetyKey, newKey, 16), 0);
  EXPECT_EQ(std::memcmp(t.records[1]->SafetyKey, oldKey, 16), 0) << "another host keeps its key";
  EXPECT_EQ(std::memcmp(t.records[2]->SafetyKey, newKey, 16), 0);
}

TEST(RecordTable, ApplyWritesReadRecordsWithAName) {
  Slots t;
  t.Fill(3);
  t.readable[1] = false;
  // A record's file is named after it, as R0.config is for R0, so a record with an empty name has
  // no file to go to.
  t.records[2]->name[0] = '\0';
  EXPECT_TRUE(t.table.Writable(0));
  EXPECT_FALSE(t.table.Writable(1)) << "an unread file is not written over";
  EXPECT_FALSE(t.table.Writable(2));
  EXPECT_FALSE(t.table.Writable(3));
}

// Before Apply writes a record: does its file still hold what the record was read from, and did
// this dialog change the record? After the write, what it wrote is the file as read.
TEST(RecordTable, AFileIsJudgedAgainstWhatItsRecordWasReadFrom) {
  testsupport::ConfigRoot root("record-files");
  const fs::path file = root.configDir() / "R0.config";
  // The first three flags say what happens between reading and checking, the last three what
  // CheckFile must then report. Removal also makes asRead false, so it is gone that tells a
  // removed file from a changed one.
  struct Case {
    const char* what;
    bool theySave, theyRemove, weChange;
    bool asRead, gone, changedHere;
  };
  const Case cases[] = {
      {"untouched", false, false, false, true, false, false},
      {"changed here only", false, false, true, true, false, true},
      {"saved by another program", true, false, false, false, false, false},
      {"removed by another program", false, true, false, false, true, false},
      {"saved there and changed here", true, false, true, false, false, true},
      {"removed there and changed here", false, true, true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This record plays the other program. It has the name Fill gives to slot 0, so both sides use
    // the same file.
    CTandrelDevice stored;
    std::strcpy(stored.name, "R0");
    ASSERT_TRUE(stored.WriteConfig());
    Slots t;
    t.Fill(1);
    // Reading sets the state that CheckFile compares with later, so it has to come before the
    // changes below.
    ASSERT_TRUE(t.table.Read(0));
    if (c.theySave) {
      stored.Channel = 2;
      ASSERT_TRUE(stored.WriteConfig());
    }
    if (c.theyRemove) fs::remove(file);
    // changedHere compares the record with what was read, not with the file as it is now. A save
    // by the other program alone therefore leaves it false.
    if (c.weChange) t.records[0]->HighForce = 1;
    const configutil::FileCheck check = t.table.CheckFile(0);
    EXPECT_EQ(check.asRead, c.asRead);
    EXPECT_EQ(check.gone, c.gone);
    EXPECT_EQ(check.changedHere, c.changedHere);
    EXPECT_FALSE(check.noneOfOurs) << "its file was read";
    // Write does not refuse a file that was changed or removed meanwhile. A caller that cares has
    // to look at CheckFile first.
    ASSERT_TRUE(t.table.Write(0));
    const configutil::FileCheck written = t.table.CheckFile(0);
    EXPECT_TRUE(written.asRead && !written.changedHere && !written.noneOfOurs);
  }

  // A new record has no file yet: one that turns up is another program's.
  Slots t;
  t.Fill(1);
  ASSERT_TRUE(t.table.Place(NewRecord("New", 1)));
  // With no file read and none on disk, the missing file counts as being as expected, so asRead is
  // true. The record itself counts as changed, since nothing of it is stored yet.
  const configutil::FileCheck fresh = t.table.CheckFile(1);
  EXPECT_TRUE(fresh.asRead && fresh.changedHere && fresh.noneOfOurs);
  CTandrelDevice theirs;
  std::strcpy(theirs.name, "New");
  ASSERT_TRUE(theirs.WriteConfig());
  EXPECT_FALSE(t.table.CheckFile(1).asRead);
  EXPECT_TRUE(t.table.CheckFile(1).noneOfOurs);
  // Once written here, the file is this table's.
  ASSERT_TRUE(t.table.Write(1));
  EXPECT_FALSE(t.table.CheckFile(1).noneOfOurs);
  EXPECT_TRUE(configutil::ConfigFileExists("New"));
  EXPECT_FALSE(configutil::ConfigFileExists("Old"));
}

TEST(RecordTable, TheInterfaceMaskHasABitPerInterfaceInUse) {
  struct Case {
    std::vector<int> cards;
    int mask;
  };
  // Each interface in use sets its bit once: EPP with LAN gives 1 | 4 = 5, while two IEEE 1394
  // records still give 2. Single and double EPP share bit 1, and the null card adds nothing.
  const Case cases[] = {
      {{kCardEPP}, 1},
      {{kCardDoubleEPP}, 1},
      {{kCard1394}, 2},
      {{kCardLAN}, 4},
      {{kCardNull}, 0},
      {{}, 0},
      {{kCardEPP, kCardLAN}, 5},
      {{kCard1394, kCard1394}, 2},
      {{kCardDoubleEPP, kCard1394, kCardLAN}, 7},
  };
  for (const Case& c : cases) {
    Slots t;
    t.Fill(int(c.cards.size()));
    for (size_t i = 0; i < c.cards.size(); ++i) t.records[i]->CardType = c.cards[i];
    EXPECT_EQ(t.table.InterfaceUseMask(), c.mask) << c.cards.size();
  }
}

TEST(RecordTable, ClearingReleasesEverySlot) {
  Slots t;
  t.Fill(4);
  t.table.Clear();
  for (CTandrelDevice* record : t.records) EXPECT_EQ(record, nullptr);
  EXPECT_EQ(t.count, 0);
}

// Names are bytes: UTF-8 shows as its letters, and every byte of no well-formed UTF-8 letter as
// the Latin-1 letter of its value, so that names differing in such a byte show differently.
TEST(RecordNames, ShowTheirUtf8LettersAndOtherBytesOneByOne) {
  struct Case {
    std::string bytes;
    QString shown;
  };
  // In the fifth case E6 97 A5 is one complete letter, but the E6 97 after it lacks its third
  // byte, so these two show as separate Latin-1 letters.
  const Case cases[] = {
      {"Left", "Left"},
      {"Arm\xC3\xA4", QString::fromUtf8("Arm\xC3\xA4")},
      {"Arm\xE4", QString("Arm") + QChar(0xE4)},
      {"Arm\xF6", QString("Arm") + QChar(0xF6)},
      {"\xE6\x97\xA5\xE6\x97", QString::fromUtf8("\xE6\x97\xA5") + QChar(0xE6) + QChar(0x97)},
      {"\xC0\xAF", QString(QChar(0xC0)) + QChar(0xAF)},                    // overlong '/'
      {"\xED\xA0\x80", QString(QChar(0xED)) + QChar(0xA0) + QChar(0x80)},  // a surrogate
      {"\xF0\x9F\x98\x80", QString::fromUtf8("\xF0\x9F\x98\x80")},
      {"\xF4\x90\x80\x80", QString(QChar(0xF4)) + QChar(0x90) + QChar(0x80) + QChar(0x80)},
  };
  for (const Case& c : cases) EXPECT_EQ(tandrel::gui::DisplayName(c.bytes), c.shown) << c.bytes;
}

// A record whose name is the first 127 bytes of a longer file name was cut from that file.
TEST(RecordNames, ANameIsCutFromAFileWhoseNameIsLonger) {
  struct Case {
    std::string record;
    std::string file;
    bool cut;
  };
  // 127 bytes is the longest usable name, so only a record name of that length can have been cut.
  // "Left" with Left.arm.config is therefore no cut, and neither is a long file name that begins
  // differently.
  const std::string a127(127, 'a');
  const Case cases[] = {
      {a127, a127 + ".config", false},
      {a127, a127 + "a.config", true},
      {a127, a127 + "bbb.config", true},
      {"Left", "Left.config", false},
      {"Left", "Left.arm.config", false},
      {"Left", "", false},
      {a127, std::string(130, 'b') + ".config", false},
  };
  for (const Case& c : cases) {
    CTandrelDevice record;
    // The bytes copied next bring no terminator, so the zeros left here end the name.
    std::memset(record.name, 0, sizeof record.name);
    std::memcpy(record.name, c.record.data(), c.record.size());
    EXPECT_EQ(configutil::NameCutFromFile(record, c.file), c.cut) << c.file;
  }
}

}  // namespace
