#pragma once
// Text the servo thread hands the window: pieces of the encoder test's flag trace and lines for
// its debug box. One producer (the servo thread), one consumer (the GUI thread); a fixed ring,
// so pushing never allocates or waits. A full ring drops the piece and counts it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace testapp {

enum class TraceKind : uint8_t {
  kFlagTrace,  // text for the flag trace file
  kDebugLine,  // a line for the encoder test's debug box
};

class TraceQueue {
 public:
  static constexpr uint32_t kCapacity = 512;
  static constexpr size_t kPieceBytes = 62;

  struct Piece {
    TraceKind kind;
    uint8_t length;
    char text[kPieceBytes];
    std::string_view view() const { return {text, length}; }
  };

  // Servo thread. Text beyond kPieceBytes is cut. False when the ring is full.
  bool Push(TraceKind kind, std::string_view text) noexcept {
    const uint32_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) >= kCapacity) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    Piece& piece = ring_[tail % kCapacity];
    piece.kind = kind;
    piece.length = static_cast<uint8_t>(text.size() < kPieceBytes ? text.size() : kPieceBytes);
    std::memcpy(piece.text, text.data(), piece.length);
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // GUI thread: hands every queued piece to `take` in order; their number.
  template <typename Take>
  int Drain(Take&& take) {
    int taken = 0;
    uint32_t head = head_.load(std::memory_order_relaxed);
    const uint32_t tail = tail_.load(std::memory_order_acquire);
    for (; head != tail; ++head, ++taken) {
      take(ring_[head % kCapacity]);
      head_.store(head + 1, std::memory_order_release);
    }
    return taken;
  }

  bool Empty() const noexcept {
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
  }
  uint32_t Dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  Piece ring_[kCapacity]{};
  std::atomic<uint32_t> head_{0};
  std::atomic<uint32_t> tail_{0};
  std::atomic<uint32_t> dropped_{0};
};

}  // namespace testapp
