#pragma once
// Library result codes shared by the device layer and the API object (0 or positive: success).
// Include from source files only: tests spell the codes out as the documented numbers.

inline constexpr int kOK = 0;
inline constexpr int kTooWarm = -1;             // a motor is too warm
inline constexpr int kLimitExceeded = -2;       // motor limit or a value that is not a number
inline constexpr int kNoDevice = -8;            // no device object or connection could be made
inline constexpr int kNoMemory = -8;
inline constexpr int kNoConnection = -10;       // no connection, or an operation without a body
inline constexpr int kForcesOff = -12;          // forces are not enabled
inline constexpr int kVelocityExceeded = -13;   // velocity check failed
inline constexpr int kNotConfigured = -22;      // device not configured
