#pragma once
// The forces log "Forces (<name>).txt" in the current directory: one per process, for service
// analysis of large forces and the motor temperatures they cause.
#include "iolib/device_data.h"

// Closes a log that is open, then creates the file and writes its header line; false when the
// file cannot be created (no log is open then).
bool OpenForcesLog(const char* deviceName);
void CloseForcesLog();
bool IsForcesLogOpen();
// In a child the fork made: the log's lock, which the parent's servo thread may have held, made
// anew. A single-threaded step of the fork.
void ReinitializeForcesLogLockAfterFork();

// With a log open and some |force[i]| (forces and torques) above the record's nominal maximum
// continuous force: one row of the time, the six values and the twelve motor temperatures, at
// most one per tenth of a second. Costs one atomic load when no log is open.
void WriteForcesLogRow(const _TANDREL_DEVICE_DATA& data, const double force[6]);
