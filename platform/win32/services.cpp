/*
 * Implements the Win32 service control calls on top of a linuxsys::ServiceManager. Each handle is
 * the address of a heap ScObject owned by a global map under g_handlesLock. Calls copy the object
 * out under the lock, check its granted rights, ask the manager, and translate results and
 * statuses to Win32 values. A manager handle from OpenSCManagerW is needed to open service
 * handles, which keep their own reference to the manager. Queries of variable size always report
 * the bytes needed, fail when the buffer is short, and pack their strings after the fixed records
 * in the caller's buffer.
 */
#include "platform/win32/services.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/linux/ascii.h"
#include "platform/linux/samba_netbios.h"
#include "platform/linux/samba_service.h"
#include "platform/win32/lasterror.h"
#include "platform/win32/strings.h"
#include "platform/win32/winerror.h"

namespace {

using linuxsys::ServiceAccess;
using linuxsys::ServiceResult;

// One open handle, either a manager or a service. access holds the specific rights granted after
// generic mapping. manager is shared, so a service handle keeps working after its manager handle
// is closed.
struct ScObject {
  bool isManager = false;
  DWORD access = 0;
  std::string name;  // the service's name as it was opened
  std::shared_ptr<linuxsys::ServiceManager> manager;
};

// Guards only the map; callers work on copies taken by Lookup, so no manager call runs under this
// lock.
std::mutex g_handlesLock;
// Owns every live handle's object; the key equals the object's address, so keys stay unique while
// an object lives.
std::unordered_map<SC_HANDLE, std::unique_ptr<ScObject>> g_handles;

// The address is taken before the move; moving the unique_ptr does not move the object, so the key
// stays valid.
SC_HANDLE Register(std::unique_ptr<ScObject> object) {
  auto handle = reinterpret_cast<SC_HANDLE>(object.get());
  std::lock_guard guard(g_handlesLock);
  g_handles.emplace(handle, std::move(object));
  return handle;
}

// The object behind a live handle of the wanted kind, a copy so the call needs no lock.
bool Lookup(SC_HANDLE handle, bool manager, ScObject& out) {
  std::lock_guard guard(g_handlesLock);
  auto it = g_handles.find(handle);
  // A manager handle given where a service handle is expected fails the same way as an unknown
  // handle, and so does the reverse.
  if (it == g_handles.end() || it->second->isManager != manager) return false;
  out = *it->second;
  return true;
}

// Sets the last error and returns FALSE, so a caller can fail in one statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

DWORD ErrorOf(ServiceResult r) {
  switch (r) {
    case ServiceResult::kOk:
      return ERROR_SUCCESS;
    case ServiceResult::kAccessDenied:
      return ERROR_ACCESS_DENIED;
    case ServiceResult::kNoSuchService:
      return ERROR_SERVICE_DOES_NOT_EXIST;
    case ServiceResult::kNotActive:
      return ERROR_SERVICE_NOT_ACTIVE;
    case ServiceResult::kControlNotAccepted:
      return ERROR_INVALID_SERVICE_CONTROL;
    case ServiceResult::kCannotAcceptNow:
      return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    case ServiceResult::kFailed:
      return ERROR_GEN_FAILURE;
  }
  // Reached only by a value outside the listed enumerators.
  return ERROR_GEN_FAILURE;
}

// Specific rights that each generic right stands for on a manager handle.
constexpr DWORD kManagerGenericRead =
    STANDARD_RIGHTS_READ | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
constexpr DWORD kManagerGenericWrite =
    STANDARD_RIGHTS_WRITE | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
constexpr DWORD kManagerGenericExecute =
    STANDARD_RIGHTS_EXECUTE | SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
// Rights that need the manager opened with ServiceAccess::kChange; every other right needs only
// kQuery.
constexpr DWORD kManagerChanging = DELETE | WRITE_DAC | WRITE_OWNER | SC_MANAGER_CREATE_SERVICE |
                                   SC_MANAGER_LOCK | SC_MANAGER_MODIFY_BOOT_CONFIG;

constexpr DWORD kServiceGenericRead = STANDARD_RIGHTS_READ | SERVICE_QUERY_CONFIG |
                                      SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
                                      SERVICE_ENUMERATE_DEPENDENTS;
constexpr DWORD kServiceGenericWrite = STANDARD_RIGHTS_WRITE | SERVICE_CHANGE_CONFIG;
constexpr DWORD kServiceGenericExecute = STANDARD_RIGHTS_EXECUTE | SERVICE_START | SERVICE_STOP |
                                         SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL;
constexpr DWORD kServiceChanging = DELETE | WRITE_DAC | WRITE_OWNER | SERVICE_CHANGE_CONFIG |
                                   SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                                   SERVICE_USER_DEFINED_CONTROL;

// Clears the four generic bits and adds their specific rights; every other bit, MAXIMUM_ALLOWED
// included, passes through. For a service, GENERIC_READ | SERVICE_STOP becomes kServiceGenericRead
// | SERVICE_STOP.
DWORD MapGeneric(DWORD access, DWORD read, DWORD write, DWORD execute, DWORD all) {
  DWORD out = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (access & GENERIC_READ) out |= read;
  if (access & GENERIC_WRITE) out |= write;
  if (access & GENERIC_EXECUTE) out |= execute;
  if (access & GENERIC_ALL) out |= all;
  return out;
}

// Opens with the access asked for; MAXIMUM_ALLOWED gets every right the caller may have.
bool Grant(DWORD& access, DWORD all, DWORD changing,
           const std::function<ServiceResult(ServiceAccess)>& open) {
  // MAXIMUM_ALLOWED first tries change access and grants everything on success. On failure, access
  // becomes all rights minus the changing ones, so the open below asks only for kQuery, and open
  // is called twice.
  if (access & MAXIMUM_ALLOWED) {
    if (open(ServiceAccess::kChange) == ServiceResult::kOk) {
      access = all;
      return true;
    }
    access = all & ~changing;
  }
  // A single changing right is enough to need kChange: SERVICE_QUERY_STATUS alone opens as kQuery,
  // while adding SERVICE_STOP opens as kChange.
  ServiceResult r = open(access & changing ? ServiceAccess::kChange : ServiceAccess::kQuery);
  if (r != ServiceResult::kOk) {
    SetLastError(ErrorOf(r));
    return false;
  }
  return true;
}

// A null pointer becomes an empty view, so a null machine name counts as this computer.
std::u16string_view View(LPCWSTR s) {
  return s ? std::u16string_view(s) : std::u16string_view();
}

// Strips a leading "\\" and compares the rest to the NetBIOS name without regard to ASCII case.
// "\\host" is compared as "host", and an empty or null name means this computer.
bool IsThisComputer(LPCWSTR machine) {
  std::u16string_view v = View(machine);
  if (v.size() >= 2 && v[0] == u'\\' && v[1] == u'\\') v.remove_prefix(2);
  return v.empty() || linuxsys::EqualNoCase(win32::Utf8FromUtf16(v), linuxsys::NetbiosName());
}

// Always reports an own-process service and passes the state's numeric value through unchanged. A
// nonzero exit code becomes ERROR_SERVICE_SPECIFIC_ERROR, with the code itself in
// dwServiceSpecificExitCode.
SERVICE_STATUS ToWindows(const linuxsys::ServiceStatus& s) {
  SERVICE_STATUS out{};
  out.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  out.dwCurrentState = static_cast<DWORD>(s.state);
  out.dwControlsAccepted = (s.acceptsStop ? SERVICE_ACCEPT_STOP : 0) |
                           (s.acceptsPauseContinue ? SERVICE_ACCEPT_PAUSE_CONTINUE : 0);
  out.dwWin32ExitCode = s.exitCode ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
  out.dwServiceSpecificExitCode = s.exitCode;
  out.dwCheckPoint = s.checkPoint;
  out.dwWaitHint = s.waitHintMs;
  return out;
}

// Strings written after the records of a caller's buffer.
class StringArea {
 public:
  // base_ is the start of the caller's buffer and offset_ the next free byte. Put does no bounds
  // check, so the caller must already have checked the total against the buffer size.
  StringArea(BYTE* base, std::size_t offset) : base_(base), offset_(offset) {}
  LPWSTR Put(const std::u16string& s) {
    auto* at = reinterpret_cast<LPWSTR>(base_ + offset_);
    std::memcpy(at, s.data(), s.size() * sizeof(char16_t));
    at[s.size()] = u'\0';
    // Advances by exactly Bytes(s): "ab" takes 6 bytes, two code units plus the terminator.
    offset_ += (s.size() + 1) * sizeof(char16_t);
    return at;
  }

