// Status lines.
#include "src/status_log.h"

#include <cstdio>

// Builds the numbered text that Log passes on. Log counts a line even when no sink is set, and the
// first is number 1.
std::string StatusLog::Format(int32_t number, const platform::SystemTime& t, const std::string& message) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%d - %d,%d,%d.%03d: ", number, t.hour, t.minute, t.second,
                t.milliseconds);
  return prefix + message;
}

void StatusLog::Log(const std::string& message) {
  ++count_;
  if (sink_) sink_(Format(count_, now_(), message));
}
