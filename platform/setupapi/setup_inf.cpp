// The source list, the INF store, INF files and their section and service installs.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "platform/paths.h"
#include "platform/setupapi.h"
#include "setupapi/install.h"

namespace platform {
namespace driverstore {
namespace {

// Both source list calls refuse any flag bit outside this mask.
constexpr DWORD kSourceListFlags = 0x773;  // SRCLIST_TEMPORARY .. SRCLIST_NOSTRIPPLATFORM
constexpr DWORD kSourceListAppend = 0x200;
constexpr UINT kSectionFlags = SPINST_ALL | 0x1F0000;  // SPINST_SINGLESECTION .. SPINST_DEVICEINSTALL
constexpr DWORD kServiceFlags = 0x1FFF;

std::string SourcesPath(const std::string& store) { return JoinPath(store, "sources.txt"); }

// "oem" + digits + ".inf", as the INF store names its copies.
bool IsOemInfName(std::string_view name) {
  const std::string lower = Lower(name);
  // "oem" and ".inf" take 7 characters, so a longer name has at least one character between them.
  // For "oem12.inf" the loop below checks positions 3 and 4.
  if (!lower.starts_with("oem") || !lower.ends_with(".inf") || lower.size() <= 7) return false;
  for (size_t i = 3; i + 4 < lower.size(); ++i)
    if (lower[i] < '0' || lower[i] > '9') return false;
  return true;
}

// The name in `folder` equal to `name` without regard to letter case.
std::optional<std::string> FindNameIgnoringCase(const std::string& folder, std::string_view name) {
  // Returns the name as the folder spells it, which callers need to build a path that also works
  // where file names are case-sensitive.
  for (const std::string& entry : ListDirectory(folder, "*").names)
    if (EqualNoCase(entry, name)) return entry;
  return std::nullopt;
}

// Swaps the last four characters, "oem3.inf" to "oem3.PNF", so the name has to end in ".inf";
// callers pass names that IsOemInfName accepted or that were built that way.
std::string PnfName(std::string_view infName) {
  return std::string(infName.substr(0, infName.size() - 4)) + ".PNF";
}

// The source list holds one entry per line, so a source with a line break in it would be read back
// as two.
bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

struct OpenInf {
  InfFile inf;
};
std::mutex infMutex;
// The handles now open, guarded by infMutex. A handle is the address of its OpenInf, which belongs
// to this set from SetupOpenInfFileW until SetupCloseInfFile.
std::set<const void*> openInfs;

const InfFile* InfOfHandle(HINF handle) {
  std::lock_guard lock(infMutex);
  // The set is asked before the cast, so an unknown or closed handle is never dereferenced. The
  // lock ends with the return: the pointer is good only while the handle stays open, which the
  // caller has to ensure for the whole install.
  return openInfs.count(handle) != 0 ? &static_cast<OpenInf*>(handle)->inf : nullptr;
}

// Builds the full key name from a root abbreviation. An empty result means the root is unknown, or
// is HKR where the caller has no relative key; ApplyRegistryDirectives turns it into
// ERROR_INVALID_PARAMETER.
std::string KeyOfRoot(std::string_view root, std::string_view subkey, const std::string& relativeKey) {
  std::string base;
  const std::string upper = Lower(root);
  if (upper == "hklm")
    base = "HKLM";
  else if (upper == "hkcu")
    base = "HKCU";
  else if (upper == "hkcr")
    base = "HKCR";
  else if (upper == "hku")
    base = "HKU";
  else if (upper == "hkr")
    base = relativeKey;
  if (base.empty()) return base;
  // Registry key names join with '\': they are registry paths, not file paths.
  return subkey.empty() ? base : base + '\\' + std::string(subkey);
}

UINT Notify(PSP_FILE_CALLBACK_W callback, void* context, UINT notification, UINT_PTR param1, UINT_PTR param2,
            Call& call) {
  const UINT answer = callback(context, notification, param1, param2);
  call.Note("notify " + Hex(notification) + " -> " + std::to_string(answer));
  return answer;
}

// A name or sub-folder an INF may give a copied file: nothing that climbs out of its folder, so
// a section never writes outside the store.
bool IsInsideName(std::string_view name, bool folder) {
  if (name.empty() || name.front() == '/') return false;
  if (!folder && name.find('/') != std::string_view::npos) return false;
  // Checks the name part by part, so "a/../b" is refused while "a..b" passes. A trailing slash
  // leaves an empty last part, which is why start may equal the size.
  for (size_t start = 0; start <= name.size();) {
    const size_t slash = name.find('/', start);
    const std::string_view part =
        name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
    if (part == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// One file to copy: folder is a resolved store folder, target and source are plain names without a
// slash.
struct QueuedCopy {
  std::string folder;
  std::string target;
  std::string source;
};

// The files of the section's CopyFiles directives, with their target folders.
DWORD QueueCopies(const std::string& store, const InfFile& inf, const InfSection& section,
                  std::vector<QueuedCopy>* queue) {
  const InfSection* destinations = inf.Find("DestinationDirs");
  // Picks the target folder of a file list: the [DestinationDirs] line named after the list, else
  // DefaultDestDir, else id 11. The last matching line wins. "Files = 12, sub" sends the list
  // Files to sub below the store's drivers folder. An empty result means an unknown id or a
  // sub-folder that IsInsideName refuses, and callers fail on it.
  const auto folderOf = [&](std::string_view list) {
    const InfLine* chosen = nullptr;
    if (destinations != nullptr) {
      for (const InfLine& line : destinations->lines)
        if (EqualNoCase(line.key, list)) chosen = &line;
      if (chosen == nullptr)
        for (const InfLine& line : destinations->lines)
          if (EqualNoCase(line.key, "DefaultDestDir")) chosen = &line;
    }
    std::string folder =
        FolderOfId(store, chosen != nullptr && !chosen->fields.empty() ? chosen->fields[0] : "11");
    if (!folder.empty() && chosen != nullptr && chosen->fields.size() > 1 && !chosen->fields[1].empty())
      folder = IsInsideName(chosen->fields[1], true) ? JoinPath(folder, chosen->fields[1]) : std::string();
    return folder;
  };
  // The whole queue is built and checked before CommitCopies runs, so a bad entry fails the
  // install before a file is copied.
  for (const InfLine* directive : section.LinesWithKey("CopyFiles")) {
    for (const std::string& field : directive->fields) {
      if (field.empty()) continue;
      // "@name" copies a single file under its own name. It belongs to no list section, so there
      // is no list name to look up for its folder.
      if (field.front() == '@') {
        const std::string folder = folderOf("");
        if (folder.empty()) return ERROR_INVALID_PARAMETER;
        if (!IsInsideName(field.substr(1), false)) return ERROR_INVALID_PARAMETER;
        queue->push_back({folder, field.substr(1), field.substr(1)});
        continue;
      }
      const InfSection* list = inf.Find(field);
      if (list == nullptr) return ERROR_SECTION_NOT_FOUND;
      const std::string folder = folderOf(field);
      if (folder.empty()) return ERROR_INVALID_PARAMETER;
      for (const InfLine& line : list->lines) {
        if (line.fields.empty() || line.fields[0].empty()) continue;
        const std::string& target = line.fields[0];
        // The second field names the source when it differs: "new.sys, old.sys" copies old.sys to
        // new.sys.
        const std::string source =
            line.fields.size() > 1 && !line.fields[1].empty() ? line.fields[1] : target;
        if (!IsInsideName(target, false) || !IsInsideName(source, false)) return ERROR_INVALID_PARAMETER;
        queue->push_back({folder, target, source});
      }
    }
  }
  return 0;
}

// Commits the copies through the caller's queue callback, as the Setup API's file queue does.
DWORD CommitCopies(const std::vector<QueuedCopy>& queue, std::wstring sourceRoot,
                   PSP_FILE_CALLBACK_W callback, void* context, Call& call) {
  // With nothing to copy the callback gets no notification at all.
  if (queue.empty()) return 0;
  if (Notify(callback, context, SPFILENOTIFY_STARTQUEUE, 0, 0, call) == 0) return ERROR_CANCELLED;
  if (Notify(callback, context, SPFILENOTIFY_STARTSUBQUEUE, FILEOP_COPY, queue.size(), call) == 0)
    return ERROR_CANCELLED;
  for (const QueuedCopy& copy : queue) {
    // The wide strings are named variables because FILEPATHS_W and SOURCE_MEDIA_W keep only
    // pointers to them, which must hold during the callback.
    const std::wstring target = Utf8ToWide(JoinPath(copy.folder, copy.target));
    const std::wstring sourceName = Utf8ToWide(copy.source);
    // Each answer that asks to try again gets three attempts, so a callback cannot loop forever.
    for (int attempt = 0;; ++attempt) {
      // Built anew on each attempt, since the callback may have named another source root.
      // sourceRoot is this function's own copy, and a changed root also serves the files that
      // follow in the queue.
      const std::wstring source = Utf8ToWide(JoinPath(WideToUtf8(sourceRoot), copy.source));
      FILEPATHS_W paths{target.c_str(), source.c_str(), 0, 0};
      if (!IsRegularFile(WideToUtf8(source))) {
        if (attempt >= 3) return ERROR_FILE_NOT_FOUND;
        // The callback writes its new path into this buffer; starting with zeros lets an untouched
        // buffer read as no path given.
        wchar_t newPath[MAX_PATH] = {};
        SOURCE_MEDIA_W media{nullptr, nullptr, L"", sourceRoot.c_str(), sourceName.c_str(), 0};
        const UINT answer =
            Notify(callback, context, SPFILENOTIFY_NEEDMEDIA, reinterpret_cast<UINT_PTR>(&media),
                   reinterpret_cast<UINT_PTR>(newPath), call);
        if (answer == FILEOP_ABORT) return ERROR_CANCELLED;
        // Leaves the attempt loop only: the file is passed over without an error and the next one
        // follows.
        if (answer == FILEOP_SKIP) break;
        // An answer of 4 without a path, like any answer other than abort or skip, tries the same
        // root again.
        if (answer == 4 && newPath[0] != 0) sourceRoot = newPath;  // FILEOP_NEWPATH
        continue;
      }
      // A retry after a failed copy sends this notification again, so a callback that counts files
      // may see one file more than once.
      const UINT start = Notify(callback, context, SPFILENOTIFY_STARTCOPY, reinterpret_cast<UINT_PTR>(&paths),
                                FILEOP_COPY, call);
      if (start == FILEOP_ABORT) return ERROR_CANCELLED;
      if (start == FILEOP_SKIP) break;
      const std::string targetPath = WideToUtf8(target);
      // The order matters: the folder has to exist before the copy, and a read-only target stops
      // the chain before CopyFile could touch it.
      const bool copied = MakeFolders(copy.folder) && !IsReadOnly(targetPath) &&
                          platform::CopyFile(WideToUtf8(source), targetPath);
      if (!copied) {
        // Each of the three ways to fail is reported to the callback as access denied, and that is
        // also the error returned when it gives up.
        paths.Win32Error = ERROR_ACCESS_DENIED;
        wchar_t newPath[MAX_PATH] = {};
        const UINT answer =
            Notify(callback, context, SPFILENOTIFY_COPYERROR, reinterpret_cast<UINT_PTR>(&paths),
                   reinterpret_cast<UINT_PTR>(newPath), call);
        // At attempt 3 the error is returned whatever the callback answers, even for a skip.
        if (answer == FILEOP_ABORT || attempt >= 3) return paths.Win32Error;
        if (answer == FILEOP_SKIP) break;
        continue;
      }
      call.Note("copied \"" + WideToUtf8(source) + "\" to \"" + targetPath + '"');
      const UINT end =
          Notify(callback, context, SPFILENOTIFY_ENDCOPY, reinterpret_cast<UINT_PTR>(&paths), 0, call);
      // Here a nonzero answer is itself the error code and ends the queue. Files copied so far
      // stay in place.
      if (end != 0) return end;
      break;
    }
  }
  if (const UINT end = Notify(callback, context, SPFILENOTIFY_ENDSUBQUEUE, FILEOP_COPY, 0, call); end != 0)
    return end;
  // All copies are done by now, so this answer no longer changes the result.
  Notify(callback, context, SPFILENOTIFY_ENDQUEUE, 1, 0, call);
  return 0;
}

}  // namespace

std::string RegistryPath(const std::string& store) { return JoinPath(store, "registry.txt"); }
std::string ServicesPath(const std::string& store) { return JoinPath(store, "services.txt"); }
std::string DevicesPath(const std::string& store) { return JoinPath(store, "devices.txt"); }
std::string DeviceRegistryKey(const std::string& instanceId) {
  return "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\" + instanceId + "\\Device Parameters";
}

std::string FolderOfId(const std::string& store, std::string_view id) {
  const std::string text = Trim(id);
  if (text == "10") return store;
  if (text == "11") return JoinPath(store, "system32");
  if (text == "12") return JoinPath(store, "drivers");
  return {};
}

// Resolves the ids that Substitute left as written: "%12%/a.sys" becomes a.sys in the store's
// drivers folder. Other ids stay in the text.
std::string ResolveFolderIds(const std::string& store, std::string_view text) {
  std::string out(text);
  for (const char* id : {"10", "11", "12"}) {
    const std::string token = std::string("%") + id + "%";
    for (size_t at; (at = out.find(token)) != std::string::npos;)
      out.replace(at, token.size(), FolderOfId(store, id));
  }
  return out;
}

DWORD ApplyRegistryDirectives(const std::string& store, const InfFile& inf, const InfSection& section,
                              const std::string& relativeKey, Call& call) {
  // The registry is edited in memory and written once at the end, so an error on the way leaves
  // the file as it was, even though some changes have been noted by then.
  IniDocument registry = ReadIni(RegistryPath(store));
  // The original deletes before it adds.
  for (const char* directive : {"DelReg", "AddReg"}) {
    const bool add = std::strcmp(directive, "AddReg") == 0;
    for (const InfLine* line : section.LinesWithKey(directive)) {
      for (const std::string& name : line->fields) {
        if (name.empty()) continue;
        const InfSection* entries = inf.Find(name);
        if (entries == nullptr) return ERROR_SECTION_NOT_FOUND;
        for (const InfLine& entry : entries->lines) {
          const std::vector<std::string>& f = entry.fields;
          if (f.empty()) continue;
          // Entry fields are root, subkey, value name, one field that is not used here, then the
          // data. Only the root is required.
          const std::string key = KeyOfRoot(f[0], f.size() > 1 ? f[1] : "", relativeKey);
          if (key.empty()) return ERROR_INVALID_PARAMETER;
          // "@" stands for the key's default value, used when the entry names none.
          const std::string value = f.size() > 2 && !f[2].empty() ? f[2] : "@";
          if (add) {
            std::string data;
            // Joins again what SplitFields took apart: HKLM,Software\Tool,List,,a,b has its data
            // in fields 4 and 5 and stores "a,b" under List.
            for (size_t i = 4; i < f.size(); ++i) data += (i > 4 ? "," : "") + f[i];
            registry.Ensure(key).Set(value, data);
            // In a delete entry a third field, even an empty one, means a single value; without it
            // the whole key goes.
            call.Note("set " + key + " " + value + " = " + data);
          } else if (f.size() > 2) {
            // A key that does not exist is no error: there is simply nothing to delete.
            if (IniSection* found = registry.Find(key)) found->Erase(value);
            call.Note("deleted " + key + " " + value);
          } else {
            // Takes the key and everything below it. The added '\' keeps siblings: deleting HKLM\A
            // removes HKLM\A\B but not HKLM\AB.
            std::erase_if(registry.sections, [&](const IniSection& s) {
              return EqualNoCase(s.name, key) || Lower(s.name).starts_with(Lower(key) + '\\');
            });
            call.Note("deleted " + key);
          }
        }
      }
    }
  }
  return WriteIni(RegistryPath(store), registry) ? 0 : ERROR_ACCESS_DENIED;
}

// Works entry by entry in file order. Each entry reads and writes the services file on its own, so
// entries finished before an error stay in effect. Lines with other keys are ignored.
DWORD ApplyServiceEntries(const std::string& store, const InfFile& inf, const InfSection& section,
                          DWORD flags, std::string* associated, Call& call) {
  const auto number = [](const std::vector<std::string>& f, size_t i) {
    // Base 0 reads "2" and "0x2" alike; a missing field or one without a number counts as 0,
    // meaning no flags.
    return f.size() > i ? static_cast<DWORD>(std::strtoul(f[i].c_str(), nullptr, 0)) : DWORD{0};
  };
  const auto field = [](const std::vector<std::string>& f, size_t i, std::string fallback) {
    return f.size() > i && !f[i].empty() ? f[i] : fallback;
  };
  for (const InfLine& line : section.lines) {
    const std::vector<std::string>& f = line.fields;
    if (f.empty() || f[0].empty()) continue;
    const std::string& name = f[0];
    if (EqualNoCase(line.key, "AddService")) {
      // AddService fields are name, flags and install section, then optionally an event log
      // section, the log's name and the event source's name.
      const InfSection* install = f.size() > 2 ? inf.Find(f[2]) : nullptr;
      if (install == nullptr) return ERROR_SECTION_NOT_FOUND;
      IniDocument services = ReadIni(ServicesPath(store));
      IniSection& service = services.Ensure(name);
      for (const char* key : {"ServiceType", "StartType", "ErrorControl", "ServiceBinary"}) {
        const std::vector<const InfLine*> values = install->LinesWithKey(key);
        // All four values are required. Nothing has been written yet, so a missing one leaves the
        // services file without a half-filled service.
        if (values.empty() || values.back()->fields.empty()) return ERROR_LINE_NOT_FOUND;
        // The last of several lines counts. Folder ids such as %12% are resolved here, mainly for
        // ServiceBinary.
        service.Set(key, ResolveFolderIds(store, values.back()->fields[0]));
      }
      if (f.size() > 3 && !f[3].empty()) {
        // Looked up before the write below, so an unknown event log section leaves the services
        // file unchanged.
        const InfSection* eventLog = inf.Find(f[3]);
        if (eventLog == nullptr) return ERROR_SECTION_NOT_FOUND;
        // With "AddService = Tool, 2, Tool_Inst, Tool_Log" the log falls back to System and the
        // source to the service name, so the key ends in EventLog\System\Tool.
        const std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\" +
                                field(f, 4, "System") + '\\' + field(f, 5, name);
        service.Set("EventLog", key);
        if (!WriteIni(ServicesPath(store), services)) return ERROR_ACCESS_DENIED;
        // The event log key is passed as the relative key, so HKR entries in that section land
        // below it. The service has been saved by now and stays if this step fails.
        if (const DWORD error = ApplyRegistryDirectives(store, inf, *eventLog, key, call)) return error;
      } else if (!WriteIni(ServicesPath(store), services)) {
        return ERROR_ACCESS_DENIED;
      }
      // If several entries carry the flag, the last one is reported. Callers with no device to
      // associate pass null.
      if ((number(f, 1) & SPSVCINST_ASSOCSERVICE) != 0 && associated != nullptr) *associated = name;
      call.Note("added service " + name);
    } else if (EqualNoCase(line.key, "DelService")) {
      IniDocument services = ReadIni(ServicesPath(store));
      services.Erase(name);
      if (!WriteIni(ServicesPath(store), services)) return ERROR_ACCESS_DENIED;
      call.Note("deleted service " + name);
      // Either the caller's flags or the entry's own can ask for this. A DelService line has no
      // install or event log section, so the log and source names are fields 2 and 3, not 4 and 5.
      if (((flags | number(f, 1)) & SPSVCINST_DELETEEVENTLOGENTRY) != 0) {
        const std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\" +
                                field(f, 2, "System") + '\\' + field(f, 3, name);
        IniDocument registry = ReadIni(RegistryPath(store));
        registry.Erase(key);
        if (!WriteIni(RegistryPath(store), registry)) return ERROR_ACCESS_DENIED;
        call.Note("deleted event log entry " + key);
      }
    }
  }
  return 0;
}

// Removes a stored INF and its precompiled file, and is reached through GetProcAddress. The name
// must be a bare "oem<digits>.inf", so the call cannot be pointed at other files of the folder or
// at another folder.
BOOL SetupUninstallOEMInf(const wchar_t* infName, DWORD flags, void* reserved) {
  Call call("SetupUninstallOEMInfW", Quoted(infName) + ", " + Hex(flags));
  if (!call.Ready()) return FALSE;
  if (reserved != nullptr || infName == nullptr) return call.Fail(ERROR_INVALID_PARAMETER);
  if ((flags & ~SUOI_FORCEDELETE) != 0) return call.Fail(ERROR_INVALID_FLAGS);
  const std::string name = WideToUtf8(infName);
  if (name.find('/') != std::string::npos || !IsOemInfName(name)) return call.Fail(ERROR_INVALID_PARAMETER);
  const std::string folder = InfFolder(call.Store());
  const std::optional<std::string> inf = FindNameIgnoringCase(folder, name);
  if (!inf) return call.Fail(ERROR_FILE_NOT_FOUND);
  const std::string infPath = JoinPath(folder, *inf);
  // Without the force flag, a device whose driver entry holds this INF's path blocks the removal.
  if ((flags & SUOI_FORCEDELETE) == 0) {
    for (const IniSection& device : ReadIni(DevicesPath(call.Store())).sections)
      if (const std::string* driver = device.Get("driver");
          driver != nullptr && EqualNoCase(*driver, infPath))
        return call.Fail(ERROR_INF_IN_USE_BY_DEVICES);
  }
  // The precompiled file is optional: a stored INF without one can still be removed.
  const std::optional<std::string> pnf = FindNameIgnoringCase(folder, PnfName(*inf));
  const std::string pnfPath = pnf ? JoinPath(folder, *pnf) : std::string();
  // Both files are checked before either is removed, so a read-only one does not leave half of the
  // pair behind.
  if (IsReadOnly(infPath) || (pnf && IsReadOnly(pnfPath))) return call.Fail(ERROR_ACCESS_DENIED);
  if (!RemoveFile(infPath) || (pnf && !RemoveFile(pnfPath))) return call.Fail(ERROR_ACCESS_DENIED);
  call.Note("deleted \"" + infPath + '"' + (pnf ? " and \"" + pnfPath + '"' : std::string()));
  return call.Succeed();
}

}  // namespace driverstore

using namespace driverstore;

BOOL SetupAddToSourceListW(DWORD flags, const wchar_t* source) {
  Call call("SetupAddToSourceListW", Hex(flags) + ", " + Quoted(source));
  if (!call.Ready()) return FALSE;
  if ((flags & ~kSourceListFlags) != 0 || source == nullptr || *source == 0)
    return call.Fail(ERROR_INVALID_PARAMETER);
  const std::string entry = WideToUtf8(source);
  if (HasLineBreak(entry)) return call.Fail(ERROR_INVALID_PARAMETER);
  const std::string path = SourcesPath(call.Store());
  std::vector<std::string> lines = SplitLines(ReadText(path).value_or(""));
  // Blank lines are dropped, so they are not written back and never count as sources.
  std::erase(lines, std::string());
  // A source the list holds already leaves the file as it is.
  if (std::find(lines.begin(), lines.end(), entry) != lines.end()) return call.Succeed();
  // With A and B in the list, adding C gives A, B, C with the append flag and C, A, B without it.
  if ((flags & kSourceListAppend) != 0) {
    lines.push_back(entry);
  } else {
    lines.insert(lines.begin(), entry);
  }
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  if (!WriteText(path, text)) return call.Fail(ERROR_ACCESS_DENIED);
  return call.Succeed();
}

BOOL SetupRemoveFromSourceListW(DWORD flags, const wchar_t* source) {
  Call call("SetupRemoveFromSourceListW", Hex(flags) + ", " + Quoted(source));
  if (!call.Ready()) return FALSE;
  if ((flags & ~kSourceListFlags) != 0 || source == nullptr || *source == 0)
    return call.Fail(ERROR_INVALID_PARAMETER);
  const std::string path = SourcesPath(call.Store());
  std::vector<std::string> lines = SplitLines(ReadText(path).value_or(""));
  // Counted before both erasures, so the file is also rewritten when only blank lines went.
  // Removing a source that is not listed succeeds.
  const size_t before = lines.size();
  std::erase(lines, WideToUtf8(source));
  std::erase(lines, std::string());
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  if (lines.size() != before && !WriteText(path, text)) return call.Fail(ERROR_ACCESS_DENIED);
  return call.Succeed();
}

// Stores an INF under the next free oem name, or hands back the copy the store already holds. The
// checks run first, so an INF that does not parse or has the wrong style adds nothing to the
// store.
BOOL SetupCopyOEMInfW(const wchar_t* sourceInf, const wchar_t* mediaLocation, DWORD mediaType,
                      DWORD copyStyle, wchar_t* destination, DWORD destinationSize, DWORD* requiredSize,
                      wchar_t** destinationComponent) {
  Call call("SetupCopyOEMInfW", Quoted(sourceInf) + ", " + Quoted(mediaLocation) + ", " +
                                    std::to_string(mediaType) + ", " + Hex(copyStyle) + ", " +
                                    std::to_string(destinationSize));
  if (!call.Ready()) return FALSE;
  if (sourceInf == nullptr || mediaType > 2 || (destination == nullptr && destinationSize != 0))
    return call.Fail(ERROR_INVALID_PARAMETER);
  const std::string source = AbsolutePath(WideToUtf8(sourceInf));
  const std::optional<std::string> text = ReadText(source);
  if (!text) return call.Fail(IsDirectory(source) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
  InfFile inf;
  if (const DWORD error = ParseInf(*text, &inf, nullptr)) return call.Fail(error);
  if (!inf.IsWin4Style()) return call.Fail(ERROR_WRONG_INF_STYLE);

  const std::string folder = InfFolder(call.Store());
  if (!MakeFolders(folder)) return call.Fail(ERROR_ACCESS_DENIED);
  const std::vector<std::string> stored = ListDirectory(folder, "*").names;
  std::string name;
  for (const std::string& entry : stored)
    if (IsOemInfName(entry) && ReadText(JoinPath(folder, entry)) == text) name = entry;
  const bool existing = !name.empty();
  // Takes the lowest free number: with oem0.inf and oem2.inf stored, the new name is oem1.inf. The
  // loop does not run when a stored copy was found.
  for (unsigned n = 0; name.empty(); ++n) {
    const std::string candidate = "oem" + std::to_string(n) + ".inf";
    if (!FindNameIgnoringCase(folder, candidate)) name = candidate;
  }
  const std::wstring path = Utf8ToWide(JoinPath(folder, name));
  // Set before the size check, so a caller with a short buffer learns the size it needs. The count
  // includes the closing zero: a path of 20 characters needs 21.
  if (requiredSize != nullptr) *requiredSize = static_cast<DWORD>(path.size() + 1);
  if (destination != nullptr && destinationSize < path.size() + 1)
    return call.Fail(ERROR_INSUFFICIENT_BUFFER);
  // Fills the caller's buffer. The component pointer points into that buffer at the file name, so
  // it is set only when there is a buffer.
  const auto give = [&] {
    if (destination == nullptr) return;
    std::wmemcpy(destination, path.c_str(), path.size() + 1);
    if (destinationComponent != nullptr) *destinationComponent = destination + path.find_last_of(L'/') + 1;
  };
  if (existing) {
    // Done before the overwrite check, so the caller gets the stored name even when the call fails
    // with ERROR_FILE_EXISTS.
    give();
    if ((copyStyle & SP_COPY_NOOVERWRITE) != 0) return call.Fail(ERROR_FILE_EXISTS);
    return call.Succeed(Quoted(path.c_str()) + " (stored copy)");
  }
  // The precompiled file keeps where the INF came from, as the original's does.
  std::string origin = source.substr(0, source.find_last_of('/'));
  // The caller's media location counts only for SPOST_PATH; otherwise the folder of the source INF
  // is recorded.
  if (mediaType == SPOST_PATH && mediaLocation != nullptr) origin = WideToUtf8(mediaLocation);
  if (!WriteText(JoinPath(folder, name), *text)) return call.Fail(ERROR_ACCESS_DENIED);
  if (!WriteText(JoinPath(folder, PnfName(name)), "precompiled INF\nsource = " + origin + "\n")) {
    // A copy without its precompiled file is no stored INF: nothing of the copy stays.
    RemoveFile(JoinPath(folder, name));
    return call.Fail(ERROR_ACCESS_DENIED);
  }
  give();
  return call.Succeed(Quoted(path.c_str()));
}

// Failure is INVALID_HANDLE_VALUE, not null. The error line is written only when ParseInf rejects
// the text, so callers should not read it after other errors.
HINF SetupOpenInfFileW(const wchar_t* path, const wchar_t* infClass, DWORD style, UINT* errorLine) {
  Call call("SetupOpenInfFileW", Quoted(path) + ", " + Quoted(infClass) + ", " + Hex(style));
  if (!call.Ready()) return INVALID_HANDLE_VALUE;
  // Only the two lowest style bits are known, and at least one of them has to be set.
  if (path == nullptr || (style & ~DWORD{3}) != 0 || style == 0) {
    call.Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string file = WideToUtf8(path);
  const std::optional<std::string> text = file.empty() || IsDirectory(file) ? std::nullopt : ReadText(file);
  if (!text) {
    call.Fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto open = std::make_unique<OpenInf>();
  if (const DWORD error = ParseInf(*text, &open->inf, errorLine)) {
    call.Fail(error);
    return INVALID_HANDLE_VALUE;
  }
  if ((style & INF_STYLE_WIN4) != 0 && !open->inf.IsWin4Style()) {
    call.Fail(ERROR_WRONG_INF_STYLE);
    return INVALID_HANDLE_VALUE;
  }
  if (infClass != nullptr) {
    const InfSection* version = open->inf.Find("Version");
    const std::vector<const InfLine*> classes =
        version != nullptr ? version->LinesWithKey("Class") : std::vector<const InfLine*>{};
    // Only the first Class line is compared, without regard to letter case. An INF without a class
    // fails whenever the caller asks for one.
    if (classes.empty() || classes.front()->fields.empty() ||
        !EqualNoCase(classes.front()->fields[0], WideToUtf8(infClass))) {
      call.Fail(0xE0000201);  // ERROR_CLASS_MISMATCH
      return INVALID_HANDLE_VALUE;
    }
  }
  // Set after ParseInf, which replaces the whole InfFile on success and would clear it.
  // SetupInstallFromInfSectionW takes its default source folder from this path.
  open->inf.path = file;
  std::lock_guard lock(infMutex);
  // From here the handle owns the object, and only SetupCloseInfFile deletes it.
  OpenInf* handle = open.release();
  openInfs.insert(handle);
  call.Succeed();
  return handle;
}

void SetupCloseInfFile(HINF inf) {
  Call call("SetupCloseInfFile", "");
  std::lock_guard lock(infMutex);
  // Erasing first makes a second close of the same handle fail with ERROR_INVALID_HANDLE before it
  // could reach the delete.
  if (openInfs.erase(inf) == 0) {
    call.Fail(ERROR_INVALID_HANDLE);
    return;
  }
  delete static_cast<OpenInf*>(inf);
  call.Succeed();
}

// Runs the parts of a section that the flags select, files before registry, so a failed or
// cancelled copy leaves the registry untouched. Flags that name neither part succeed without doing
// anything.
BOOL SetupInstallFromInfSectionW(HWND, HINF inf, const wchar_t* section, UINT flags, HKEY relativeKeyRoot,
                                 const wchar_t* sourceRoot, UINT copyFlags, PSP_FILE_CALLBACK_W callback,
                                 void* context, HDEVINFO deviceInfoSet, SP_DEVINFO_DATA* deviceInfoData) {
  Call call("SetupInstallFromInfSectionW", Quoted(section) + ", " + Hex(flags) + ", " + Quoted(sourceRoot) +
                                               ", " + Hex(copyFlags) + ", " +
                                               (callback != nullptr ? "callback" : "NULL"));
  if (!call.Ready()) return FALSE;
  const InfFile* file = InfOfHandle(inf);
  if (file == nullptr) return call.Fail(ERROR_INVALID_HANDLE);
  if (section == nullptr) return call.Fail(ERROR_INVALID_PARAMETER);
  if ((flags & ~kSectionFlags) != 0) return call.Fail(ERROR_INVALID_FLAGS);
  // Registry keys and device data are not modelled as handles here.
  if (relativeKeyRoot != nullptr || deviceInfoSet != nullptr || deviceInfoData != nullptr)
    return call.Fail(ERROR_NOT_SUPPORTED);
  const InfSection* install = file->Find(WideToUtf8(section));
  if (install == nullptr) return call.Fail(ERROR_SECTION_NOT_FOUND);
  if ((flags & SPINST_FILES) != 0) {
    // Copying always needs a callback, even if the section turns out to list no files.
    if (callback == nullptr) return call.Fail(ERROR_INVALID_PARAMETER);
    std::vector<QueuedCopy> queue;
    if (const DWORD error = QueueCopies(call.Store(), *file, *install, &queue)) return call.Fail(error);
    // Without a source root the files are expected next to the INF itself.
    std::wstring root = sourceRoot != nullptr
                            ? std::wstring(sourceRoot)
                            : Utf8ToWide(file->path.substr(0, file->path.find_last_of('/')));
    if (const DWORD error = CommitCopies(queue, root, callback, context, call)) return call.Fail(error);
  }
  if ((flags & SPINST_REGISTRY) != 0) {
    // There is no relative key here, so an HKR entry in the section fails with
    // ERROR_INVALID_PARAMETER.
    if (const DWORD error = ApplyRegistryDirectives(call.Store(), *file, *install, "", call))
      return call.Fail(error);
  }
  return call.Succeed();
}

BOOL SetupInstallServicesFromInfSectionW(HINF inf, const wchar_t* section, DWORD flags) {
  Call call("SetupInstallServicesFromInfSectionW", Quoted(section) + ", " + Hex(flags));
  if (!call.Ready()) return FALSE;
  const InfFile* file = InfOfHandle(inf);
  if (file == nullptr) return call.Fail(ERROR_INVALID_HANDLE);
  if (section == nullptr) return call.Fail(ERROR_INVALID_PARAMETER);
  if ((flags & ~kServiceFlags) != 0) return call.Fail(ERROR_INVALID_FLAGS);
  const InfSection* services = file->Find(WideToUtf8(section));
  if (services == nullptr) return call.Fail(ERROR_SECTION_NOT_FOUND);
  // The flags apply to each entry in addition to its own. The null argument means a service marked
  // as associated is installed like the others but not reported.
  if (const DWORD error = ApplyServiceEntries(call.Store(), *file, *services, flags, nullptr, call))
    return call.Fail(error);
  return call.Succeed();
}

}  // namespace platform
