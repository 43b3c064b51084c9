#pragma once
// A Tabla arm on the simulated parallel port and the hand that sweeps it through its flags.
#include "sim/eppcard.h"

#include <array>
#include <memory>

#include "support/sandbox.h"

namespace testapp_test {

// Channel counts below the first flag of every axis, and past the last.
inline constexpr std::array<double, 6> kSweepStart = {-7000, -12000, 0, 0, 0, 0};
inline constexpr std::array<double, 6> kSweepEnd = {7000, 0, 2500, 0, 0, 0};

// A Tabla at hardware `revision` on port 0, powered up away from its reference pose (the
// encoders carry offsets) and resting at kSweepStart, with its "Tabla" .config file in the
// sandbox; null (with a failure recorded) when the card could not be made.
std::shared_ptr<sim::EppCard> AddTabla(const Sandbox& sandbox, int revision);

// The hand sweeps the three axes through all their flags and back, slowly. The arm moves on
// with the servo loop's reads, so a stall of the machine cannot widen a flag by a jump.
void Sweep(sim::EppCard& card);

}  // namespace testapp_test
