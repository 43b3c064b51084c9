#pragma once
// Counts the allocations a test executable makes while it looks. Include this header in exactly
// one source file of the executable: it replaces the global operator new.
#include <atomic>
#include <cstdlib>
#include <new>

namespace allocation_counter {

inline std::atomic<bool> counting{false};
inline std::atomic<long> allocations{0};
// With onlyMarkedThreads set, only threads that set countThisThread are counted.
inline std::atomic<bool> onlyMarkedThreads{false};
inline thread_local bool countThisThread = false;

}  // namespace allocation_counter

// The replacements pair malloc with free, which the compiler cannot see through inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  using namespace allocation_counter;
  if (counting.load(std::memory_order_relaxed) &&
      (!onlyMarkedThreads.load(std::memory_order_relaxed) || countThisThread)) {
    allocations.fetch_add(1, std::memory_order_relaxed);
  }
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
#pragma GCC diagnostic pop
