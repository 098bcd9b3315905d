// One service of a computer's service control manager: its status, its configuration and
// description, and the controls that bring it into another state. The program uses it for the
// Server service ("lanmanserver"), which it pauses and continues.
#pragma once

#include <memory>

#include "orvlib/orvObject.h"
#include "platform/win32/format_message.h"
#include "platform/win32/services.h"

namespace Orv {

// A buffer of service records, owned.
template <class T>
class TorvServiceBuffer {
 public:
  T* get() const { return reinterpret_cast<T*>(FBytes.get()); }
  T* operator->() const { return get(); }
  explicit operator bool() const { return FBytes != nullptr; }
  void reset(BYTE* bytes = nullptr) { FBytes.reset(bytes); }

 private:
  std::unique_ptr<BYTE[]> FBytes;
};

// A block of the local heap (LocalAlloc), released with LocalFree.
template <class T>
class TorvLocalBuffer {
 public:
  explicit TorvLocalBuffer(SIZE_T bytes) : FData(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, bytes)) {}
  ~TorvLocalBuffer() {
    if (FData) LocalFree(FData);
  }
  TorvLocalBuffer(const TorvLocalBuffer&) = delete;
  TorvLocalBuffer& operator=(const TorvLocalBuffer&) = delete;
  T* get() const { return static_cast<T*>(FData); }
  T* operator->() const { return get(); }

 private:
  HLOCAL FData;
};

class TorvService : public TorvObject {
 public:
  static constexpr DWORD DescriptionSize = 4096;

  // name: the service's key name, required; displayName and machineName may be null (this
  // computer). kind: 1 a Win32 service, 2 a driver. The seven status values in SERVICE_STATUS
  // order.
  TorvService(const WCHAR* name, const WCHAR* displayName, BYTE kind, DWORD serviceType,
              DWORD currentState, DWORD controlsAccepted, DWORD win32ExitCode,
              DWORD serviceSpecificExitCode, DWORD checkPoint, DWORD waitHint,
              const WCHAR* machineName);
  ~TorvService() override;

  void GetDisplayName(WCHAR*& name) override;
  BYTE GetKind() override;

  // Replaces FStatus with the service's current status.
  void QueryStatus();
  // Replaces FConfig and fills FDescription; a description that cannot be read is shown in an
  // information box and is no error.
  void QueryConfig();
  // Brings the service into the target state of controlCode (SERVICE_CONTROL_STOP, _PAUSE or
  // _CONTINUE), with its active dependents first when `dependents` is set, waiting at most about
  // `timeout` milliseconds. Returns when it is there (also when it already was).
  void Control(DWORD controlCode, BOOL dependents, DWORD timeout);

  std::unique_ptr<WCHAR[]> FDisplayName;  // may be null
  std::unique_ptr<WCHAR[]> FMachineName;  // null: this computer
  BYTE FServiceKind;
  TorvServiceBuffer<QUERY_SERVICE_CONFIGW> FConfig;  // null until QueryConfig succeeds
  TorvLocalBuffer<SERVICE_DESCRIPTIONW> FDescription{DescriptionSize};
  SERVICE_STATUS FStatus;

 private:
  int ControlResult(DWORD controlCode, DWORD target, DWORD pending, BOOL dependents, DWORD timeout);
};

}  // namespace Orv
