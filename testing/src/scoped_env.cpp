/*
 * Changes environment variables and restores them on destruction, where no value means the
 * variable is unset.
 */
#include "testing/scoped_env.h"

#include <stdlib.h>

#include <cstdlib>

namespace testsupport {

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  Set(std::move(value));
}

ScopedEnv::~ScopedEnv() { Set(old_); }

void ScopedEnv::Set(std::optional<std::string> value) {
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// Undone newest first: a variable at 1, set to 2 and then 3, goes back to 2 and then 1.
ScopedEnvironment::~ScopedEnvironment() {
  while (!variables_.empty()) variables_.pop_back();
}

void ScopedEnvironment::Set(const char* name, std::optional<std::string> value) {
  variables_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
}

}  // namespace testsupport
