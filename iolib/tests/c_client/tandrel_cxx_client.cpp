// A C++ application of the I/O library, built against the installed headers only: it opens a
// device through its own CIOLibAPI object, checks that the flat API and the raw accessors see
// that object, runs the servo loop with a callback that calls the class's operations, and
// closes the device.
//
//   tandrel_cxx_client NAME [LEFT_OPEN]
//
// With LEFT_OPEN it then opens that configuration through the flat API and exits without
// closing it, for the library's unload step. Exit status 0 when every step did what the library
// documents.
#include <iolib/device_api.h>
#include <iolib/raw_objects.h>
#include <iolib/tandrel.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#define CLIENT_NAME "tandrel_cxx_client"
#include "client_expect.h"

static_assert(sizeof(CIOConnection) == 80);
static_assert(sizeof(CTandrelCalibration) == 336);
static_assert(sizeof(_TANDREL_INFO_STRUCT) == 112);

namespace {

constexpr int kTicksWanted = 5;
constexpr auto kWaitLimit = std::chrono::seconds(30);

struct Application {
  CIOLibAPI* device = nullptr;
  std::atomic<int> ticks{0};
  std::atomic<int> failures{0};
  std::atomic<int> lastError{0};
};

// One servo tick through the class: update, read the position, push it back towards the origin.
int ServoTick(void* data) {
  auto* app = static_cast<Application*>(data);
  double position[3] = {};
  int result = app->device->UpdateTandrel();
  if (result == kTandrelOK) result = app->device->GetTandrelPos(position);
  if (result == kTandrelOK) {
    const double stiffness = 0.2;  // N per mm
    const double force[3] = {-stiffness * position[0], -stiffness * position[1], -stiffness * position[2]};
    result = app->device->SendTandrelForce(force);
  }
  if (result != kTandrelOK) {
    app->failures.fetch_add(1);
    app->lastError.store(result);
  }
  app->ticks.fetch_add(1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "";
  const char* leftOpen = argc > 2 ? argv[2] : nullptr;

  CIOLibAPI device;
  EXPECT(std::strcmp(device.GetLibraryVersion(), "5.1.9") == 0, "library version %s",
         device.GetLibraryVersion());
  int result = device.InitTandrel(name);
  EXPECT(result >= 0, "InitTandrel(\"%s\") returned %d", name, result);
  const int handle = device.m_Handle;
  EXPECT(handle >= 0 && handle < CIOLibAPI::m_MaxTandrels, "handle %d", handle);
  EXPECT(CIOLibAPI::m_TandrelArray[handle] == &device && CIOLibAPI::FindTandrel(name) == &device,
         "the object is not registered under its handle %d", handle);
  EXPECT(CIOLibAPI::m_NumTandrels == 1, "%d devices registered", CIOLibAPI::m_NumTandrels);
  EXPECT(std::strcmp(device.m_DeviceName, name) == 0, "device name %s", device.m_DeviceName);

  // The flat API and the raw accessors reach the application's object.
  const char* model = get_tandrel_model_type(handle);
  EXPECT(model != nullptr && std::strcmp(model, device.GetTandrelModelType()) == 0, "model text %s",
         model != nullptr ? model : "(null)");
  EXPECT(get_member_data(handle) == device.GetMemberData(), "get_member_data is not the object's record");
  EXPECT(get_connection_data(handle) == device.GetConnectionData(), "get_connection_data differs");
  EXPECT(get_calibration_data(handle) == device.GetCalibrationData(), "get_calibration_data differs");
  if (auto* io = static_cast<CIOConnection*>(get_connection_data(handle))) {
    std::printf("tandrel_cxx_client: status byte 0x%02x\n", LoadRelaxed(io->image.status));
  }
  _TANDREL_INFO_STRUCT info = {};
  result = device.GetTandrelInfo(&info, sizeof info);
  EXPECT(result == kTandrelOK, "GetTandrelInfo returned %d", result);
  _TANDREL_INFO_STRUCT flat = {};
  result = get_tandrel_info(handle, &flat, sizeof flat);
  EXPECT(result == kTandrelOK && std::memcmp(&info, &flat, sizeof info) == 0, "get_tandrel_info differs (%d)",
         result);
  std::printf("tandrel_cxx_client: \"%s\" is open as handle %d, a %s\n", name, handle, model);

  result = device.EnableTandrelForces(1);
  EXPECT(result == kTandrelOK, "EnableTandrelForces returned %d", result);
  EXPECT(device.IsTandrelForcesEnabled() == 1 && is_tandrel_forces_enabled(handle) == 1, "forces are not on");

  Application app;
  app.device = &device;
  result = createServoLoop();
  EXPECT(result == kServoLoopOK, "createServoLoop returned %d", result);
  result = startServoLoop(ServoTick, &app);
  EXPECT(result == kServoLoopOK, "startServoLoop returned %d", result);
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (app.ticks.load() < kTicksWanted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stopServoLoop();
  EXPECT(!isServoLoopRunning(), "the servo loop still runs after stopServoLoop");
  result = destroyServoLoop();
  EXPECT(result == kServoLoopOK, "destroyServoLoop returned %d", result);
  const int ticks = app.ticks.load();
  EXPECT(ticks >= kTicksWanted, "only %d servo ticks", ticks);
  EXPECT(app.failures.load() == 0, "%d ticks failed, the last with %d", app.failures.load(),
         app.lastError.load());

  result = device.DisableTandrelForces();
  EXPECT(result == kTandrelOK, "DisableTandrelForces returned %d", result);
  result = device.DisableTandrel();
  EXPECT(result == kTandrelOK, "DisableTandrel returned %d", result);
  EXPECT(update_tandrel(handle) == kTandrelBadHandle, "the closed handle is still accepted");
  EXPECT(CIOLibAPI::FindTandrel(name) == nullptr, "the closed object is still registered");
  std::printf("tandrel_cxx_client: %d servo ticks, device closed\n", ticks);

  if (leftOpen != nullptr) {
    const int other = init_tandrel(leftOpen);
    EXPECT(other >= 0, "init_tandrel(\"%s\") returned %d", leftOpen, other);
    std::printf("tandrel_cxx_client: \"%s\" left open for the library to close\n", leftOpen);
  }
  return 0;
}
