/*
 * Reads one variable back in three ways, as text, as a presence flag and as an integer, and checks
 * that the raw entry list keeps bytes and order. Each table row goes into the process environment
 * through a scoped guard that lives for one pass of the loop.
 */
#include "platform/environment.h"

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"

namespace platform {
namespace {

struct EnvCase {
  std::optional<std::string> value;
  int asInt;  // with fallback -5
};

TEST(Environment, UnsetEmptyAndNumbersAreTold) {
  // Unset gives the fallback -5, while set text without digits gives 0. Leading blanks and a sign
  // are accepted, reading stops at the first character that is no digit, and values beyond int
  // clamp to its limits.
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

// The entries are the environment's bytes, a value that is no UTF-8 among them, in its order.
TEST(Environment, EntriesAreTheBytesInTheEnvironmentsOrder) {
  const auto position = [](const std::string& wanted) {
    const std::vector<std::string> entries = EnvironmentEntries();
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i] == wanted) return static_cast<long>(i);
    return -1L;
  };
  testsupport::ScopedEnv first("TANDREL_TEST_FIRST", "Ordner \xE4\xFF=x");
  testsupport::ScopedEnv second("TANDREL_TEST_SECOND", "");
  const long at = position("TANDREL_TEST_FIRST=Ordner \xE4\xFF=x");
  EXPECT_GE(at, 0);
  // The second variable was set right after the first, so its entry must follow at the next index.
  EXPECT_EQ(position("TANDREL_TEST_SECOND="), at + 1);
  second.Set(std::nullopt);
  EXPECT_EQ(position("TANDREL_TEST_SECOND="), -1);
}

}  // namespace
}  // namespace platform
