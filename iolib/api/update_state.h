#pragma once
// The device state that a reset of the arm's counts makes meaningless.
#include "iolib/device_data.h"

// Clears joint angles, velocities and torques, encoder counts and raw readings, scaled counts,
// the velocity filter's values and device-reported velocities, motor commands and DAC values
// (not its coefficients, and not the run state).
void ClearMotionState(_TANDREL_DEVICE_DATA& data);
