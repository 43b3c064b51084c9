#pragma once
// The process environment.
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The value of a variable, nullopt when it is not set (an empty value is set).
std::optional<std::string> GetEnvironment(const char* name);
bool IsEnvironmentSet(const char* name);
// The variable as a C-library integer (atoi rules); `fallback` when unset.
int GetEnvironmentInt(const char* name, int fallback = 0);
// Every entry of the environment ("NAME=value") in the environment's order, as its bytes.
std::vector<std::string> EnvironmentEntries();

}  // namespace platform
