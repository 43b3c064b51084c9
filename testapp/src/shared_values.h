#pragma once
// Values the GUI thread and the servo thread hand each other: each element is an atomic, so a
// reader never sees half a value and neither side waits.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <type_traits>

namespace testapp {

template <typename T, size_t N>
class SharedArray {
 public:
  static_assert(std::atomic<T>::is_always_lock_free);
  T Get(size_t i) const { return values_[i].load(std::memory_order_relaxed); }
  void Set(size_t i, T value) { values_[i].store(value, std::memory_order_relaxed); }
  void CopyTo(T (&out)[N]) const {
    for (size_t i = 0; i < N; ++i) out[i] = Get(i);
  }
  void CopyFrom(const T (&in)[N]) {
    for (size_t i = 0; i < N; ++i) Set(i, in[i]);
  }
  void Fill(T value) {
    for (size_t i = 0; i < N; ++i) Set(i, value);
  }
  static constexpr size_t size() { return N; }

 private:
  std::atomic<T> values_[N]{};
};

// A record handed over whole: one writer at a time stores it, readers get a copy of one store,
// never a mix of two. The writer never waits; a reader that meets a store under way reads again.
template <typename T>
class SharedRecord {
 public:
  static_assert(std::is_trivially_copyable_v<T>);

  void Store(const T& value) noexcept {
    uint64_t words[kWords] = {};
    std::memcpy(words, &value, sizeof(T));
    const uint32_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);  // odd: a store is under way
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t i = 0; i < kWords; ++i) words_[i].store(words[i], std::memory_order_relaxed);
    sequence_.store(sequence + 2, std::memory_order_release);
  }

  T Load() const noexcept {
    uint64_t words[kWords];
    for (int attempt = 1;; ++attempt) {
      const uint32_t before = sequence_.load(std::memory_order_acquire);
      if ((before & 1) == 0) {
        for (size_t i = 0; i < kWords; ++i) words[i] = words_[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_relaxed) == before) break;
      }
      // The writer was preempted in the middle of its store: let it finish.
      if (attempt % 64 == 0) std::this_thread::yield();
    }
    T value;
    std::memcpy(&value, words, sizeof(T));
    return value;
  }

 private:
  static constexpr size_t kWords = (sizeof(T) + sizeof(uint64_t) - 1) / sizeof(uint64_t);
  std::atomic<uint32_t> sequence_{0};
  std::atomic<uint64_t> words_[kWords]{};
};

}  // namespace testapp
