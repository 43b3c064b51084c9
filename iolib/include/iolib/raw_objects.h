#pragma once
// The two raw objects an application may read through get_connection_data and
// get_calibration_data (iolib/tandrel.h): the device's CIOConnection, with its input image and
// calibration-reset request, and its CTandrelCalibration. Their layouts are fixed. Needs C++20.
//
//   auto* io = static_cast<CIOConnection*>(get_connection_data(h));
//   uint8_t status = LoadRelaxed(io->image.status);   // the servo thread writes it meanwhile
#include "connections/haptic_connection.h"
#include "devices/calibration.h"
