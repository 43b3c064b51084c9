#pragma once
// The trace item dialog: 16 check boxes (items 1..13 count), OK and Cancel. A new one is built
// for every use, all boxes unchecked.
#include <QDialog>
#include <cstdint>
#include <memory>

namespace Ui {
class TraceItemDialog;
}

class TraceItemDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TraceItemDialog(QWidget* parent = nullptr);
  ~TraceItemDialog() override;

  Ui::TraceItemDialog& form() { return *ui_; }
  // The mask of the boxes that are not unchecked, in decode (0) or device (1) order.
  uint32_t mask(int order) const;

 private:
  std::unique_ptr<Ui::TraceItemDialog> ui_;
};
