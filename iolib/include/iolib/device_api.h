#pragma once
// The exported device API class CIOLibAPI for C++ applications: one object per open device,
// its 90 operations, the registry of open devices and the records it hands out
// (_TANDREL_INFO_STRUCT, _TANDREL_DEVICE_DATA). Needs C++20.
#include "api/iolib_api.h"
