// The trace item dialog.
#include "window/trace_item_dialog.h"

#include "gui/text_fit.h"
#include "src/trace_buffer.h"
#include "ui_trace_item_dialog.h"

TraceItemDialog::TraceItemDialog(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TraceItemDialog>()) {
  ui_->setupUi(this);
  tandrel::gui::FitTextsToFont(this);
}

// Defaulted here because unique_ptr's deleter needs the complete Ui::TraceItemDialog, which the
// header only forward-declares.
TraceItemDialog::~TraceItemDialog() = default;

uint32_t TraceItemDialog::mask(int order) const {
  // Index i holds item i + 1, so checkBox_1 fills checked[0] and checkBox_13 checked[12]; a
  // different order here would change the mask.
  const QCheckBox* boxes[kTraceItemCount] = {
      ui_->checkBox_1,  ui_->checkBox_2,  ui_->checkBox_3, ui_->checkBox_4, ui_->checkBox_5,
      ui_->checkBox_6,  ui_->checkBox_7,  ui_->checkBox_8, ui_->checkBox_9, ui_->checkBox_10,
      ui_->checkBox_11, ui_->checkBox_12, ui_->checkBox_13};
  bool checked[kTraceItemCount];
  for (int i = 0; i < kTraceItemCount; ++i) checked[i] = boxes[i]->checkState() != Qt::Unchecked;
  return TraceMaskFromItems(checked, order);
}
