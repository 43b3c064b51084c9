/*
 * Imitates a service manager in memory, so that code which starts, stops and queries services can
 * run without a real one. Opening the manager gives a handle, which opens services by name; the
 * handles given for them carry the access that later calls check. Each handle call takes the lock,
 * decides its result, changes the service's state if it succeeds, and adds a journal line even
 * when it fails. Errors set through Fail replace the normal outcome of a call that has passed its
 * earlier checks. Services, handles, injected errors and the journal share one mutex.
 */
#include "platform/fake_services.h"

#include <cstdio>

namespace platform {
namespace {

// The longest result, "0xFFFFFFFF", takes 11 bytes with its terminator and fits the buffer.
std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

// Adding a name again replaces its state. Handles keep the name rather than a pointer, so those
// already open see the new entry.
void FakeServiceManager::AddService(const std::string& name, DWORD state, int stopPendingQueries) {
  std::lock_guard lock(mutex_);
  services_[name] = Service{state, stopPendingQueries, 0};
}

// The error stays in force for every later call until it is cleared with 0. `call` must be spelled
// as the methods look it up, such as "StartService"; CloseServiceHandle looks up none.
void FakeServiceManager::Fail(const std::string& call, DWORD error) {
  std::lock_guard lock(mutex_);
  if (error == 0) {
    failures_.erase(call);
  } else {
    failures_[call] = error;
  }
}

// Unlike QueryServiceState, this neither writes to the journal nor moves a pending stop on. An
// unknown name gives 0.
DWORD FakeServiceManager::State(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = services_.find(name);
  return it == services_.end() ? 0 : it->second.state;
}

std::vector<std::string> FakeServiceManager::Journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

// Counts manager and service handles not yet closed, so a count above 0 at the end shows a leak.
size_t FakeServiceManager::OpenHandles() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

// The caller must hold the mutex, as for Injected and Log. A handle of the wrong kind is treated
// like an unknown one, and the pointer is good only until that handle is closed.
const FakeServiceManager::Handle* FakeServiceManager::Find(ServiceHandle handle, bool manager) const {
  const auto it = handles_.find(handle);
  if (it == handles_.end() || it->second.manager != manager) return nullptr;
  return &it->second;
}

DWORD FakeServiceManager::Injected(const std::string& call) const {
  const auto it = failures_.find(call);
  return it == failures_.end() ? ERROR_SUCCESS : it->second;
}

void FakeServiceManager::Log(std::string line) { journal_.push_back(std::move(line)); }

DWORD FakeServiceManager::OpenManager(DWORD access, ServiceHandle* manager) {
  std::lock_guard lock(mutex_);
  DWORD result = manager == nullptr ? ERROR_INVALID_PARAMETER : Injected("OpenManager");
  // A failed open leaves 0 in the caller's handle, not an old value.
  if (manager != nullptr) *manager = 0;
  if (result == ERROR_SUCCESS) {
    *manager = nextHandle_++;
    // Managers and services draw on the same counter, so a closed handle's number is not given out
    // again by the next open.
    handles_[*manager] = Handle{true, {}, access};
  }
  Log("OpenManager(" + Hex(access) + ") = " + std::to_string(result));
  return result;
}

DWORD FakeServiceManager::OpenService(ServiceHandle manager, const std::string& name, DWORD access,
                                      ServiceHandle* service) {
  std::lock_guard lock(mutex_);
  DWORD result = ERROR_SUCCESS;
  if (service == nullptr) {
    result = ERROR_INVALID_PARAMETER;
  } else if (Find(manager, true) == nullptr) {
    // The manager handle is checked before the injected error, and that before the name, so an
    // injected error shows even for a service that does not exist.
    result = ERROR_INVALID_HANDLE;
  } else if ((result = Injected("OpenService")) == ERROR_SUCCESS && services_.count(name) == 0) {
    result = ERROR_SERVICE_DOES_NOT_EXIST;
  }
  if (service != nullptr) *service = 0;
  if (result == ERROR_SUCCESS) {
    *service = nextHandle_++;
    // The access asked for is granted as it is and only recorded; the calls that use the handle
    // enforce it.
    handles_[*service] = Handle{false, name, access};
  }
  Log("OpenService(" + name + ", " + Hex(access) + ") = " + std::to_string(result));
  return result;
}

DWORD FakeServiceManager::StartService(ServiceHandle service) {
  std::lock_guard lock(mutex_);
  const Handle* handle = Find(service, false);
  DWORD result = ERROR_SUCCESS;
  if (handle == nullptr) {
    result = ERROR_INVALID_HANDLE;
  } else if ((handle->access & SERVICE_START) == 0) {
    // Missing access is reported ahead of an injected error, so a test of Fail needs a handle
    // opened with SERVICE_START.
    result = ERROR_ACCESS_DENIED;
  } else if ((result = Injected("StartService")) == ERROR_SUCCESS) {
    // OpenService found this name before it made the handle, so the lookup meets an existing
    // entry.
    Service& s = services_[handle->name];
    // A stop still pending counts as running, as on the original platform.
    if (s.state != SERVICE_STOPPED) {
      result = ERROR_SERVICE_ALREADY_RUNNING;
    } else {
      s.state = SERVICE_RUNNING;
    }
  }
  Log("StartService(" + (handle != nullptr ? handle->name : std::string("?")) +
      ") = " + std::to_string(result));
  return result;
}

DWORD FakeServiceManager::ControlService(ServiceHandle service, DWORD control, DWORD* state) {
  std::lock_guard lock(mutex_);
  const Handle* handle = Find(service, false);
  DWORD result = ERROR_SUCCESS;
  if (handle == nullptr) {
    result = ERROR_INVALID_HANDLE;
  } else if (control != SERVICE_CONTROL_STOP) {
    result = ERROR_INVALID_PARAMETER;
  } else if ((handle->access & SERVICE_STOP) == 0) {
    result = ERROR_ACCESS_DENIED;
  } else if ((result = Injected("ControlService")) == ERROR_SUCCESS) {
    Service& s = services_[handle->name];
    if (s.state == SERVICE_STOPPED) {
      result = ERROR_SERVICE_NOT_ACTIVE;
    } else if (s.state == SERVICE_STOP_PENDING) {
      result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    } else if (s.stopPendingQueries == 0) {
      s.state = SERVICE_STOPPED;
    } else {
      s.state = SERVICE_STOP_PENDING;
      // With stopPendingQueries 2, the stop itself and the next two queries answer pending; the
      // second of them brings pendingLeft to 0, and the third query answers stopped.
      s.pendingLeft = s.stopPendingQueries;
    }
    // The state is also written when the service is already stopped or stopping, but not after a
    // refused handle, control or access, nor an injected error.
    if (state != nullptr) *state = s.state;
  }
  Log("ControlService(" + (handle != nullptr ? handle->name : std::string("?")) + ", " +
      std::to_string(control) + ") = " + std::to_string(result));
  return result;
}

DWORD FakeServiceManager::QueryServiceState(ServiceHandle service, DWORD* state) {
  std::lock_guard lock(mutex_);
  const Handle* handle = Find(service, false);
  DWORD result = ERROR_SUCCESS;
  DWORD answer = 0;
  if (handle == nullptr || state == nullptr) {
    // With both arguments wrong, the handle's error is the one reported.
    result = handle == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER;
  } else if ((handle->access & SERVICE_QUERY_STATUS) == 0) {
    result = ERROR_ACCESS_DENIED;
  } else if ((result = Injected("QueryServiceState")) == ERROR_SUCCESS) {
    Service& s = services_[handle->name];
    // Taken before the step below, so the query that ends the wait still answers pending.
    answer = s.state;
    // The query that sees the last pending answer moves the service on.
    if (s.state == SERVICE_STOP_PENDING && s.pendingLeft > 0 && --s.pendingLeft == 0) {
      s.state = SERVICE_STOPPED;
    }
    *state = answer;
  }
  Log("QueryServiceState(" + (handle != nullptr ? handle->name : std::string("?")) +
      ") = " + std::to_string(result) + (result == ERROR_SUCCESS ? " state " + std::to_string(answer) : ""));
  return result;
}

DWORD FakeServiceManager::CloseServiceHandle(ServiceHandle handle) {
  std::lock_guard lock(mutex_);
  const auto it = handles_.find(handle);
  DWORD result = ERROR_INVALID_HANDLE;
  std::string what = "?";
  if (it != handles_.end()) {
    // The name is copied for the journal before erase destroys the entry. A second close of the
    // same handle finds nothing and gives ERROR_INVALID_HANDLE.
    what = it->second.manager ? "manager" : it->second.name;
    // Only this handle goes: closing a manager leaves the service handles opened through it
    // usable.
    handles_.erase(it);
    result = ERROR_SUCCESS;
  }
  Log("CloseServiceHandle(" + what + ") = " + std::to_string(result));
  return result;
}

}  // namespace platform
