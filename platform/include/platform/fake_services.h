#pragma once
// A service control manager for tests: services with a state, a journal of every call and
// injected failures. A stop leaves a service stop-pending for a given number of state queries
// (or for good), so that a caller that starts it again too early is seen to fail.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/services.h"

namespace platform {

class FakeServiceManager final : public ServiceManager {
 public:
  // A stop that never completes.
  static constexpr int kNeverStops = -1;

  // Adds (or resets) a service. After a stop it answers SERVICE_STOP_PENDING to that many
  // state queries and then SERVICE_STOPPED (0: stopped at once).
  void AddService(const std::string& name, DWORD state = SERVICE_RUNNING, int stopPendingQueries = 0);
  // Every later call of that kind fails with `error` (0 clears it): "OpenManager",
  // "OpenService", "StartService", "ControlService", "QueryServiceState".
  void Fail(const std::string& call, DWORD error);

  // The service's state; 0 for a name that does not exist.
  DWORD State(const std::string& name) const;
  // One line a call: "Call(arguments) = result", in the order made.
  std::vector<std::string> Journal() const;
  // Handles opened and not closed yet.
  size_t OpenHandles() const;

  DWORD OpenManager(DWORD access, ServiceHandle* manager) override;
  DWORD OpenService(ServiceHandle manager, const std::string& name, DWORD access,
                    ServiceHandle* service) override;
  DWORD StartService(ServiceHandle service) override;
  DWORD ControlService(ServiceHandle service, DWORD control, DWORD* state) override;
  DWORD QueryServiceState(ServiceHandle service, DWORD* state) override;
  DWORD CloseServiceHandle(ServiceHandle handle) override;

 private:
  struct Service {
    DWORD state = SERVICE_RUNNING;
    int stopPendingQueries = 0;
    int pendingLeft = 0;
  };
  struct Handle {
    bool manager = false;
    std::string name;  // services only
    DWORD access = 0;
  };
  // The open handle, or null; under mutex_.
  const Handle* Find(ServiceHandle handle, bool manager) const;
  DWORD Injected(const std::string& call) const;
  void Log(std::string line);

  mutable std::mutex mutex_;
  std::map<std::string, Service> services_;
  std::map<ServiceHandle, Handle> handles_;
  std::map<std::string, DWORD> failures_;
  std::vector<std::string> journal_;
  ServiceHandle nextHandle_ = 0x100;
};

}  // namespace platform
