// The device API object's side of the servo-loop timer: starting the timing event on the
// device's connection and reading its rate.
#include "api/iolib_api.h"
#include "connections/haptic_connection.h"
#include "devaccess/tandrel_device.h"
#include "iolib/result_codes.h"

namespace {}  // namespace

// The connection's own status comes back unmapped (1 on success): the servo timer only tells
// negative results from the others.
int CIOLibAPI::EnableServoLoopTimer(platform::EventHandle event, int on) {
  if (m_DeviceData.modelType == kModelNull) return 0;
  if (m_Connection == nullptr) return kTandrelNoConnection;
  return m_Connection->EnableServoLoopTimer(event, on);
}

uint32_t CIOLibAPI::GetServoLoopRate() {
  if (m_DeviceData.modelType == kModelNull) return 0;
  if (m_Connection == nullptr) return static_cast<uint32_t>(kTandrelNoConnection);
  return static_cast<uint32_t>(m_Connection->GetServoLoopRate());
}
