#pragma once
// Values the GUI thread and the servo thread hand each other: each element is an atomic, so a
// reader never sees half a value and neither side waits.
#include <atomic>
#include <cstddef>
#include <cstdint>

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

}  // namespace testapp
