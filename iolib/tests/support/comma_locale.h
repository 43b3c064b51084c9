#pragma once
// A comma-decimal locale for the scope of a test, as a window program's setlocale(LC_ALL, "")
// gives on a German desktop: files the library writes and reads must not change under it.
//
//   ScopedCommaLocale locale;
//   if (!locale.Active()) GTEST_SKIP() << locale.Reason();
//
// It takes an installed locale whose decimal point is ',' or, when none is installed, generates
// de_DE.UTF-8 once per user with localedef into a cache folder that LOCPATH then names.
#include <string>

class ScopedCommaLocale {
 public:
  ScopedCommaLocale();
  ~ScopedCommaLocale();
  ScopedCommaLocale(const ScopedCommaLocale&) = delete;
  ScopedCommaLocale& operator=(const ScopedCommaLocale&) = delete;

  bool Active() const { return active_; }
  const std::string& Reason() const { return reason_; }

 private:
  bool active_ = false;
  std::string previous_;
  std::string reason_;
};
