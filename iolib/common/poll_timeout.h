#pragma once
// The microsecond deadline of the library's polling loops.
#include <cstdint>

struct PollTimeout {
  int32_t timeoutUs;
  int32_t sleepMs;
  int64_t start;
  int64_t last;
};

void InitPollTimeout(int timeoutMs, PollTimeout* deadline, int sleepMs);
// True once now - start, as a 32-bit difference, is greater than timeoutUs.
bool PollTimedOut(PollTimeout* deadline);
// Sleeps the deadline's pause between polls (nothing when it is 0).
void PollPause(const PollTimeout* deadline);
