#pragma once
// The configuration variables of the window: the table of names its box offers, the names Get
// and Set use, the "list" read, and the limits of the input lines.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devaccess/request_packets.h"

inline constexpr int kVariableEntryNone = 0;
inline constexpr int kVariableEntryList = 15;
inline constexpr int kVariableEntryUserDefine = 16;
inline constexpr int kVariableEntryCount = 17;
inline constexpr size_t kLongestVariableName = 31;
inline constexpr size_t kLongestVariableValue = 31;
inline constexpr size_t kLongestCommandText = kCommandTextCapacity - 1;  // the record's text and its NUL
inline constexpr int kLongestVariableList = 100;

extern const char* const kConfigVariableNames[kVariableEntryCount];

// The window's variable exchange (exchangeVariablePacket).
using VariableExchange =
    std::function<int32_t(const char* name, int32_t nameLength, const char* value, int32_t valueLength,
                          char (&output)[kConfigVariableTextCapacity], int32_t* outputLength, int32_t mode)>;

// The name of box entry `entry` (`userName` for "User Define"); nullopt for "None", or with the
// name-length line in `error` for a user name above 31 characters.
std::optional<std::string> VariableNameForEntry(int entry, const std::string& userName, std::string* error);

// The "list" read: the names 0, 1, ... up to the first failure or empty value, as one status
// line between its start and end markers.
std::string ListDeviceVariables(const VariableExchange& exchange);

// A variable whose value the window never shows (the pairing key).
bool IsSecretVariable(const std::string& name);
