// The Advance page's twenty fields and its password.
#include "gui_test/application.h"
#include "gui_test/qt_values.h"

#include <gtest/gtest.h>

#include <set>

#include "src/advance_page.h"

namespace {

using configutil::kAdvanceFields;

TEST(AdvancePage, FieldsShowTheirRecordFieldsInOrder) {
  CTandrelDevice record;
  record.L1 = 133.35;
  record.L3 = 1615.0;
  record.WorkspaceOffset[1] = -110.0;
  // The texts carry six decimals, rounded: 1/57 is 0.01754386 and shows as 0.017544, and 0.0453854
  // below shows as 0.045385.
  record.Reduction[0] = 1.0 / 57;
  record.Reduction[5] = 0.0453854;
  record.NominalMaxStiffness = 0.77775;
  record.NominalMaxTorqueContinuousForce = 188.0;
  const auto texts = configutil::ShowAdvanceFields(record);
  EXPECT_EQ(texts[0], "133.350000");
  EXPECT_EQ(texts[2], "1615.000000");
  EXPECT_EQ(texts[4], "-110.000000");
  EXPECT_EQ(texts[6], "0.017544");
  EXPECT_EQ(texts[11], "0.045385");
  EXPECT_EQ(texts[12], "0.777750");
  EXPECT_EQ(texts[19], "188.000000");

  // One bit per field, 0x1 .. 0x80000, each field of the record once.
  std::set<double*> fields;
  for (size_t i = 0; i < kAdvanceFields.size(); ++i) {
    EXPECT_EQ(kAdvanceFields[i].failureBit, 1 << i) << kAdvanceFields[i].objectName;
    fields.insert(&kAdvanceFields[i].field(record));
  }
  // The set holds the addresses of the members, so two rows that named the same member would make
  // it smaller than the table.
  EXPECT_EQ(fields.size(), kAdvanceFields.size());
}

TEST(AdvancePage, ReadStoresNumbersAndNamesEachFailedField) {
  CTandrelDevice record;
  // These three members start with values other than 1.25, so a failed field that was written
  // anyway would be seen.
  record.L2 = 7.0;
  record.NominalMaxForce = 3.3;
  record.NominalMaxTorqueForce = 515.0;
  std::array<QString, configutil::kAdvanceFieldCount> texts;
  texts.fill("1.25");
  texts[1] = "seven";
  // An infinite value counts as a failed conversion, just like a word, and must not reach the
  // record.
  texts[14] = "inf";
  texts[18] = "";
  QStringList messages;
  const int bits = configutil::ReadAdvanceFields(texts, record, &messages);
  // The failing rows are 1, 14 and 18, and 1 << 1, 1 << 14 and 1 << 18 are 0x2, 0x4000 and
  // 0x40000.
  EXPECT_EQ(bits, 0x2 | 0x4000 | 0x40000);
  EXPECT_EQ(record.L1, 1.25);
  EXPECT_EQ(record.L2, 7.0);
  EXPECT_EQ(record.NominalMaxForce, 3.3);
  EXPECT_EQ(record.NominalMaxTorqueForce, 515.0);
  // A row between the failing ones is still stored, so a failure does not end the reading.
  EXPECT_EQ(record.Reduction[3], 1.25);
  // The messages follow the order of the table, one for each bit set.
  EXPECT_EQ(messages, QStringList({"Failed to convert Link L2 edit box to valid double number",
                                   "Failed to convert Max Force edit box to valid double number",
                                   "Failed to convert Max Torque Force edit box to valid double number"}));
}

TEST(AdvancePage, PasswordIsRememberedWhenRightAndForgottenWhenWrong) {
  configutil::AdvancePassword password({"KorlinTwiggs", "QRM_WOZ_LIFT"});
  EXPECT_FALSE(password.unlocked());
  EXPECT_TRUE(password.answer(QString("QRM_WOZ_LIFT")));
  EXPECT_EQ(password.remembered(), "QRM_WOZ_LIFT");        // offered again at the next prompt
  EXPECT_FALSE(password.answer(QString("korlintwiggs")));  // letter case counts
  // A wrong answer also wipes the remembered text, so the next prompt no longer offers the earlier
  // right one.
  EXPECT_TRUE(password.remembered().isEmpty());
  EXPECT_TRUE(password.answer(QString("KorlinTwiggs")));
  EXPECT_FALSE(password.answer(std::nullopt));  // a cancelled prompt closes the page too
  EXPECT_FALSE(password.unlocked());

  // With no passwords configured, an answer that was right above is refused.
  configutil::AdvancePassword none({});
  EXPECT_FALSE(none.answer(QString("KorlinTwiggs")));
  EXPECT_FALSE(none.answer(QString()));
  configutil::AdvancePassword emptyEntry({""});
  EXPECT_FALSE(emptyEntry.answer(QString("")));
}

}  // namespace
