// Copies, moves and assignments of the device API object. Every object copied from an open one
// refers to the same device object, which works on the record and name of one of them (the
// object whose m_DeviceData its data pointer names). A list beside the registry tells which
// objects refer to a device that more than one object refers to; a device one object holds
// alone is in no list. The class keeps its layout: nothing of this is kept in the objects.
#include <algorithm>
#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

#include "api/iolib_api.h"
#include "devices/haptic_device.h"

namespace {

struct Holding {
  CIOLibAPI* holder;
  CHapticDevice* device;
};

// Made at the first copy of an open object and never freed, so that objects ending late in the
// process's exit (global objects, the library's unload) still find it.
std::vector<Holding>* holdings = nullptr;
std::mutex holdingsMutex;

bool Listed(const std::vector<Holding>& list, const CIOLibAPI* holder) {
  return std::any_of(list.begin(), list.end(), [&](const Holding& h) { return h.holder == holder; });
}

// `copy` refers to `source`'s device as well. False when there is no memory for the entries.
bool AddHolder(CIOLibAPI* source, CIOLibAPI* copy) {
  std::lock_guard<std::mutex> lock(holdingsMutex);
  try {
    if (holdings == nullptr) holdings = new std::vector<Holding>();
    holdings->reserve(holdings->size() + 2);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!Listed(*holdings, source)) holdings->push_back({source, source->m_Device});
  holdings->push_back({copy, source->m_Device});
  return true;
}

// Takes `holder` off the list and gives another object that goes on referring to `device`, or
// null when none does. A device left with one object referring to it leaves the list.
CIOLibAPI* RemoveHolder(const CIOLibAPI* holder, const CHapticDevice* device) {
  std::lock_guard<std::mutex> lock(holdingsMutex);
  if (holdings == nullptr) return nullptr;
  std::vector<Holding>& list = *holdings;
  const auto own =
      std::find_if(list.begin(), list.end(), [&](const Holding& h) { return h.holder == holder; });
  if (own == list.end()) return nullptr;
  const CHapticDevice* listed = own->device;
  list.erase(own);
  // An object that cleared its own device pointer no longer refers to the device.
  std::erase_if(list, [&](const Holding& h) { return h.device == listed && h.holder->m_Device != listed; });
  const auto count =
      std::count_if(list.begin(), list.end(), [&](const Holding& h) { return h.device == listed; });
  const auto other =
      std::find_if(list.begin(), list.end(), [&](const Holding& h) { return h.device == listed; });
  CIOLibAPI* next = other != list.end() && listed == device ? other->holder : nullptr;
  if (count == 1) list.erase(other);
  return next;
}

// `to` takes `from`'s place in the list.
void ReplaceHolder(const CIOLibAPI* from, CIOLibAPI* to) {
  std::lock_guard<std::mutex> lock(holdingsMutex);
  if (holdings == nullptr) return;
  for (Holding& h : *holdings) {
    if (h.holder == from) h.holder = to;
  }
}

// `to` takes `from`'s registry slot, when `from` has one.
void PassSlot(const CIOLibAPI* from, CIOLibAPI* to) {
  for (int slot = 0; slot < CIOLibAPI::m_MaxTandrels; ++slot) {
    if (CIOLibAPI::m_TandrelArray[slot] != from) continue;
    CIOLibAPI::m_TandrelArray[slot] = to;
    to->m_Handle = slot;
    return;
  }
}

}  // namespace

// CTimer is assignable but declares no copy constructor: copy by assignment.
CIOLibAPI::CIOLibAPI(const CIOLibAPI& other) : m_RateTimer() {
  CopyMembers(other);
  if (m_Device != nullptr && !AddHolder(const_cast<CIOLibAPI*>(&other), this)) {
    m_Device = nullptr;
    m_Connection = nullptr;
    m_Handle = -1;
  }
}

CIOLibAPI::CIOLibAPI(CIOLibAPI&& other) noexcept : m_RateTimer() {
  CopyMembers(other);
  TakeDeviceOf(other);
}

