// The microsecond deadline of the library's polling loops.
#include "poll_timeout.h"

#include <cstdint>

#include "library_statics.h"

void InitPollTimeout(int timeoutMs, PollTimeout* deadline, int sleepMs) {
  if (deadline == nullptr) return;
  const int64_t timeoutUs = static_cast<int64_t>(timeoutMs) * 1000;
  deadline->timeoutUs = timeoutUs > INT32_MAX
                            ? INT32_MAX
                            : (timeoutUs < INT32_MIN ? INT32_MIN : static_cast<int32_t>(timeoutUs));
  deadline->sleepMs = sleepMs;
  deadline->start = deadline->last = LibraryClock().MicrosecondsNow();
}

bool PollTimedOut(PollTimeout* deadline) {
  if (deadline == nullptr) return true;
  const int64_t now = LibraryClock().MicrosecondsNow();
  deadline->last = now;
  // An unsigned 32-bit difference: a wrap of the clock's low word does not end a wait early.
  const uint32_t elapsed = static_cast<uint32_t>(now) - static_cast<uint32_t>(deadline->start);
  if (deadline->timeoutUs < 0) return true;
  return elapsed > static_cast<uint32_t>(deadline->timeoutUs);
}

void PollPause(const PollTimeout* deadline) {
  if (deadline == nullptr || deadline->sleepMs <= 0) return;
  platform::Clock& clock = LibraryClock();
  platform::BeginTimerPeriod(1);
  clock.SleepMs(static_cast<uint32_t>(deadline->sleepMs));
  platform::EndTimerPeriod(1);
}
