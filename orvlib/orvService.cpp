/*
 * Wraps one service of a service control manager, on this computer or on FMachineName.
 * QueryStatus, QueryConfig and Control each open the manager and the service afresh with full
 * access, and TScHandle closes both on every way out, so no handle outlives a call. The two
 * queries fill the public fields FStatus, FConfig and FDescription and raise failures through
 * RaiseLibraryError. Control maps its code to a target and a pending state, lets ControlResult
 * drive the service and its dependents there, and throws the translated ControlTexts entry for a
 * nonzero result.
 */
#include "orvlib/orvService.h"

#include <algorithm>
#include <new>

#include "app/Error.h"
#include "lang/CoreDictionary.h"
#include "platform/win32/lasterror.h"
#include "platform/win32/messagebox.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/winerror.h"

namespace Orv {

namespace {

// A handle of the service control manager, closed when it goes.
class TScHandle {
 public:
  // The handle may be null and is then never closed; copying is deleted so each handle is closed
  // once.
  explicit TScHandle(SC_HANDLE handle) : FHandle(handle) {}
  ~TScHandle() {
    if (FHandle) CloseServiceHandle(FHandle);
  }
  TScHandle(const TScHandle&) = delete;
  TScHandle& operator=(const TScHandle&) = delete;
  SC_HANDLE get() const { return FHandle; }
  explicit operator bool() const { return FHandle != nullptr; }