 private:
  BYTE* base_;
  std::size_t offset_;
};

// Space Put uses for s, terminator included; size checks and writes must agree on it.
std::size_t Bytes(const std::u16string& s) {
  return (s.size() + 1) * sizeof(char16_t);
}

// Checks the handle and the right a query needs.
bool ServiceFor(SC_HANDLE handle, DWORD right, ScObject& service) {
  if (!Lookup(handle, false, service)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // Every bit of right must have been granted, not just one of them.
  if ((service.access & right) != right) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

}  // namespace

// Another computer's name gives RPC_S_SERVER_UNAVAILABLE. The database name may only be null or
// "ServicesActive", compared without regard to ASCII case.
SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess) {
  if (!IsThisComputer(machineName)) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (databaseName &&
      !linuxsys::EqualNoCase(win32::Utf8FromUtf16(databaseName), "ServicesActive")) {
    SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
    return nullptr;
  }
  auto object = std::make_unique<ScObject>();
  object->isManager = true;
  object->manager = linuxsys::CurrentServiceManager();
  DWORD access = MapGeneric(desiredAccess, kManagerGenericRead, kManagerGenericWrite,
                            kManagerGenericExecute, SC_MANAGER_ALL_ACCESS);
  auto& manager = *object->manager;
  if (!Grant(access, SC_MANAGER_ALL_ACCESS, kManagerChanging,
             [&](ServiceAccess a) { return manager.Open(a); }))
    return nullptr;
  // SC_MANAGER_CONNECT is added to every manager handle, and OpenServiceW requires it.
  object->access = access | SC_MANAGER_CONNECT;
  return Register(std::move(object));
}

// Only an empty or null name is rejected here; whether the service exists is decided by the
// manager's OpenService call inside Grant.
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess) {
  ScObject scm;
  if (!Lookup(manager, true, scm)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!serviceName || !*serviceName) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (!(scm.access & SC_MANAGER_CONNECT)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto object = std::make_unique<ScObject>();
  object->name = win32::Utf8FromUtf16(serviceName);
  object->manager = scm.manager;
  DWORD access = MapGeneric(desiredAccess, kServiceGenericRead, kServiceGenericWrite,
                            kServiceGenericExecute, SERVICE_ALL_ACCESS);
  auto& m = *object->manager;
  // A reference into the object, valid while Grant runs because the object lives until Register
  // takes it.
  const std::string& name = object->name;
  if (!Grant(access, SERVICE_ALL_ACCESS, kServiceChanging,
             [&](ServiceAccess a) { return m.OpenService(name, a); }))
    return nullptr;
  object->access = access;
  return Register(std::move(object));
}

// closing is declared before guard, so it is destroyed after the lock is released. That
// destruction may drop the last reference to the manager.
BOOL CloseServiceHandle(SC_HANDLE handle) {
  std::unique_ptr<ScObject> closing;  // released outside the lock
  std::lock_guard guard(g_handlesLock);
  auto it = g_handles.find(handle);
  if (it == g_handles.end()) return Fail(ERROR_INVALID_HANDLE);
  closing = std::move(it->second);
  g_handles.erase(it);
  return TRUE;
}

// The handle and its right are checked before the output pointer, so a bad handle takes precedence
// over a null status.
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  ScObject s;
  if (!ServiceFor(service, SERVICE_QUERY_STATUS, s)) return FALSE;
  if (!status) return Fail(ERROR_INVALID_PARAMETER);
  linuxsys::ServiceStatus current;
  if (ServiceResult r = s.manager->QueryStatus(s.name, current); r != ServiceResult::kOk)
    return Fail(ErrorOf(r));
  *status = ToWindows(current);
  return TRUE;
}

