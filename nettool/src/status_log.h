#pragma once
// The numbered, time-stamped lines of the status box: "N - h,m,s.mmm: message".
#include <cstdint>
#include <functional>
#include <string>

#include "platform/clock.h"

class StatusLog {
 public:
  using Sink = std::function<void(const std::string& line)>;
  explicit StatusLog(Sink sink, std::function<platform::SystemTime()> now = platform::LocalTimeNow)
      : sink_(std::move(sink)), now_(std::move(now)) {}

  // Counts the line and hands it, with its number and the local time, to the sink.
  void Log(const std::string& message);
  int32_t count() const { return count_; }

  static std::string Format(int32_t number, const platform::SystemTime& time, const std::string& message);

 private:
  Sink sink_;
  std::function<platform::SystemTime()> now_;
  int32_t count_ = 0;
};
