#pragma once
// State the calibration classes share inside the library.
#include <atomic>
#include <cstdint>

namespace calibration_state {

// Updating writes of the automatic calibration, counted over every device of the process
// (KVX_CALIBRATION_ONCE limits them).
extern std::atomic<int32_t> updatingWrites;

// The thread id of the "TID(%X, %d) " prefix of the calibration's log lines.
unsigned LogThreadId();

}  // namespace calibration_state
