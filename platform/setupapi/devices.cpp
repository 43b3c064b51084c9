// Device information sets over the store's device nodes, their id properties, their removal,
// and the driver update of present devices.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "platform/setupapi.h"
#include "setupapi/install.h"

namespace platform {
namespace driverstore {
namespace {

// Turns the store's devices file into snapshots that callers walk by handle, and rewrites that
// file when a device is removed or given a driver. SetupDiGetClassDevsW filters the nodes into a
// heap-allocated set and records its address; the other set calls accept a handle only while that
// address is recorded, and find a member by the DevInst that SetupDiEnumDeviceInfo wrote. A set is
// not refreshed, so a removed device stays listed in it. The driver update takes no set: it reads
// the nodes afresh, picks an install section from the INF and applies it to each matching present
// device.
struct DeviceNode {
  std::string id;
  bool present = false;
  std::vector<std::string> hardware;
  std::vector<std::string> compatible;
  std::string classText;
};

struct DeviceSet {
  std::vector<DeviceNode> nodes;
};
std::mutex setMutex;
// Addresses of the sets not yet destroyed. A handle is looked up here by its pointer value before
// it is cast, so an unknown one is refused without being dereferenced.
std::set<const void*> openSets;

DeviceSet* SetOfHandle(HDEVINFO handle) {
  std::lock_guard lock(setMutex);
  return openSets.count(handle) != 0 ? static_cast<DeviceSet*>(handle) : nullptr;
}

// Parts are trimmed and empty ones dropped, in the order of the file: "A, ,B" gives "A" and "B". A
// null text, from a key the section lacks, gives an empty list.
std::vector<std::string> SplitIds(const std::string* text) {
  std::vector<std::string> ids;
  if (text == nullptr) return ids;
  size_t start = 0;
  for (;;) {
    const size_t comma = text->find(',', start);
    std::string id =
        Trim(text->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!id.empty()) ids.push_back(std::move(id));
    // The test comes after the part is stored, as the last part has no comma behind it.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return ids;
}

// Each section is one device and its name is the device's id. Keys that are missing leave the
// defaults, so a device without "present" counts as absent, as does one with a value other than
// "1".
std::vector<DeviceNode> ReadNodes(const std::string& store) {
  std::vector<DeviceNode> nodes;
  for (const IniSection& section : ReadIni(DevicesPath(store)).sections) {
    DeviceNode node;
    node.id = section.name;
    const std::string* present = section.Get("present");
    node.present = present != nullptr && Trim(*present) == "1";
    node.hardware = SplitIds(section.Get("hardware"));
    node.compatible = SplitIds(section.Get("compatible"));
    if (const std::string* text = section.Get("class")) node.classText = Trim(*text);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

std::string GuidText(const Guid& guid) {
  // The text takes 38 characters and its terminator, which fits in 40.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.data1,
                guid.data2, guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3],
                guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
  return text;
}

// Text that does not yield all eleven numbers gives the zero Guid, so a device with no class is
// enumerated with a zero ClassGuid. The numbers are read into unsigned variables because %x writes
// a whole unsigned, and are narrowed afterwards.
Guid ParseGuid(const std::string& text) {
  Guid guid{};
  unsigned d[11] = {};
  if (std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d[0], &d[1], &d[2], &d[3], &d[4],
                  &d[5], &d[6], &d[7], &d[8], &d[9], &d[10]) == 11) {
    guid.data1 = d[0];
    guid.data2 = static_cast<uint16_t>(d[1]);
    guid.data3 = static_cast<uint16_t>(d[2]);
    for (int i = 0; i < 8; ++i) guid.data4[i] = static_cast<uint8_t>(d[3 + i]);
  }
  return guid;
}

// The set's member a device data names; null (with the error set in `call`) when it names none.
const DeviceNode* MemberOf(HDEVINFO handle, const SP_DEVINFO_DATA* data, Call& call) {
  const DeviceSet* set = SetOfHandle(handle);
  if (set == nullptr) {
    call.Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
    call.Fail(ERROR_INVALID_USER_BUFFER);
    return nullptr;
  }
  // DevInst counts from one: a set of three nodes takes 1 to 3, and the 0 of a zero-filled
  // structure names no device.
  if (data->DevInst == 0 || data->DevInst > set->nodes.size()) {
    call.Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &set->nodes[data->DevInst - 1];
}

bool HasId(const DeviceNode& node, const std::string& id) {
  for (const auto* ids : {&node.hardware, &node.compatible})
    for (const std::string& own : *ids)
      if (EqualNoCase(own, id)) return true;
  return false;
}

// The install section the INF's models give `id` on the store's system; empty when none.
std::string ModelSection(const InfFile& inf, const std::string& id, bool is64Bit) {
  const std::string decoration = is64Bit ? "NTamd64" : "NTx86";
  const InfSection* manufacturers = inf.Find("Manufacturer");
  if (manufacturers == nullptr) return {};
  for (const InfLine& maker : manufacturers->lines) {
    if (maker.fields.empty()) continue;
    // Field 0 names the models section and the fields after it list the systems it is decorated
    // for. The line "Models,NTx86,NTamd64" leads to the section "Models.NTamd64" on a 64-bit
    // store, while "Models" alone is looked up without a suffix.
    std::string models = maker.fields[0];
    if (maker.fields.size() > 1) {
      bool listed = false;
      for (size_t i = 1; i < maker.fields.size(); ++i)
        listed = listed || EqualNoCase(maker.fields[i], decoration);
      // A maker that lists systems but not this one is passed over; its undecorated section is not
      // tried.
      if (!listed) continue;
      models += '.' + decoration;
    }
    const InfSection* section = inf.Find(models);
    if (section == nullptr) continue;
    // In a model line field 0 is the install section and the ids follow, so "Inst,ID1,ID2" gives
    // "Inst" for either id. The first match in file order wins, whatever its position among the
    // ids.
    for (const InfLine& model : section->lines)
      for (size_t i = 1; i < model.fields.size(); ++i)
        if (EqualNoCase(model.fields[i], id)) return model.fields[0];
  }
  return {};
}

}  // namespace
}  // namespace driverstore

using namespace driverstore;

// An empty result is still a success with a valid handle. The caller owns the set and gives it
// back through SetupDiDestroyDeviceInfoList.
HDEVINFO SetupDiGetClassDevsW(const Guid* classGuid, const wchar_t* enumerator, HWND, DWORD flags) {
  Call call("SetupDiGetClassDevsW", std::string(classGuid != nullptr ? GuidText(*classGuid) : "NULL") + ", " +
                                        Quoted(enumerator) + ", " + Hex(flags));
  if (!call.Ready()) return INVALID_HANDLE_VALUE;
  if ((flags & ~DWORD{0x1F}) != 0) {
    call.Fail(ERROR_INVALID_FLAGS);
    return INVALID_HANDLE_VALUE;
  }
  // Device interfaces are listed by the 1394 class library, not here.
  if ((flags & DIGCF_DEVICEINTERFACE) != 0 || ((flags & DIGCF_ALLCLASSES) == 0 && classGuid == nullptr)) {
    call.Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto set = std::make_unique<DeviceSet>();
  for (DeviceNode& node : ReadNodes(call.Store())) {
    if ((flags & DIGCF_PRESENT) != 0 && !node.present) continue;
    // classGuid can be dereferenced here because a null one without DIGCF_ALLCLASSES was refused
    // above. With that flag the class is not compared at all.
    if ((flags & DIGCF_ALLCLASSES) == 0 && !EqualNoCase(node.classText, GuidText(*classGuid))) continue;
    // The enumerator is the part of the id before its first backslash, "USB" in "USB\X\1". An id
    // without a backslash is compared whole.
    if (enumerator != nullptr && !EqualNoCase(node.id.substr(0, node.id.find('\\')), WideToUtf8(enumerator)))
      continue;
    set->nodes.push_back(std::move(node));
  }
  // The count has to be read before release() below leaves the pointer null.
  call.Succeed(std::to_string(set->nodes.size()) + " devices");
  std::lock_guard lock(setMutex);
  DeviceSet* handle = set.release();
  openSets.insert(handle);
  return handle;
}

// Callers count index up from 0 until ERROR_NO_MORE_ITEMS, with cbSize filled in before the call.
BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, SP_DEVINFO_DATA* data) {
  Call call("SetupDiEnumDeviceInfo", std::to_string(index));
  if (!call.Ready()) return FALSE;
  const DeviceSet* set = SetOfHandle(handle);
  if (set == nullptr) return call.Fail(ERROR_INVALID_HANDLE);
  if (data == nullptr) return call.Fail(ERROR_INVALID_PARAMETER);
  if (data->cbSize != sizeof(SP_DEVINFO_DATA)) return call.Fail(ERROR_INVALID_USER_BUFFER);
  if (index >= set->nodes.size()) return call.Fail(ERROR_NO_MORE_ITEMS);
  data->ClassGuid = ParseGuid(set->nodes[index].classText);
  // Index 0 becomes DevInst 1, and MemberOf takes the one off again.
  data->DevInst = index + 1;
  data->Reserved = index;
  return call.Succeed('"' + set->nodes[index].id + '"');
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
  Call call("SetupDiDestroyDeviceInfoList", "");
  if (!call.Ready()) return FALSE;
  std::lock_guard lock(setMutex);
  // The address is erased before the set is freed, both under the lock, so a repeated destroy
  // finds nothing and does not free the memory twice.
  if (openSets.erase(handle) == 0) return call.Fail(ERROR_INVALID_HANDLE);
  delete static_cast<DeviceSet*>(handle);
  return call.Succeed();
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO handle, SP_DEVINFO_DATA* data, DWORD property,
                                       DWORD* dataType, uint8_t* buffer, DWORD bufferSize,
                                       DWORD* requiredSize) {
  Call call("SetupDiGetDeviceRegistryPropertyW",
            std::string(data != nullptr ? std::to_string(data->DevInst) : "NULL") + ", " + Hex(property) +
                ", " + std::to_string(bufferSize));
  if (!call.Ready()) return FALSE;
  const DeviceNode* node = MemberOf(handle, data, call);
  if (node == nullptr) return FALSE;
  if (property != SPDRP_HARDWAREID && property != SPDRP_COMPATIBLEIDS) return call.Fail(0xE0000209);
  // A null buffer of size 0 is let through as a question for the size: it ends in
  // ERROR_INSUFFICIENT_BUFFER with requiredSize filled in.
  if (buffer == nullptr && bufferSize != 0) return call.Fail(ERROR_INVALID_PARAMETER);
  const std::vector<std::string>& ids = property == SPDRP_HARDWAREID ? node->hardware : node->compatible;
  if (ids.empty()) return call.Fail(ERROR_INVALID_DATA);
  // Each id ends in a zero and one more zero closes the list. The ids "A" and "BC" take 2 + 3 + 1
  // = 6 characters, which is 24 bytes where wchar_t has four.
  std::wstring multi;
  for (const std::string& id : ids) {
    multi += Utf8ToWide(id);
    multi += L'\0';
  }
  multi += L'\0';
  const DWORD bytes = static_cast<DWORD>(multi.size() * sizeof(wchar_t));
  // Size and type are written before the buffer is measured, so that a caller whose buffer is too
  // small learns what to allocate.
  if (requiredSize != nullptr) *requiredSize = bytes;
  if (dataType != nullptr) *dataType = REG_MULTI_SZ;
  if (bufferSize < bytes) return call.Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, multi.data(), bytes);
  return call.Succeed(std::to_string(bytes) + " bytes");
}

BOOL SetupDiCallClassInstaller(UINT function, HDEVINFO handle, SP_DEVINFO_DATA* data) {
  Call call("SetupDiCallClassInstaller",
            Hex(function) + ", " + (data != nullptr ? std::to_string(data->DevInst) : std::string("NULL")));
  if (!call.Ready()) return FALSE;
  const DeviceNode* node = MemberOf(handle, data, call);
  if (node == nullptr) return FALSE;
  // Only the removal is modelled.
  if (function != DIF_REMOVE) return call.Fail(ERROR_INVALID_PARAMETER);
  // The file is read again because the set may be older than the store: removing the same member
  // twice passes MemberOf both times and fails here the second time.
  IniDocument devices = ReadIni(DevicesPath(call.Store()));
  if (devices.Find(node->id) == nullptr) return call.Fail(ERROR_NO_SUCH_DEVINST);
  devices.Erase(node->id);
  IniDocument registry = ReadIni(RegistryPath(call.Store()));
  const std::string key = Lower("HKLM\\SYSTEM\\CurrentControlSet\\Enum\\" + node->id);
  // The device's key goes with all keys below it. The added backslash keeps the removal of a key
  // ending in "\1" from taking one ending in "\10", and both sides are lowered so that case does
  // not matter.
  std::erase_if(registry.sections, [&](const IniSection& s) {
    const std::string name = Lower(s.name);
    return name == key || name.starts_with(key + '\\');
  });
  // The node's keys go first: a node left with its keys gone is removed again by the next call,
  // where keys left without their node would stay for good.
  if (!WriteIni(RegistryPath(call.Store()), registry) || !WriteIni(DevicesPath(call.Store()), devices))
    return call.Fail(ERROR_ACCESS_DENIED);
  return call.Succeed("removed \"" + node->id + '"');
}

// All checks and the choice of the install section come before the loop, so a failure up to there
// leaves the devices as they were. A failure inside the loop leaves the devices before it updated.
BOOL UpdateDriverForPlugAndPlayDevicesW(HWND, const wchar_t* hardwareId, const wchar_t* fullInfPath,
                                        DWORD installFlags, BOOL* rebootRequired) {
  Call call("UpdateDriverForPlugAndPlayDevicesW",
            Quoted(hardwareId) + ", " + Quoted(fullInfPath) + ", " + Hex(installFlags));
  if (!call.Ready()) return FALSE;
  if ((installFlags & ~DWORD{0x7}) != 0) return call.Fail(ERROR_INVALID_FLAGS);
  if (hardwareId == nullptr || *hardwareId == 0 || fullInfPath == nullptr)
    return call.Fail(ERROR_INVALID_PARAMETER);
  const std::string infPath = WideToUtf8(fullInfPath);
  const std::optional<std::string> text = infPath.empty() ? std::nullopt : ReadText(infPath);
  if (!text) return call.Fail(ERROR_FILE_NOT_FOUND);
  InfFile inf;
  if (const DWORD error = ParseInf(*text, &inf, nullptr)) return call.Fail(error);
  if (!inf.IsWin4Style()) return call.Fail(ERROR_WRONG_INF_STYLE);
  inf.path = infPath;

  const std::string id = WideToUtf8(hardwareId);
  std::vector<std::string> matching;
  // Only the ids are kept, as the loop below reads each node again before changing it.
  for (const DeviceNode& node : ReadNodes(call.Store()))
    if (node.present && HasId(node, id)) matching.push_back(node.id);
  if (matching.empty()) return call.Fail(ERROR_NO_SUCH_DEVINST);

  const bool is64Bit = ReadSystem(call.Store()).is64Bit;
  const std::string model = ModelSection(inf, id, is64Bit);
  if (model.empty()) return call.Fail(ERROR_NO_DRIVER_SELECTED);
  const InfSection* install = nullptr;
  // The most specific name comes first. For the model "Inst" on a 64-bit store these are
  // "Inst.NTamd64", "Inst.NT" and "Inst"; once one is found the others are not looked up.
  for (const std::string& name : {model + (is64Bit ? ".NTamd64" : ".NTx86"), model + ".NT", model})
    if (install == nullptr) install = inf.Find(name);
  if (install == nullptr) return call.Fail(ERROR_SECTION_NOT_FOUND);

  for (const std::string& device : matching) {
    // The suffix goes on the section that was found, not on the model's name: "Inst.NT" is paired
    // with "Inst.NT.HW" and "Inst.NT.Services". Either may be missing, and its step is then
    // skipped.
    if (const InfSection* hardware = inf.Find(install->name + ".HW")) {
      if (const DWORD error =
              ApplyRegistryDirectives(call.Store(), inf, *hardware, DeviceRegistryKey(device), call))
        return call.Fail(error);
    }
    // Declared inside the loop so that no device inherits the service of the one before. Without a
    // services section the empty text is what the node records.
    std::string service;
    if (const InfSection* services = inf.Find(install->name + ".Services")) {
      if (const DWORD error = ApplyServiceEntries(call.Store(), inf, *services, 0, &service, call))
        return call.Fail(error);
    }
    // Read afresh for each device, so that writing the whole file back keeps what the earlier
    // turns stored.
    IniDocument devices = ReadIni(DevicesPath(call.Store()));
    IniSection* node = devices.Find(device);
    if (node == nullptr) return call.Fail(ERROR_NO_SUCH_DEVINST);
    node->Set("driver", infPath);
    node->Set("section", install->name);
    node->Set("service", service);
    if (!WriteIni(DevicesPath(call.Store()), devices)) return call.Fail(ERROR_ACCESS_DENIED);
    call.Note("updated \"" + device + '"');
  }
  // Written only when every device went through; after a failure the caller's value is unchanged.
  if (rebootRequired != nullptr) *rebootRequired = FALSE;
  return call.Succeed();
}

}  // namespace platform
