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

// The UTF-8 locale of `source` ("tr_TR", whose 'I' folds to a dotless i) for the scope of a test,
// generated as the comma locale is when it is not installed.
class ScopedLocale {
 public:
  explicit ScopedLocale(const std::string& source);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  bool Active() const { return active_; }
  const std::string& Reason() const { return reason_; }
  const std::string& Name() const { return name_; }

 private:
  bool active_ = false;
  std::string previous_;
  std::string reason_;
  std::string name_;
};

}  // namespace testsupport
