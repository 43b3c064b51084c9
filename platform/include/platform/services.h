#pragma once
// The service control manager of the original platform, as the configuration utility uses it:
// open the manager of the local machine, open a service by name, start it, send it the stop
// control and query its state. Every call returns 0 or a system error code; a handle is 0 when
// nothing was opened. SystemServiceManager() is this system's manager, in which no service of
// the original platform exists; FakeServiceManager (fake_services.h) models one for tests.
#include <cstdint>
#include <string>

#include "platform/win32_host.h"

namespace platform {

using ServiceHandle = uintptr_t;

// Access rights.
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

inline constexpr DWORD SERVICE_CONTROL_STOP = 1;

// Service states.
inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;

// Error codes of the service calls.
inline constexpr DWORD ERROR_OPEN_FAILED = 110;
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  // A connection to the service control manager of the local machine.
  virtual DWORD OpenManager(DWORD access, ServiceHandle* manager) = 0;
  // The service `name`, opened through `manager` with `access`.
  virtual DWORD OpenService(ServiceHandle manager, const std::string& name, DWORD access,
                            ServiceHandle* service) = 0;
  // Asks the service to start, with no arguments; ERROR_SERVICE_ALREADY_RUNNING when it (or a
  // stop of it still pending) is there. Does not wait for it to run.
  virtual DWORD StartService(ServiceHandle service) = 0;
  // Sends `control`; `*state` is the service's state after the request was taken.
  virtual DWORD ControlService(ServiceHandle service, DWORD control, DWORD* state) = 0;
  virtual DWORD QueryServiceState(ServiceHandle service, DWORD* state) = 0;
  // Closes a manager or a service handle.
  virtual DWORD CloseServiceHandle(ServiceHandle handle) = 0;
};

// This system's manager: it opens, and every service name is unknown
// (ERROR_SERVICE_DOES_NOT_EXIST), so no service handle ever exists.
ServiceManager& SystemServiceManager();

}  // namespace platform
