#pragma once
// What the rest of the library needs of the flat API.

// The library's unload step for the open devices: every registered device is disabled (motors
// and amplifiers off, temperature file written) and the objects init_tandrel made are deleted.
// Runs after the servo loop's own unload step has stopped the loop, before the default servo
// timer and the forces log are closed.
void ReleaseTandrelsAtUnload();

// In a child the fork made: the registered devices are the parent's (their transports' threads
// stayed there, their sockets and handles are shared with it), so the child forgets them
// without a command or a close, and its handles are free. A single-threaded step of the fork.
void ForgetTandrelsAfterFork();
