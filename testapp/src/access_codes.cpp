/*
 * Reads three codes from a settings file and turns a password field's text into mode flags, status
 * messages and leave to go on. LoadAccessCodes supplies the codes the other two functions compare
 * with; neither keeps any state. ShouldInsertManufacturingCode belongs before ChooseMode, which
 * judges the text left after any insertion.
 */
#include "src/access_codes.h"

#include "platform/profile_file.h"
#include "platform/small_file.h"

namespace testapp {

namespace {
// A settings file of a few lines; anything larger is not the program's.
constexpr size_t kLargestSettingsFile = size_t{64} << 10;
}  // namespace

AccessCodes LoadAccessCodes(const std::string& path) {
  // Read without blocking (a FIFO in the file's place would wait for ever) and bounded.
  const platform::SmallFile file = platform::ReadSmallFile(path, kLargestSettingsFile);
  if (!file.text) return {};
  const platform::ProfileFile settings = platform::ProfileFile::Parse(*file.text);
  return {settings.GetString("Access", "Manufacturing code", ""),
          settings.GetString("Access", "Encoder check code", ""),
          settings.GetString("Access", "Advanced password", "")};
}

ModeChoice ChooseMode(const AccessCodes& codes, bool advancedRadio, std::string_view text,
                      ModeFlags current) {
  ModeChoice choice;
  if (!advancedRadio) {
    choice.nextEnabled = true;
    choice.messages = {"Press 'next' to continue in user mode."};
    return choice;  // every flag cleared
  }
  choice.clearStatus = true;
  // Starting from the current flags means a wrong or empty entry changes no mode. The advanced
  // flag also carries over when one of the first two codes matches.
  choice.flags = current;
  // Without a settings file all three codes are empty, and empty text would open manufacturing
  // mode but for the empty test. If two codes are equal, the earlier branch wins.
  const auto matches = [&](const std::string& code) { return !code.empty() && text == code; };
  if (matches(codes.manufacturing)) {
    choice.nextEnabled = true;
    choice.messages = {"Password correct..click next to continue..", "Manufacturing mode initialized"};
    choice.setManufacturingVariable = true;
    choice.flags.manufacturing = true;
    choice.flags.encoderCheck = false;
  } else if (matches(codes.encoderCheck)) {
    choice.nextEnabled = true;
    choice.messages = {"Password correct..click next to continue..",
                       "Manufacturing & Encoder test mode initialized"};
    choice.flags.manufacturing = true;
    choice.flags.encoderCheck = true;
  } else if (matches(codes.advanced)) {
    choice.nextEnabled = true;
    choice.messages = {"Password correct..click next to continue..", "Caution: This is God Mode!"};
    choice.flags.manufacturing = true;
    choice.flags.advanced = true;
    choice.flags.encoderCheck = false;
  } else {
    choice.messages = {text.empty() ? "Please enter password and press return to continue.."
                                    : "Password incorrect..try again."};
  }
  return choice;
}

bool ShouldInsertManufacturingCode(const AccessCodes& codes, std::string_view text,
                                   bool variableSetNonEmpty) {
  if (!variableSetNonEmpty || codes.manufacturing.empty()) return false;
  // With no advanced code, any text allows the insertion. Comparing alone would refuse an empty
  // field, because it equals the empty code.
  return codes.advanced.empty() || text != codes.advanced;
}

}  // namespace testapp
