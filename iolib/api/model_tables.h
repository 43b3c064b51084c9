#pragma once
// The per-model parameter tables that configuring a device applies: motor codes and DAC
// scaling, motor command limits, encoder resolution and the device information record. A
// table is chosen by model type and, for the Grandis arms, by the link lengths: an arm size
// matches only when L1 and L2 both equal it exactly. Each returns false for a model (or size)
// it does not list, which makes the configuration fail.
#include <cstdint>

#include "api/iolib_api.h"
#include "iolib/device_data.h"

// The command limit of a motor code (7, 8, 15, 20, 90); false for any other code, 0 included.
bool MotorCommandLimit(int32_t motorCode, double& limit);

// motorCode, dacPerUnit[0..2] (and [3..5] of the six-axis arm) and dacBudget of `model`, then
// MotorSaturationTable. The Corvo arm's budget depends on the text descriptor of the IEEE 1394
// device `portIndex` when the device is on IEEE 1394.
bool ModelMotorTable(_TANDREL_DEVICE_DATA& data, int32_t portIndex, double l1, double l2, int32_t model);
// maxMotorCommand per axis from its motor code, and no clipping (saturation 0).
bool MotorSaturationTable(_TANDREL_DEVICE_DATA& data);
// radiansPerCount of all six axes (2 pi / counts per turn; 0 where the model has no axis).
bool EncoderResolutionTable(_TANDREL_DEVICE_DATA& data, double l1, double l2, int32_t model);
// The flags and the workspace values of `info` from the configured record `data`.
bool FillDeviceInfo(_TANDREL_INFO_STRUCT& info, const _TANDREL_DEVICE_DATA& data);
