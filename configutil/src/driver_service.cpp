/*
 * Stops and starts a system service by name over one service manager handle, which the control
 * object owns and closes. Each operation opens its own service handle and closes it before
 * returning. RestartDriverService runs the whole sequence: open, stop, and if the port is in use,
 * wait and start.
 */
#include "src/driver_service.h"

namespace configutil {

DriverServiceControl::DriverServiceControl(platform::ServiceManager& services, platform::Clock& clock)
    : services_(services), clock_(clock) {}

DriverServiceControl::~DriverServiceControl() { CloseManager(); }

bool DriverServiceControl::OpenManager() {
  // Closing first keeps a repeated call from leaking the earlier handle.
  CloseManager();
  if (services_.OpenManager(platform::SC_MANAGER_ALL_ACCESS, &manager_) != platform::ERROR_SUCCESS) {
    manager_ = 0;
  }
  return manager_ != 0;
}

void DriverServiceControl::CloseManager() {
  if (manager_ == 0) return;
  services_.CloseServiceHandle(manager_);
  manager_ = 0;
}

int DriverServiceControl::StartDriverService(const QString& name) {
  if (manager_ == 0) return static_cast<int>(platform::ERROR_INVALID_HANDLE);
  platform::ServiceHandle service = 0;
  if (services_.OpenService(manager_, name.toStdString(), platform::SERVICE_ALL_ACCESS, &service) !=
      platform::ERROR_SUCCESS) {
    return static_cast<int>(platform::ERROR_OPEN_FAILED);
  }
  platform::DWORD result = services_.StartService(service);
  // A service that already runs is what the caller wants, so it counts as success.
  if (result == platform::ERROR_SERVICE_ALREADY_RUNNING) result = platform::ERROR_SUCCESS;
  services_.CloseServiceHandle(service);
  return static_cast<int>(result);
}

int DriverServiceControl::StopDriverService(const QString& name) {
  if (manager_ == 0) return static_cast<int>(platform::ERROR_INVALID_HANDLE);
  platform::ServiceHandle service = 0;
  if (services_.OpenService(manager_, name.toStdString(), platform::SERVICE_ALL_ACCESS, &service) !=
      platform::ERROR_SUCCESS) {
    return static_cast<int>(platform::ERROR_OPEN_FAILED);
  }
  platform::DWORD state = 0;
  const platform::DWORD result = services_.ControlService(service, platform::SERVICE_CONTROL_STOP, &state);
  services_.CloseServiceHandle(service);
  return static_cast<int>(result);
}

bool DriverServiceControl::WaitUntilStopped(const QString& name) {
  if (manager_ == 0) return false;
  platform::ServiceHandle service = 0;
  if (services_.OpenService(manager_, name.toStdString(), platform::SERVICE_QUERY_STATUS, &service) !=
      platform::ERROR_SUCCESS) {
    return false;
  }
  const uint32_t start = clock_.TickCountMs();
  bool stopped = false;
  for (;;) {
    platform::DWORD state = 0;
    if (services_.QueryServiceState(service, &state) != platform::ERROR_SUCCESS) break;
    if (state == platform::SERVICE_STOPPED) {
      stopped = true;
      break;
    }
    // The unsigned difference stays right when the tick counter wraps. The check follows the
    // query, so the state is read at least once; with a start at 1000 ms, the first check at 6000
    // ms or later gives up.
    if (clock_.TickCountMs() - start >= kStopWaitMs) break;
    clock_.SleepMs(kStopPollMs);
  }
  services_.CloseServiceHandle(service);
  return stopped;
}

void RestartDriverService(platform::ServiceManager& services, platform::Clock& clock,
                          bool parallelPortInUse) {
  DriverServiceControl control(services, clock);
  // If this fails the handle stays 0 and each later call returns at once, so no result needs
  // checking.
  control.OpenManager();
  control.StopDriverService(kDriverServiceName);
  if (parallelPortInUse) {
    // The start is tried even when this wait fails.
    control.WaitUntilStopped(kDriverServiceName);
    control.StartDriverService(kDriverServiceName);
  }
  control.CloseManager();
}

}  // namespace configutil
