#pragma once
// No exception leaves the library, and none ends one of its threads: work that can throw (an
// allocation the system refuses, for one) runs through NoThrow where a result code, or "not
// done", must come out instead.
#include <type_traits>
#include <utility>

template <class Failed, class Body>
std::invoke_result_t<Body> NoThrow(Failed failed, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return static_cast<std::invoke_result_t<Body>>(failed);
  }
}
