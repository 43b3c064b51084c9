#pragma once
// Counts the allocations a test executable makes while it looks, and refuses one of them on
// request. Include this header in exactly one source file of the executable: it replaces the
// global operators new and delete (all but the aligned forms).
#include <atomic>
#include <cstdlib>
#include <new>

namespace allocation_counter {

inline std::atomic<bool> counting{false};
inline std::atomic<long> allocations{0};
// With onlyMarkedThreads set, only threads that set countThisThread are counted.
inline std::atomic<bool> onlyMarkedThreads{false};
inline thread_local bool countThisThread = false;
// While counting: the allocation of this number (1 the first) is refused with std::bad_alloc, as
// a system out of memory would; 0 refuses none.
inline std::atomic<long> refuseAt{0};
// While counting: an allocation it returns false for is not counted (one the simulated hardware
// makes, say); null counts every one.
inline std::atomic<bool (*)()> counts{nullptr};

}  // namespace allocation_counter

// The replacements pair malloc with free, which the compiler cannot see through inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  using namespace allocation_counter;
  if (counting.load(std::memory_order_relaxed) &&
      (!onlyMarkedThreads.load(std::memory_order_relaxed) || countThisThread) &&
      (counts.load(std::memory_order_relaxed) == nullptr || counts.load(std::memory_order_relaxed)())) {
    const long number = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
    if (number == refuseAt.load(std::memory_order_relaxed)) throw std::bad_alloc();
  }
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
// The other forms go through the one above also where a sanitizer's run-time would take them.
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
  return ::operator new(size, nothrow);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
#pragma GCC diagnostic pop
