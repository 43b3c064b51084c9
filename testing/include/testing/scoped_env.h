#pragma once
// Environment variables set (or unset) for one scope and restored to what they were after it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// One variable; nullopt unsets it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Sets it again within the same scope; the value before the scope is still what comes back.
  void Set(std::optional<std::string> value);

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Any number of variables set one after another, restored newest first, so that a variable set
// twice gets back its value from before the first.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void Set(const char* name, std::optional<std::string> value);

 private:
  std::vector<std::unique_ptr<ScopedEnv>> variables_;
};

}  // namespace testsupport
