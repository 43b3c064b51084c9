#include "platform/environment.h"

#include <climits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"

namespace platform {
namespace {

struct EnvCase {
  std::optional<std::string> value;
  int asInt;  // with fallback -5
};

TEST(Environment, UnsetEmptyAndNumbersAreTold) {
  const EnvCase cases[] = {
      {std::nullopt, -5},
      {"", 0},
      {"42", 42},
      {"  -7x", -7},
      {"+12", 12},
      {"abc", 0},
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
  };
  for (const auto& c : cases) {
    testsupport::ScopedEnv env("TANDREL_TEST_VARIABLE", c.value);
    const std::string label = c.value ? "\"" + *c.value + "\"" : "unset";
    EXPECT_EQ(GetEnvironment("TANDREL_TEST_VARIABLE"), c.value) << label;
    EXPECT_EQ(IsEnvironmentSet("TANDREL_TEST_VARIABLE"), c.value.has_value()) << label;
    EXPECT_EQ(GetEnvironmentInt("TANDREL_TEST_VARIABLE", -5), c.asInt) << label;
  }
  EXPECT_EQ(GetEnvironment(nullptr), std::nullopt);
}

}  // namespace
}  // namespace platform
