#pragma once
// A comma-decimal locale for the scope of a test, as a window program's setlocale(LC_ALL, "")
// gives on a German desktop: files the library writes and reads must not change under it.
//
//   testsupport::ScopedCommaLocale locale;
//   if (!locale.Active()) GTEST_SKIP() << locale.Reason();
//
// It takes an installed locale whose decimal point is ',' or, when none is installed, generates
// de_DE.UTF-8 once per user with localedef into a cache folder that LOCPATH then names.
#include <string>

namespace testsupport {

class ScopedCommaLocale {
 public:
  ScopedCommaLocale();
  ~ScopedCommaLocale();
  ScopedCommaLocale(const ScopedCommaLocale&) = delete;
  ScopedCommaLocale& operator=(const ScopedCommaLocale&) = delete;

  bool Active() const { return active_; }
  const std::string& Reason() const { return reason_; }  // why it is not active
  const std::string& Name() const { return name_; }      // the locale taken, when active

 private:
  bool active_ = false;
  std::string previous_;
  std::string reason_;
  std::string name_;
};

}  // namespace testsupport
