/*
 * Ties the page's line edits to the double values of a device record through one table,
 * kAdvanceFields, and checks the page's password. Showing and reading both walk the table by
 * index, so a text's position in the array alone decides which record value it belongs to. Reading
 * gathers failures as a bit mask while good values go straight into the record. The password check
 * shares nothing with the table: it only decides what text is remembered, and a remembered text is
 * what counts as unlocked.
 */
#include "src/advance_page.h"

#include "src/reset_angles.h"

namespace configutil {

// The lambda captures nothing, so it converts to the plain function pointer in AdvanceField. The
// explicit double& return type matters: without it the lambda would return a copy, and the same
// accessor could not be used for storing.
#define TANDREL_FIELD(expr) [](CTandrelDevice& d) -> double& { return expr; }

// Entry i carries bit 1 << i, from 0x1 up to 0x80000 for entry 19, so the failures of one reading
// combine without overlap.
const std::array<AdvanceField, kAdvanceFieldCount> kAdvanceFields = {{
    {"lineE_adv_Link_1", 0x1, "Failed to convert Link L1 edit box to valid double number",
     TANDREL_FIELD(d.L1)},
    {"lineE_adv_Link_2", 0x2, "Failed to convert Link L2 edit box to valid double number",
     TANDREL_FIELD(d.L2)},
    {"lineE_adv_Link_3", 0x4, "Failed to convert Link L3 edit box to valid double number",
     TANDREL_FIELD(d.L3)},
    {"lineE_adv_Offset_1", 0x8, "Failed to convert Workspace OffsetX edit box to valid double number",
     TANDREL_FIELD(d.WorkspaceOffset[0])},
    {"lineE_adv_Offset_2", 0x10, "Failed to convert Workspace OffsetY edit box to valid double number",
     TANDREL_FIELD(d.WorkspaceOffset[1])},
    {"lineE_adv_Offset_3", 0x20, "Failed to convert Workspace OffsetZ edit box to valid double number",
     TANDREL_FIELD(d.WorkspaceOffset[2])},
    {"lineE_adv_Reduct_1", 0x40, "Failed to convert Reduction Ratio 1 edit box to valid double number",
     TANDREL_FIELD(d.Reduction[0])},
    {"lineE_adv_Reduct_2", 0x80, "Failed to convert Reduction Ratio 2 edit box to valid double number",
     TANDREL_FIELD(d.Reduction[1])},
    {"lineE_adv_Reduct_3", 0x100, "Failed to convert Reduction Ratio 3 edit box to valid double number",
     TANDREL_FIELD(d.Reduction[2])},
    {"lineE_adv_Reduct_4", 0x200, "Failed to convert Reduction Ratio 4 edit box to valid double number",
     TANDREL_FIELD(d.Reduction[3])},
    {"lineE_adv_Reduct_5", 0x400, "Failed to convert Reduction Ratio 5 edit box to valid double number",
     TANDREL_FIELD(d.Reduction[4])},
    {"lineE_adv_Reduct_6", 0x800, "Failed to convert Reduction Ratio 6 edit box to valid double number",
     TANDREL_FIELD(d.Reduction[5])},
    {"lineE_adv_Force_1", 0x1000, "Failed to convert Max Stiffness edit box to valid double number",
     TANDREL_FIELD(d.NominalMaxStiffness)},
    {"lineE_adv_Force_2", 0x2000, "Failed to convert Max Damping edit box to valid double number",
     TANDREL_FIELD(d.NominalMaxDamping)},
    {"lineE_adv_Force_3", 0x4000, "Failed to convert Max Force edit box to valid double number",
     TANDREL_FIELD(d.NominalMaxForce)},
    {"lineE_adv_Force_4", 0x8000, "Failed to convert Max Continuous Force edit box to valid double number",
     TANDREL_FIELD(d.NominalMaxContinuousForce)},
    {"lineE_adv_Force_5", 0x10000, "Failed to convert Max Torque Stiffness edit box to valid double number",
     TANDREL_FIELD(d.NominalMaxTorqueStiffness)},
    {"lineE_adv_Force_6", 0x20000, "Failed to convert Max Torque Damping edit box to valid double number",
     TANDREL_FIELD(d.NominalMaxTorqueDamping)},
    {"lineE_adv_Force_7", 0x40000, "Failed to convert Max Torque Force edit box to valid double number",
     TANDREL_FIELD(d.NominalMaxTorqueForce)},
    {"lineE_adv_Force_8", 0x80000,
     "Failed to convert Max Torque Continuous Force edit box to valid double number",
     TANDREL_FIELD(d.NominalMaxTorqueContinuousForce)},
}};

#undef TANDREL_FIELD

std::array<QString, kAdvanceFieldCount> ShowAdvanceFields(const CTandrelDevice& record) {
  std::array<QString, kAdvanceFieldCount> texts;
  // The accessors take a non-const record, so the const one is copied to be read through them.
  CTandrelDevice copy = record;
  // Six decimals are kept: 0.12345678 is shown as 0.123457.
  for (size_t i = 0; i < texts.size(); ++i)
    texts[i] = QString::asprintf("%.6f", kAdvanceFields[i].field(copy));
  return texts;
}

int ReadAdvanceFields(const std::array<QString, kAdvanceFieldCount>& texts, CTandrelDevice& record,
                      QStringList* messages) {
  int failures = 0;
  // A bad text does not undo or stop the others: with only texts 0 and 2 unreadable, the result is
  // 0x1 | 0x4 = 5 and the other eighteen values are stored.
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto value = ParseFiniteDecimal(texts[i]);
    if (!value) {
      if (messages != nullptr) messages->append(kAdvanceFields[i].failureText);
      failures |= kAdvanceFields[i].failureBit;
      continue;
    }
    kAdvanceFields[i].field(record) = *value;
  }
  return failures;
}

bool AdvancePassword::answer(const std::optional<QString>& text) {
  // The empty answer is refused even if the accepted list holds an empty text, because unlocked()
  // takes an empty remembered text to mean locked.
  if (text && !text->isEmpty() && accepted_.contains(*text, Qt::CaseSensitive)) {
    remembered_ = *text;
    return true;
  }
  remembered_.clear();
  return false;
}

}  // namespace configutil