// The load-order group is always empty and the error control always SERVICE_ERROR_NORMAL.
BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD cbBufSize,
                         LPDWORD pcbBytesNeeded) {
  ScObject s;
  if (!ServiceFor(service, SERVICE_QUERY_CONFIG, s)) return FALSE;
  if (!pcbBytesNeeded) return Fail(ERROR_INVALID_PARAMETER);
  linuxsys::ServiceConfig c;
  if (ServiceResult r = s.manager->QueryConfig(s.name, c); r != ServiceResult::kOk)
    return Fail(ErrorOf(r));
  const std::u16string path = win32::Utf16FromUtf8(c.commandLine);
  const std::u16string group;
  std::u16string dependencies;
  // Builds a list of names that ends with two terminators: {"a","b"} gives "a\0b\0", and Put adds
  // the final "\0". An empty list becomes "\0" plus Put's terminator.
  for (const auto& d : c.dependencies) {
    dependencies += win32::Utf16FromUtf8(d);
    dependencies += u'\0';
  }
  if (dependencies.empty()) dependencies += u'\0';  // Put adds the list's final terminator
  const std::u16string account = win32::Utf16FromUtf8(c.account);
  const std::u16string display = win32::Utf16FromUtf8(c.displayName);
  // The size is computed before the buffer check, so *pcbBytesNeeded is set on success and on a
  // short buffer alike.
  const std::size_t needed = sizeof(QUERY_SERVICE_CONFIGW) + Bytes(path) + Bytes(group) +
                             Bytes(dependencies) + Bytes(account) + Bytes(display);
  *pcbBytesNeeded = static_cast<DWORD>(needed);
  // A null or short buffer fails with ERROR_INSUFFICIENT_BUFFER; the caller can retry with the
  // size just reported.
  if (!config || cbBufSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  QUERY_SERVICE_CONFIGW record{};
  record.dwServiceType = c.ownProcess ? SERVICE_WIN32_OWN_PROCESS : SERVICE_WIN32_SHARE_PROCESS;
  // Any start type other than automatic or disabled is reported as demand start.
  record.dwStartType = c.startType == linuxsys::ServiceStartType::kAuto ? SERVICE_AUTO_START
                       : c.startType == linuxsys::ServiceStartType::kDisabled
                           ? SERVICE_DISABLED
                           : SERVICE_DEMAND_START;
  record.dwErrorControl = SERVICE_ERROR_NORMAL;
  // Strings go right after the fixed record, and the record's pointers point into the caller's own
  // buffer.
  StringArea strings(reinterpret_cast<BYTE*>(config), sizeof(QUERY_SERVICE_CONFIGW));
  record.lpBinaryPathName = strings.Put(path);
  record.lpLoadOrderGroup = strings.Put(group);
  record.lpDependencies = strings.Put(dependencies);
  record.lpServiceStartName = strings.Put(account);
  record.lpDisplayName = strings.Put(display);
  *config = record;
  return TRUE;
}

BOOL QueryServiceConfig2W(SC_HANDLE service, DWORD dwInfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                          LPDWORD pcbBytesNeeded) {
  ScObject s;
  if (!ServiceFor(service, SERVICE_QUERY_CONFIG, s)) return FALSE;
  // Only the description level is served; every other level gives ERROR_INVALID_LEVEL.
  if (dwInfoLevel != SERVICE_CONFIG_DESCRIPTION) return Fail(ERROR_INVALID_LEVEL);
  if (!pcbBytesNeeded) return Fail(ERROR_INVALID_PARAMETER);
  std::string description;
  if (ServiceResult r = s.manager->QueryDescription(s.name, description); r != ServiceResult::kOk)
    return Fail(ErrorOf(r));
  const std::u16string text = win32::Utf16FromUtf8(description);
  // An empty description takes no string space: only the record is needed, and lpDescription is
  // left null.
  const std::size_t needed = sizeof(SERVICE_DESCRIPTIONW) + (text.empty() ? 0 : Bytes(text));
  *pcbBytesNeeded = static_cast<DWORD>(needed);
  if (!lpBuffer || cbBufSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  SERVICE_DESCRIPTIONW record{};
  StringArea strings(lpBuffer, sizeof(SERVICE_DESCRIPTIONW));
  record.lpDescription = text.empty() ? nullptr : strings.Put(text);
  // memcpy is used because lpBuffer is a plain byte pointer.
  std::memcpy(lpBuffer, &record, sizeof record);
  return TRUE;
}

BOOL ControlService(SC_HANDLE service, DWORD dwControl, LPSERVICE_STATUS status) {
  using linuxsys::ServiceControl;
  ScObject s;
  if (!Lookup(service, false, s)) return Fail(ERROR_INVALID_HANDLE);
  if (!status) return Fail(ERROR_INVALID_PARAMETER);
  // Codes 128 to 255 and the PARAMCHANGE through NETBINDDISABLE range are sent as kOther. The
  // range keeps the default SERVICE_PAUSE_CONTINUE right, and only 128 to 255 need
  // SERVICE_USER_DEFINED_CONTROL.
  ServiceControl control = ServiceControl::kOther;
  DWORD right = SERVICE_PAUSE_CONTINUE;
  switch (dwControl) {
    case SERVICE_CONTROL_STOP:
      control = ServiceControl::kStop;
      right = SERVICE_STOP;
      break;
    case SERVICE_CONTROL_PAUSE:
      control = ServiceControl::kPause;
      break;
    case SERVICE_CONTROL_CONTINUE:
      control = ServiceControl::kContinue;
      break;
    case SERVICE_CONTROL_INTERROGATE:
      control = ServiceControl::kInterrogate;
      right = SERVICE_INTERROGATE;
      break;
    default:
      if (dwControl >= 128 && dwControl <= 255) {
        right = SERVICE_USER_DEFINED_CONTROL;
      } else if (dwControl < SERVICE_CONTROL_PARAMCHANGE ||
                 dwControl > SERVICE_CONTROL_NETBINDDISABLE) {
        // Undefined, or only the system sends it (shutdown).
        return Fail(ERROR_INVALID_PARAMETER);
      }
  }
  // Checked after the code is validated, so an invalid code gives ERROR_INVALID_PARAMETER even
  // without any rights.
  if ((s.access & right) != right) return Fail(ERROR_ACCESS_DENIED);
  linuxsys::ServiceStatus after;
  ServiceResult r = s.manager->Control(s.name, control, after);
  // For these three failures the status is still filled in, even though FALSE is returned; other
  // failures leave *status untouched.
  if (r == ServiceResult::kOk || r == ServiceResult::kNotActive ||
      r == ServiceResult::kControlNotAccepted || r == ServiceResult::kCannotAcceptNow)
    *status = ToWindows(after);
  if (r != ServiceResult::kOk) return Fail(ErrorOf(r));
  return TRUE;
}

BOOL EnumDependentServicesW(SC_HANDLE service, DWORD dwServiceState,
                            LPENUM_SERVICE_STATUSW lpServices, DWORD cbBufSize,
                            LPDWORD pcbBytesNeeded, LPDWORD lpServicesReturned) {
  ScObject s;
  if (!ServiceFor(service, SERVICE_ENUMERATE_DEPENDENTS, s)) return FALSE;
  if (!pcbBytesNeeded || !lpServicesReturned) return Fail(ERROR_INVALID_PARAMETER);
  *pcbBytesNeeded = 0;
  *lpServicesReturned = 0;
  // The state must carry the active or inactive bit, or both, and nothing beyond
  // SERVICE_STATE_ALL.
  if (dwServiceState < SERVICE_ACTIVE || dwServiceState > SERVICE_STATE_ALL)
    return Fail(ERROR_INVALID_PARAMETER);
  // Every service that needs this one, directly or not; those that need a service come before
  // it, so the list can be stopped in its order.
  std::vector<linuxsys::ServiceEntry> all;
  // Seeded with the queried service, so a cycle that leads back to it does not list it as its own
  // dependent.
  std::set<std::string> seen{s.name};
  std::function<ServiceResult(const std::string&, int)> collect = [&](const std::string& name,
                                                                      int depth) {
    std::vector<linuxsys::ServiceEntry> direct;
    ServiceResult r = s.manager->Dependents(name, direct);
    // A dependent that the manager no longer knows is skipped, while a missing queried service at
    // depth 0 is an error.
    if (r == ServiceResult::kNoSuchService && depth > 0) return ServiceResult::kOk;
    if (r != ServiceResult::kOk) return r;
    for (const auto& d : direct) {
      if (!seen.insert(d.name).second) continue;
      // Below 16 levels the dependent's own dependents are followed. Deeper, the entry is still
      // listed, but its dependents are not.
      if (depth < 16) {
        if (ServiceResult inner = collect(d.name, depth + 1); inner != ServiceResult::kOk)
          return inner;
      }
      // Pushed after its own dependents: if C needs B and B needs A, collecting from A gives [C,
      // B].
      all.push_back(d);
    }
    return ServiceResult::kOk;
  };
  if (ServiceResult r = collect(s.name, 0); r != ServiceResult::kOk) return Fail(ErrorOf(r));

  std::vector<const linuxsys::ServiceEntry*> chosen;
  for (const auto& d : all) {
    // Any state other than stopped counts as active.
    const bool active = d.status.state != linuxsys::ServiceState::kStopped;
    if ((active && (dwServiceState & SERVICE_ACTIVE)) ||
        (!active && (dwServiceState & SERVICE_INACTIVE)))
      chosen.push_back(&d);
  }
  std::vector<std::u16string> names, displays;
  std::size_t needed = chosen.size() * sizeof(ENUM_SERVICE_STATUSW);
  for (const auto* d : chosen) {
    names.push_back(win32::Utf16FromUtf8(d->name));
    displays.push_back(win32::Utf16FromUtf8(d->displayName));
    needed += Bytes(names.back()) + Bytes(displays.back());
  }
  // A zero-length result succeeds even with a null buffer; otherwise the required size is reported
  // with ERROR_MORE_DATA.
  if (needed > cbBufSize || (!lpServices && needed > 0)) {
    *pcbBytesNeeded = static_cast<DWORD>(needed);
    return Fail(ERROR_MORE_DATA);
  }
  // Strings start after the whole array of records, and each record then points into that area.
  StringArea strings(reinterpret_cast<BYTE*>(lpServices),
                     chosen.size() * sizeof(ENUM_SERVICE_STATUSW));
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    ENUM_SERVICE_STATUSW record{};
    record.lpServiceName = strings.Put(names[i]);
    record.lpDisplayName = strings.Put(displays[i]);
    record.ServiceStatus = ToWindows(chosen[i]->status);
    lpServices[i] = record;
  }
  *lpServicesReturned = static_cast<DWORD>(chosen.size());
  return TRUE;
}

// Counts live handles of both kinds.
int win32::testing::OpenServiceHandleCount() {
  std::lock_guard guard(g_handlesLock);
  return static_cast<int>(g_handles.size());
}
