// The Advance page: the twenty model parameters of the current record, behind a password.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

#include "devaccess/tandrel_device.h"

namespace configutil {

struct AdvanceField {
  const char* objectName;  // the page's line edit
  int failureBit;
  const char* failureText;
  double& (*field)(CTandrelDevice&);
};

inline constexpr int kAdvanceFieldCount = 20;
extern const std::array<AdvanceField, kAdvanceFieldCount> kAdvanceFields;

// The fields' texts ("%.6f") for a record, in kAdvanceFields order.
std::array<QString, kAdvanceFieldCount> ShowAdvanceFields(const CTandrelDevice& record);

// Reads the texts into the record: a finite decimal is stored; any other text keeps the field's
// value, adds its status line to `messages` and sets its failure bit. Returns the failure bits.
int ReadAdvanceFields(const std::array<QString, kAdvanceFieldCount>& texts, CTandrelDevice& record,
                      QStringList* messages);

// The page's password: the answer of the "Advanced Mode" prompt against the accepted texts.
class AdvancePassword {
 public:
  explicit AdvancePassword(QStringList accepted) : accepted_(std::move(accepted)) {}

  // The prompt is pre-filled with the last accepted password.
  const QString& remembered() const { return remembered_; }
  bool unlocked() const { return !remembered_.isEmpty(); }

  // A confirmed, non-empty answer equal (with letter case) to an accepted text opens the page
  // and is remembered; anything else forgets the remembered one. True when the page opens.
  bool answer(const std::optional<QString>& text);

  static constexpr const char* kTitle = "Advanced Mode";
  static constexpr const char* kLabel = "Password:";

 private:
  QStringList accepted_;
  QString remembered_;
};

}  // namespace configutil
