#pragma once
// The Performance Testing page's memory and processor load generators.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace testapp {

class MemoryLoad {
 public:
  static constexpr int kBlocks = 10;
  static constexpr int64_t kMaxBytes = 1073741824;  // 1 GiB: a typed size beyond it loads nothing

  // Ten blocks of (bytes / 80) * 8 bytes, each written so the memory is really taken. False
  // (nothing loaded) when `bytes` lies outside 0..kMaxBytes. A block that cannot be had stays
  // empty. Loading again first releases the earlier blocks.
  bool Load(int64_t bytes);
  void Release();
  size_t BlockSize() const { return blockSize_; }
  // Blocks actually held.
  int BlocksHeld() const;

 private:
  std::unique_ptr<unsigned char[]> blocks_[kBlocks];
  size_t blockSize_ = 0;
};

// One step of the processor load: ten blocks of 40000 bytes taken, written and freed again.
void LoadProcessorOnce();

}  // namespace testapp
