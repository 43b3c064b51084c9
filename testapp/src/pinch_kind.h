#pragma once
// The pinch attachments of a six-axis arm, numbered as tandrel_which_pinch and the record's
// Extra6DOFOption number them.
namespace testapp {

enum class PinchKind : int { kNone = 0, kThumbpad = 1, kScissor = 2 };

// Any other code names no attachment.
inline PinchKind PinchKindOf(int code) {
  return code == static_cast<int>(PinchKind::kThumbpad)  ? PinchKind::kThumbpad
         : code == static_cast<int>(PinchKind::kScissor) ? PinchKind::kScissor
                                                         : PinchKind::kNone;
}

}  // namespace testapp
