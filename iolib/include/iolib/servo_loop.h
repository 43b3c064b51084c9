#pragma once
// The servo loop (exported under plain names, callable from C): one signaler thread per process
// that calls the application's servo callback once per tick of the current tick source. A named
// mutex lets one process of the user's at a time run its loop.
//
//   createServoLoop();
//   startServoLoop(callback, data);   // returns once the pre-callback has run
//   ...                               // callback(data) runs every tick under the loop lock
//   stopServoLoop();                  // returns once the post-callback has run
//   destroyServoLoop();
//
// The pre-callback runs while startServoLoop still holds the loop lock and waits for it: of the
// functions here it may call only setServoLoopRate, getServoLoopTimeStamp and getTandrelTimer,
// which take no loop lock. The servo callback and the post-callback run under the loop lock and
// may call any of them; a start from the post-callback begins a new run, with its own pre- and
// post-callback, as does a stop and start within one tick of the callback.
#include "iolib/export.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Results of the servo-loop functions and of the library's tick source. They are a table of
// their own, not library result codes: -2 here means the loop is started, for one.
enum ServoLoopResult {
  kServoLoopOK = 0,
  kServoLoopFailed = -1,        // the loop could not be created
  kServoLoopStarted = -2,       // refused while the loop is started (a start: with another callback),
                                // or from the loop's own thread
  kServoLoopMutexTimeout = -3,  // another process's loop holds the "ServoLoop" mutex
  kServoLoopNotCreated = -4,    // also: the tick source has no tick event to wait on
  kServoLoopNoTick = -5,        // no tick event could be made, or the tick wait failed
  kServoLoopNoCallback = -6,    // a tick found no servo callback; a start was given none
  kServoLoopNoDevice = -7,      // no device open to take ticks from, or a null tick source
  kServoLoopTimerRunning = -8,  // the default tick source's rate is fixed while it runs
};

// The servo callback; a negative result ends the loop.
typedef int (*ServoLoopCallback)(void* data);
// The pre-callback (before the first tick of a start) and the post-callback (after the last).
typedef void (*ServoLoopHook)(void* data);
// Called on each failed tick: -5 the tick wait failed, -6 a tick found no servo callback.
typedef void (*ServoLoopErrorCallback)(int code, void* data);

// 0, also when the loop exists already; -1 on failure (the "ServoLoop" lock file cannot be opened:
// the debug log names it and says why; no memory; no thread), with nothing of the loop left.
// initOSExtender is the same function.
TANDREL_EXPORT int createServoLoop(void);
TANDREL_EXPORT int initOSExtender(void);
// 0; -4 when the loop was not created, -2 while it is started (or when called from the loop's
// own thread, which cannot end itself).
TANDREL_EXPORT int destroyServoLoop(void);
// 0 when the loop runs this callback with this data (also when it ran them already); -2 while it
// runs another callback or the same one with other data; -4 not created; -6 a null callback; -3
// the "ServoLoop" mutex was not had within 5 s (another process's loop runs); else the tick
// source's start result (-7 no device open, -5 no tick event, a device's code: a connection's
// failure is mapped to the library's code, a lost device's timer -26; -1 when the tick source
// fails without a code, as without memory). A failed start holds no mutex and leaves no device
// driven. A start while another thread's stop is finishing waits for that stop and then starts.
TANDREL_EXPORT int startServoLoop(ServoLoopCallback callback, void* data);
// From a callback it returns at once, and the loop ends when that tick is over.
TANDREL_EXPORT void stopServoLoop(void);
// Created, started and a servo callback set: false already in the post-callback.
TANDREL_EXPORT bool isServoLoopRunning(void);
// The current tick source's setTimerRate (-8 while the default one runs). Takes no loop lock.
TANDREL_EXPORT int setServoLoopRate(int rate);
// Seconds since the current tick began. Takes no loop lock.
TANDREL_EXPORT double getServoLoopTimeStamp(void);
// A null function removes the hook.
TANDREL_EXPORT void setPreServoCallback(ServoLoopHook callback, void* data);
TANDREL_EXPORT void setPostServoCallback(ServoLoopHook callback, void* data);
TANDREL_EXPORT void setServoErrorCallback(ServoLoopErrorCallback callback, void* data);

#ifdef __cplusplus
}  // extern "C"

// A source of servo ticks. The library never deletes one, so the interface has no destructor.
class TANDREL_EXPORT ServoLoopTimer {
 public:
  virtual int startTimer() = 0;  // 0 or a negative result code
  virtual int stopTimer() = 0;   // 0 or a negative result code
  virtual bool isRunning() = 0;
  virtual int waitForTick(int milliseconds) = 0;  // 0 when a tick came within the time
  virtual int setTimerRate(int rate) = 0;         // Hz; 0 or a result code
  virtual int getTimerRate() = 0;                 // Hz
  virtual int resetTick() = 0;                    // clears a pending tick; 0

 protected:
  ~ServoLoopTimer() = default;
};

extern "C" {
// -2 while the loop is started, -7 for null; else `timer` becomes the tick source (not owned).
TANDREL_EXPORT int setServoLoopTimer(ServoLoopTimer* timer);
// The library's own tick source, ticking from the timing device.
TANDREL_EXPORT ServoLoopTimer& getTandrelTimer(void);
}
#endif
