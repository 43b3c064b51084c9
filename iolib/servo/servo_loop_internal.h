#pragma once
// What the rest of the library needs of the servo loop.
#include "iolib/servo_loop.h"

// The tick source the loop uses now: the default TandrelTimer unless an application set
// another. The parallel-port connection clears its tick through it after every exchange.
ServoLoopTimer& CurrentServoLoopTimer();
