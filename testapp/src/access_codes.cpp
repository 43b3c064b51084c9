#include "src/access_codes.h"

#include "platform/profile_file.h"

namespace testapp {

AccessCodes LoadAccessCodes(const std::string& path) {
  const auto file = platform::ProfileFile::Load(path);
  if (!file) return {};
  return {file->GetString("Access", "Manufacturing code", ""),
          file->GetString("Access", "Encoder check code", ""),
          file->GetString("Access", "Advanced password", "")};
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
  choice.flags = current;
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
  return codes.advanced.empty() || text != codes.advanced;
}

}  // namespace testapp