 private:
  SC_HANDLE FHandle;
};

// The results of Control, by code.
constexpr int ControlResultCount = 7;
constexpr int ControlTextSize = 255;
// Indexed by ControlResult's return value: 0 success, 1 manager not opened, 2 service not opened
// or not controlled, 3 status query failed, 4 time limit passed, 5 a dependent failed, 6
// dependents not enumerated.
constexpr const char16_t* ControlTexts[ControlResultCount] = {
    u"OK!",
    u"Failed to open Services database!",
    u"Access to Service denied!",
    u"Getting Service Status failed!",
    u"Limit of Sevice answer expectation has exceeded!",
    u"Access to Servise depend on this Service denied!",
    u"Unknown error!",
};

}  // namespace

TorvService::TorvService(const WCHAR* name, const WCHAR* displayName, BYTE kind, DWORD serviceType,
                         DWORD currentState, DWORD controlsAccepted, DWORD win32ExitCode,
                         DWORD serviceSpecificExitCode, DWORD checkPoint, DWORD waitHint,
                         const WCHAR* machineName)
    : TorvObject(name),
      FDisplayName(CopyWideString(displayName)),
      FMachineName(CopyWideString(machineName)),
      FServiceKind(kind),
      FStatus{serviceType, currentState, controlsAccepted, win32ExitCode, serviceSpecificExitCode,
              checkPoint,  waitHint} {
  if (!name) RaiseLibraryError(u"Creating object failed! ");
  FHasChildren = false;
}

TorvService::~TorvService() = default;

void TorvService::GetDisplayName(WCHAR*& name) {
  name = CopyWideString(FDisplayName ? FDisplayName.get() : u"[no_display_name]");
}

BYTE TorvService::GetKind() {
  // The constant okService, whatever kind the constructor stored in FServiceKind.
  return okService;
}

void TorvService::QueryStatus() {
  TScHandle manager(OpenSCManagerW(FMachineName.get(), nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) RaiseLibraryError(u"Failed to open Services database!       ");
  TScHandle service(OpenServiceW(manager.get(), FName.get(), SERVICE_ALL_ACCESS));
  if (!service) RaiseLibraryError(u"Access to Service denied!               ");
  if (!QueryServiceStatus(service.get(), &FStatus))
    RaiseLibraryError(u"Getting Service state failed!           ");
}

void TorvService::QueryConfig() {
  // Cleared first, so a failure anywhere below leaves FConfig null rather than an older
  // configuration.
  FConfig.reset();
  bool descriptionRead = false;
  {
    TScHandle manager(OpenSCManagerW(FMachineName.get(), nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) RaiseLibraryError(u"Failed to open Services database!       ");
    TScHandle service(OpenServiceW(manager.get(), FName.get(), SERVICE_ALL_ACCESS));
    if (!service) RaiseLibraryError(u"Access to Service denied!               ");
    // The first call only tells the size the configuration needs.
    DWORD needed = 0;
    // With no buffer and zero size this call fails but stores the byte count in needed; the second
    // call reads into a zeroed buffer of exactly that many bytes.
    QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    FConfig.reset(new BYTE[needed]());
    if (!QueryServiceConfigW(service.get(), FConfig.get(), needed, &needed)) {
      // Half-read records are no configuration.
      FConfig.reset();
      RaiseLibraryError(u"Getting Service information failed!     ");
    }
    DWORD descriptionNeeded = 0;
    // The description goes into the fixed DescriptionSize-byte FDescription; one that does not fit
    // makes this call fail and is then reported like any other unreadable description.
    descriptionRead = QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION,
                                           reinterpret_cast<LPBYTE>(FDescription.get()),
                                           DescriptionSize, &descriptionNeeded);
  }
  // The braces above close both handles before the message box waits for the user.
  if (!descriptionRead) {
    // A service without a readable description is still a service.
    WCHAR text[] = u"Getting value of field 'Description:' failed!     ";
    // TranslateCoreText rewrites the text in place, hence a writable array rather than a literal.
    TranslateCoreText(text, true);
    MessageBoxW(nullptr, text, u"Information", MB_TASKMODAL | MB_ICONINFORMATION);
  }
}

void TorvService::Control(DWORD controlCode, BOOL dependents, DWORD timeout) {
  DWORD target = 0, pending = 0;
  switch (controlCode) {
    case SERVICE_CONTROL_STOP:
      target = SERVICE_STOPPED;
      pending = SERVICE_STOP_PENDING;
      break;
    case SERVICE_CONTROL_PAUSE:
      target = SERVICE_PAUSED;
      pending = SERVICE_PAUSE_PENDING;
      break;
    case SERVICE_CONTROL_CONTINUE:
      target = SERVICE_RUNNING;
      pending = SERVICE_CONTINUE_PENDING;
      break;
    default:
      RaiseLibraryError(u"Control operatop not supported!         ");
  }
  // Writable, zero-filled copies of every text, because TranslateCoreText works in place on the
  // one chosen by the result code.
  WCHAR messages[ControlResultCount][ControlTextSize];
  for (int i = 0; i < ControlResultCount; ++i) {
    const std::u16string_view text = ControlTexts[i];
    std::fill(std::copy(text.begin(), text.end(), messages[i]), messages[i] + ControlTextSize,
              u'\0');
  }
  const int code = ControlResult(controlCode, target, pending, dependents, timeout);
  if (code == 0) return;
  TranslateCoreText(messages[code], true);
  throw NewPlainError(messages[code]);
}

// Works towards the target state; returns the result code. Every handle it opened is closed
// when it returns.
int TorvService::ControlResult(DWORD controlCode, DWORD target, DWORD pending, BOOL dependents,
                               DWORD timeout) {
  TScHandle manager(OpenSCManagerW(FMachineName.get(), nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return 1;
  TScHandle service(OpenServiceW(manager.get(), FName.get(), SERVICE_ALL_ACCESS));
  if (!service) return 2;
  const DWORD start = GetTickCount();
  // Unsigned subtraction keeps the elapsed time right across the tick counter's wrap: started at
  // 0xFFFFFF00 and read at 0x100 gives 0x200, 512 ms. One start covers the waits for the service
  // and all its dependents together.
  auto timedOut = [&] { return static_cast<DWORD>(GetTickCount() - start) > timeout; };

  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.get(), &status)) return 3;
  // Already in the target state: success without sending any control.
  if (status.dwCurrentState == target) return 0;
  // A change of the same kind already under way, such as a stop pending when a stop is asked for,
  // is waited out, sleeping the service's own wait hint between queries.
  while (status.dwCurrentState == pending) {
    Sleep(status.dwWaitHint);
    if (!QueryServiceStatus(service.get(), &status)) return 3;
    if (status.dwCurrentState == target) return 0;
    if (timedOut()) return 4;
  }

  if (dependents) {
    DWORD needed = 0, count = 0;
    // With no buffer the call succeeds only when no active dependent exists, and then none is
    // controlled; otherwise ERROR_MORE_DATA comes with the size for the second call.
    if (!EnumDependentServicesW(service.get(), SERVICE_ACTIVE, nullptr, 0, &needed, &count)) {
      if (GetLastError() != ERROR_MORE_DATA) return 6;
      std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[needed]());
      if (!buffer) return 6;
      auto* entries = reinterpret_cast<LPENUM_SERVICE_STATUSW>(buffer.get());
      if (!EnumDependentServicesW(service.get(), SERVICE_ACTIVE, entries, needed, &needed, &count))
        return 5;
      // Each dependent gets the same control and is waited on until it reaches the target before
      // the next one; the service itself follows only after all of them.
      for (DWORD i = 0; i < count; ++i) {
        TScHandle dependent(
            OpenServiceW(manager.get(), entries[i].lpServiceName, SERVICE_ALL_ACCESS));
        if (!dependent) return 5;
        SERVICE_STATUS dependentStatus{};
        if (!ControlService(dependent.get(), controlCode, &dependentStatus)) return 5;
        while (dependentStatus.dwCurrentState != target) {
          Sleep(dependentStatus.dwWaitHint);
          if (!QueryServiceStatus(dependent.get(), &dependentStatus)) return 5;
          if (dependentStatus.dwCurrentState == target) break;
          if (timedOut()) return 4;
        }
      }
    }
  }

  if (!ControlService(service.get(), controlCode, &status)) return 2;
  while (status.dwCurrentState != target) {
    Sleep(status.dwWaitHint);
    if (!QueryServiceStatus(service.get(), &status)) return 2;
    if (status.dwCurrentState == target) break;
    if (timedOut()) return 4;
  }
  return 0;
}

}  // namespace Orv
