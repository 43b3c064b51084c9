#pragma once
// The device API object as the library's own code uses it: the class is the public one
// (iolib/device_api.h); here is how the flat API destroys the objects it made.
//
// Where each group of operations lives:
//   iolib_api.cpp                  lifecycle, registry, open, disable, reset, device creation
//   iolib_api_copies.cpp           copies, moves and assignments: the objects that share a device
//   configure_tandrel.cpp          configuration record -> device record, adapters, serial text
//   iolib_api_update.cpp           update, status, forces on and off, force and torque commands,
//                                  calibration status and update, servo rate (slot 77)
//   force_settings.cpp             the safety settings (slots 20..36 but 25)
//   iolib_api_force_setup.cpp      TruncateForceSaturation, SetTandrelVelocityFilter
//   iolib_api_temperature.cpp      the temperature operations (slots 50..55)
//   iolib_api_kinematics.cpp       encoder signs and the kinematics of given values (slots 40, 72..75)
//   iolib_api_motor_commands.cpp   status light, motor DAC values and voltages, unfiltered fault
//   iolib_api_pinch.cpp            the pinch calibration file (slots 84, 85)
//   iolib_api_servo.cpp            servo-loop timer and rate (slots 76, 78)
//   iolib_api_accessors.cpp        the remaining accessors
#include "iolib/device_api.h"

// Destroys an object made with `new CIOLibAPI`. The destructor is not virtual (iolib/device_api.h), so
// the object must be a CIOLibAPI itself, as every object the flat API makes is.
inline void DeleteApiObject(CIOLibAPI* api) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
  delete api;
#pragma GCC diagnostic pop
}

// Whether another object refers to `api`'s device as well (a copy of it, or the object it was
// copied from).
bool DeviceIsShared(const CIOLibAPI* api);

// In a child the fork made: the objects that share a device refer to one of the parent's; they
// let go of it without a command or a close (ForgetTandrelsAfterFork). A single-threaded step
// of the fork.
void ForgetSharedDevicesAfterFork();
