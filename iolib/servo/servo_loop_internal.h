#pragma once
// What the rest of the library needs of the servo loop.
#include "iolib/servo_loop.h"

// The tick source the loop uses now: the default TandrelTimer unless an application set
// another. The parallel-port connection clears its tick through it after every exchange.
ServoLoopTimer& CurrentServoLoopTimer();

// In a child the fork made: the loop's thread, its events and its hold on the "ServoLoop" lock
// are the parent's, so the loop is forgotten, nothing of it waited for or closed, and the child
// may create one of its own. A single-threaded step of the fork, with the loop lock made anew.
void ForgetServoLoopAfterFork();

// Whether the calling thread is the servo thread in the pre-callback of a start made on another
// thread: that start holds the loop lock until the pre-callback has run, and no tick is in flight.
bool InPreCallbackOfAWaitingStart();
