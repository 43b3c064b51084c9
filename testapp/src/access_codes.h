#pragma once
// The Mode page's access codes and the mode they open. The codes are settings of the program
// (a file installed beside it); without the file only user mode exists.
#include <string>
#include <string_view>
#include <vector>

namespace testapp {

inline constexpr const char* kAccessCodesFile = "qtTandrelTest.ini";

struct AccessCodes {
  std::string manufacturing;  // manufacturing mode
  std::string encoderCheck;   // manufacturing mode with the encoder test
  std::string advanced;       // manufacturing and advanced mode
};

// The [Access] section of `path`; empty codes (which open nothing) when the file is missing or
// is no regular file of at most 64 KiB (a FIFO there is never waited on).
AccessCodes LoadAccessCodes(const std::string& path);

struct ModeFlags {
  bool manufacturing = false;
  bool encoderCheck = false;
  bool advanced = false;
  bool operator==(const ModeFlags&) const = default;
};

struct ModeChoice {
  ModeFlags flags;
  bool nextEnabled = false;
  bool clearStatus = false;               // the status box is emptied before the messages
  bool setManufacturingVariable = false;  // KVX_MANUFACTURING=1 is to be set
  std::vector<std::string> messages;      // lines for the status box, in order
};

// The mode chosen on the Mode page: `advancedRadio` is the "Advanced" radio button, `text` the
// password field's text after any code insertion. A code compares exactly; an empty code never
// matches.
ModeChoice ChooseMode(const AccessCodes& codes, bool advancedRadio, std::string_view text, ModeFlags current);

// Whether the manufacturing code is to be inserted into the field at its cursor: the
// KVX_MANUFACTURING variable holds a value and the field does not hold the advanced password.
bool ShouldInsertManufacturingCode(const AccessCodes& codes, std::string_view text, bool variableSetNonEmpty);

}  // namespace testapp
