// The two force-pipeline settings that configuring a device applies: the clip levels of the
// motor commands and the coefficients of the joint velocity filter.
#include <cmath>
#include <numbers>

#include "api/iolib_api.h"
#include "api/model_tables.h"

int CIOLibAPI::TruncateForceSaturation() {
  for (int axis = 0; axis < 6; ++axis) {
    double limit = 0.0;
    // An axis whose motor the table does not know keeps its clip level.
    if (MotorCommandLimit(m_DeviceData.motorCode[axis], limit)) m_DeviceData.saturation[axis] = limit;
  }
  return 0;
}

// A first-order low-pass at 50 Hz by the bilinear transform for a servo rate of `rate` Hz.
int CIOLibAPI::SetTandrelVelocityFilter(uint32_t rate) {
  constexpr double kCutoffHz = 50.0;
  VelocityFilterState& filter = m_DeviceData.velocityFilter;
  const double hz = static_cast<double>(rate);
  const double k = std::tan(kCutoffHz * std::numbers::pi / hz);
  filter.K = k;
  filter.b0 = k / (k + 1.0);
  filter.b1 = filter.b0;
  filter.a1 = (1.0 - k) / (k + 1.0);
  filter.cutoff = kCutoffHz;
  m_DeviceData.nominalRate = hz;
  m_DeviceData.updateRate = hz;
  m_DeviceData.instantRate = hz;
  m_DeviceData.rateUpperBound = hz + 100.0;
  m_DeviceData.rateLowerBound = hz - 100.0;
  return 0;
}
