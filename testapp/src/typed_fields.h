#pragma once
// The typed command fields of Performance Testing: a field is taken only when the whole of it,
// blanks around it aside, is a number as the C locale writes it. "1,5" (a comma-decimal
// desktop's 1.5) or "abc" is no number, never 0: the page refuses it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace testapp {

// A finite decimal with a point: "1.5", "-2", "+.25", "3e2".
std::optional<float> ParseForceField(std::string_view text);
// A whole decimal number within the int range: "500", "-300", "+7".
std::optional<int32_t> ParseDacField(std::string_view text);

}  // namespace testapp
