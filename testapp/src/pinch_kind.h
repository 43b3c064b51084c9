#pragma once
// The pinch attachments of a six-axis arm, numbered as tandrel_which_pinch and the record's
// Extra6DOFOption number them.
#include "devaccess/tandrel_device.h"

namespace testapp {

enum class PinchKind : int {
  kNone = kAttachmentNone,
  kThumbpad = kAttachmentThumb,
  kScissor = kAttachmentScissors
};

// Any other code names no attachment.
inline PinchKind PinchKindOf(int code) {
  return code == static_cast<int>(PinchKind::kThumbpad)  ? PinchKind::kThumbpad
         : code == static_cast<int>(PinchKind::kScissor) ? PinchKind::kScissor
                                                         : PinchKind::kNone;
}

}  // namespace testapp
