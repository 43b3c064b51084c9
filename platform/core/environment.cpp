/*
 * Reads the process environment, one variable at a time or as the whole list of entries. Text is
 * handed out as copies, so later changes to the environment do not reach it, and a null name
 * counts as unset.
 */
#include "platform/environment.h"

#include <climits>
#include <cstdlib>

extern char** environ;

namespace platform {

std::optional<std::string> GetEnvironment(const char* name) {
  if (name == nullptr) return std::nullopt;
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool IsEnvironmentSet(const char* name) { return name != nullptr && std::getenv(name) != nullptr; }

int GetEnvironmentInt(const char* name, int fallback) {
  if (name == nullptr) return fallback;
  const char* value = std::getenv(name);
  // Only an unset variable gives the fallback: an empty or non-numeric value reads as 0, and
  // "12ab" as 12.
  if (value == nullptr) return fallback;
  // atoi's reading, without its undefined behaviour on overflow: saturate at int's limits.
  const long parsed = std::strtol(value, nullptr, 10);
  if (parsed > INT_MAX) return INT_MAX;
  if (parsed < INT_MIN) return INT_MIN;
  return static_cast<int>(parsed);
}

std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace platform