CIOLibAPI& CIOLibAPI::operator=(const CIOLibAPI& other) {
  if (this == &other) return *this;
  // The device this object drove is not lost: another object referring to it takes it on, or
  // it is closed here with its arm switched off.
  if (!HandDeviceOn() && m_Device != nullptr) DisableTandrel();
  RemoveTandrel(this);
  CopyMembers(other);
  if (m_Device != nullptr && !AddHolder(const_cast<CIOLibAPI*>(&other), this)) {
    m_Device = nullptr;
    m_Connection = nullptr;
    m_Handle = -1;
  }
  return *this;
}

CIOLibAPI& CIOLibAPI::operator=(CIOLibAPI&& other) {
  if (this == &other) return *this;
  if (!HandDeviceOn() && m_Device != nullptr) DisableTandrel();
  RemoveTandrel(this);
  CopyMembers(other);
  TakeDeviceOf(other);
  return *this;
}

void CIOLibAPI::CopyMembers(const CIOLibAPI& other) noexcept {
  std::copy(std::begin(other.m_DeviceName), std::end(other.m_DeviceName), m_DeviceName);
  std::copy(std::begin(other.m_SerialNumber), std::end(other.m_SerialNumber), m_SerialNumber);
  m_Handle = other.m_Handle;
  m_RateTimer = other.m_RateTimer;
  m_DeviceData = other.m_DeviceData;
  m_Info = other.m_Info;
  m_Device = other.m_Device;
  m_Connection = other.m_Connection;
  std::copy(std::begin(other.m_Adapters), std::end(other.m_Adapters), m_Adapters);
  m_NumAdapters = other.m_NumAdapters;
  m_System = other.m_System;
  m_RampUpdates = other.m_RampUpdates;
  m_LastForceTransfer = other.m_LastForceTransfer;
  m_GapLoggedAfter = other.m_GapLoggedAfter;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  static_assert(sizeof(CIOLibAPI) == offsetof(CIOLibAPI, m_GapLoggedAfter) + sizeof m_GapLoggedAfter,
                "a member added to CIOLibAPI is copied here too, and handed on with the device");
#pragma GCC diagnostic pop
}

bool CIOLibAPI::HandDeviceOn() {
  CIOLibAPI* next = RemoveHolder(this, m_Device);
  if (next == nullptr) return false;
  if (m_Device->data == &m_DeviceData) {
    // The device's state is in this object's record: the next object takes it whole, so that
    // it goes on where this one stopped.
    next->CopyMembers(*this);
    m_Device->MoveRecord(&next->m_DeviceData, next->m_DeviceName);
  }
  PassSlot(this, next);
  m_Device = nullptr;
  m_Connection = nullptr;
  m_Handle = -1;
  return true;
}

void CIOLibAPI::TakeDeviceOf(CIOLibAPI& other) noexcept {
  if (m_Device != nullptr) {
    ReplaceHolder(&other, this);
    if (m_Device->data == &other.m_DeviceData) m_Device->MoveRecord(&m_DeviceData, m_DeviceName);
  }
  PassSlot(&other, this);
  other.m_Device = nullptr;
  other.m_Connection = nullptr;
  other.m_Handle = -1;
  other.m_DeviceName[0] = '\0';
  other.m_DeviceData.forcesEnabled = 0;
}

void ForgetSharedDevicesAfterFork() {
  new (&holdingsMutex) std::mutex;
  if (holdings == nullptr) return;
  for (const Holding& h : *holdings) {
    h.holder->m_Device = nullptr;
    h.holder->m_Connection = nullptr;
    h.holder->m_DeviceData.forcesEnabled = 0;
    h.holder->m_Handle = -1;
  }
  holdings->clear();
}

bool DeviceIsShared(const CIOLibAPI* api) {
  std::lock_guard<std::mutex> lock(holdingsMutex);
  return holdings != nullptr && Listed(*holdings, api);
}
