#pragma once
// What the stand-in's parts share: the simulated node behind a device handle.
#include <memory>

#include "platform/ieee1394.h"
#include "sim/bus1394.h"

struct VhpdDeviceList {
  std::vector<std::shared_ptr<sim::Device1394>> devices;
};

struct CVhpd::Impl {
  std::shared_ptr<sim::Device1394> device;
};

// The bus's completion codes are the library's.
static_assert(kVhpdStatusSuccess == sim::completion::kSuccess);
static_assert(kVhpdStatusInvalidParameter == sim::completion::kInvalidParameter);
static_assert(kVhpdStatusBusy == sim::completion::kBusy);
static_assert(kVhpdStatusTimeout == sim::completion::kTimeout);
static_assert(kVhpdStatusAddressError == sim::completion::kAddressError);
static_assert(kVhpdStatusDeviceRemoved == sim::completion::kDeviceRemoved);
static_assert(kVhpdStatusRetry == sim::completion::kRetry);
