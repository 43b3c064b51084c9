// The device API object's side of the servo-loop timer: starting the timing event on the
// device's connection and reading its rate.
#include "api/iolib_api.h"

// Both bodies come with the servo loop; until then the timer cannot be started (-10) and the
// rate reads 0.

int CIOLibAPI::EnableServoLoopTimer(platform::EventHandle, int) { return -10; }
uint32_t CIOLibAPI::GetServoLoopRate() { return 0; }
