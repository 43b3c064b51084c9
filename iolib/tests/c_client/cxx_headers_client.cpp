// The installed C++ headers stand on their own, and what they declare links against the
// installed library: the class with its registry, the raw objects and the flat API. Built, not run.
#include <iolib/device_api.h>
#include <iolib/raw_objects.h>
#include <iolib/tandrel.h>

#include <cstdio>

static_assert(sizeof(CIOConnection) == 80);
static_assert(sizeof(_TANDREL_INFO_STRUCT) == 112);

int main() {
  CIOLibAPI* open = CIOLibAPI::FindTandrel("Arm");
  const int handle = open != nullptr ? open->m_Handle : -1;
  auto* io = static_cast<CIOConnection*>(get_connection_data(handle));
  auto* calibration = static_cast<CTandrelCalibration*>(get_calibration_data(handle));
  const _TANDREL_DEVICE_DATA* data = get_member_data(handle);
  std::printf("%d %d %d %d\n", CIOLibAPI::m_NumTandrels, io != nullptr ? LoadRelaxed(io->image.status) : -1,
              calibration != nullptr, data != nullptr);
  return 0;
}
