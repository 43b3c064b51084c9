// The configuration variable table and the "list" read.
#include "src/variable_commands.h"

#include "devaccess/request_exchange.h"

// The order must match the kVariableEntry constants: index 0 is "None", 15 "list" and 16 "User
// Define". With the size fixed at 17, a surplus name fails to compile, but a forgotten one leaves
// a null pointer at the end.
const char* const kConfigVariableNames[kVariableEntryCount] = {"None",
                                                               "enable_i2c",
                                                               "autocal",
                                                               "calibrate",
                                                               "force_link_local",
                                                               "hostname",
                                                               "ipaddr",
                                                               "key",
                                                               "factory_mac_addr",
                                                               "factory_lock",
                                                               "factory_calibrate",
                                                               "factory_curloop",
                                                               "factory_sernum1",
                                                               "factory_sernum2",
                                                               "flash_lock",
                                                               "list",
                                                               "User Define"};

std::optional<std::string> VariableNameForEntry(int entry, const std::string& userName, std::string* error) {
  error->clear();
  // Checked before the table is indexed. Entry 0, a negative one, or 17 and above gives nullopt
  // with `error` still empty, which is how a caller tells "nothing to ask for" from a name that is
  // too long.
  if (entry <= kVariableEntryNone || entry >= kVariableEntryCount) return std::nullopt;
  if (entry != kVariableEntryUserDefine) return std::string(kConfigVariableNames[entry]);
  if (userName.size() > kLongestVariableName) {
    *error = "Error: Input variable name has too many chars. Max = 31";
    return std::nullopt;
  }
  return userName;
}

std::string ListDeviceVariables(const VariableExchange& exchange) {
  std::string text = "\nConfig List start ***************\n";
  // The positions themselves are sent as names: "0", "1" and so on up to "99". The bound ends the
  // read even when the device keeps answering.
  for (int i = 0; i < kLongestVariableList; ++i) {
    const std::string name = std::to_string(i);
    char value[kConfigVariableTextCapacity] = {};
    int32_t length = 0;
    if (exchange(name.c_str(), int32_t(name.size()), nullptr, 0, value, &length, kVariableRead) != 0 ||
        length == 0)
      break;
    // Appends by the reported length, so the text does not depend on a terminating NUL.
    text.append(value, size_t(length));
    text += '\n';
  }
  text += "Config List end ***************\n";
  return text;
}

bool IsSecretVariable(const std::string& name) { return name == "key"; }
