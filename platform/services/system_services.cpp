// This system has no service of the original platform: the manager opens, every service name is
// unknown, and only manager handles exist.
#include <mutex>
#include <set>

#include "platform/services.h"

namespace platform {
namespace {

// Hands out numbered manager handles and keeps the open ones in a set behind one mutex, so that a
// service lookup or a close can tell a live handle from a closed one. Start, control and query
// refuse their handle without looking at the set, as no call here gives out a service handle.
class SystemServices final : public ServiceManager {
 public:
  DWORD OpenManager(DWORD, ServiceHandle* manager) override {
    if (manager == nullptr) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    *manager = next_++;
    managers_.insert(*manager);
    return ERROR_SUCCESS;
  }

  DWORD OpenService(ServiceHandle manager, const std::string&, DWORD, ServiceHandle* service) override {
    // The output is zeroed before the manager is checked, so it holds 0 after either of the later
    // errors.
    if (service == nullptr) return ERROR_INVALID_PARAMETER;
    *service = 0;
    std::lock_guard lock(mutex_);
    if (managers_.count(manager) == 0) return ERROR_INVALID_HANDLE;
    return ERROR_SERVICE_DOES_NOT_EXIST;
  }

  DWORD StartService(ServiceHandle) override { return ERROR_INVALID_HANDLE; }
  DWORD ControlService(ServiceHandle, DWORD, DWORD*) override { return ERROR_INVALID_HANDLE; }
  DWORD QueryServiceState(ServiceHandle, DWORD*) override { return ERROR_INVALID_HANDLE; }

  DWORD CloseServiceHandle(ServiceHandle handle) override {
    std::lock_guard lock(mutex_);
    // A second close of the same handle erases nothing and fails.
    return managers_.erase(handle) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  }

 private:
  std::mutex mutex_;
  std::set<ServiceHandle> managers_;
  // Closing leaves the counter alone: after 0x100 is closed, the next manager gets 0x101.
  ServiceHandle next_ = 0x100;
};

}  // namespace

ServiceManager& SystemServiceManager() {
  static SystemServices services;
  return services;
}

}  // namespace platform
