/*
 * Holds memory in ten equal blocks until it is released, and separately burns processor time by
 * filling and freeing short-lived ones. Allocation failure never throws; it shows only in
 * BlocksHeld.
 */
#include "src/memory_load.h"

#include <cstring>
#include <new>

namespace testapp {

bool MemoryLoad::Load(int64_t bytes) {
  // Checked before Release, so a refused size leaves the earlier blocks held.
  if (bytes < 0 || bytes > kMaxBytes) return false;
  Release();
  // Rounds down to whole multiples of 8 per block: 1000 bytes gives 12 * 8 = 96, or 960 in all.
  blockSize_ = static_cast<size_t>(bytes / 80) * 8;
  for (auto& block : blocks_) {
    block.reset(new (std::nothrow) unsigned char[blockSize_]);
    // Untouched pages cost nothing: write every byte.
    if (block) std::memset(block.get(), 0xA5, blockSize_);
  }
  return true;
}

void MemoryLoad::Release() {
  for (auto& block : blocks_) block.reset();
  blockSize_ = 0;
}

int MemoryLoad::BlocksHeld() const {
  int held = 0;
  for (const auto& block : blocks_) held += block ? 1 : 0;
  return held;
}

void LoadProcessorOnce() {
  constexpr size_t kSize = 40000;
  for (int i = 0; i < 10; ++i) {
    auto* block = new (std::nothrow) unsigned char[kSize];
    if (block == nullptr) continue;
    std::memset(block, i, kSize);
    // A volatile read keeps the compiler from dropping the work.
    const volatile unsigned char* keep = block;
    (void)keep[kSize - 1];
    delete[] block;
  }
}

}  // namespace testapp
