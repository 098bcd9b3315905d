// Asks for the Server service the way the program does, in a process of its own, so a test can
// run it with fewer rights (another user, capabilities dropped). Prints one line per question:
//   manager-all=<error code>        OpenSCManagerW with SC_MANAGER_ALL_ACCESS (0: opened)
//   manager-connect=<error code>    with SC_MANAGER_CONNECT
//   status=<message>                Orv::TorvService::QueryStatus ("ok" or the error's text)
//   control=<message>               Orv::TorvService::Control with pause
#include <cstdio>
#include <memory>
#include <string>

#include "app/Error.h"
#include "orvlib/orvService.h"
#include "platform/win32/lasterror.h"
#include "platform/win32/strings.h"

namespace {

DWORD OpenError(DWORD access) {
  SetLastError(0);
  SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, access);
  if (!h) return GetLastError();
  CloseServiceHandle(h);
  return 0;
}

template <class F>
std::string Outcome(F f) {
  try {
    f();
  } catch (Orv::TError* e) {
    Orv::TErrorPtr owned = Orv::TakeError(e);
    return owned->Message ? win32::Utf8FromUtf16(owned->Message) : "";
  }
  return "ok";
}

}  // namespace

int main() {
  std::printf("manager-all=%u\n", static_cast<unsigned>(OpenError(SC_MANAGER_ALL_ACCESS)));
  std::printf("manager-connect=%u\n", static_cast<unsigned>(OpenError(SC_MANAGER_CONNECT)));
  Orv::TorvService server(u"lanmanserver", u"lanmanserver", 1, 0, 0, 0, 0, 0, 0, 0, nullptr);
  std::printf("status=%s\n", Outcome([&] { server.QueryStatus(); }).c_str());
  std::printf("control=%s\n",
              Outcome([&] { server.Control(SERVICE_CONTROL_PAUSE, FALSE, 10000); }).c_str());
  return 0;
}
