// Makes calls of the Samba backend (for the smb.conf SMB_CONF names) and prints the status of
// the last; what the calls say about their failures goes to stderr and the system log.
//   samba_cause_probe [--smbstatus=PATH] [--timeout=MS] [--calls=N] [sessions | message TO TEXT]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/samba_backend.h"

int main(int argc, char** argv) {
  linuxsys::SambaTools tools;
  int calls = 1;
  std::vector<std::string> call;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--smbstatus=", 0) == 0) {
      tools.smbstatus = a.substr(12);
    } else if (a.rfind("--timeout=", 0) == 0) {
      tools.timeout = std::chrono::milliseconds(std::atoi(a.c_str() + 10));
    } else if (a.rfind("--calls=", 0) == 0) {
      calls = std::atoi(a.c_str() + 8);
    } else {
      call.push_back(a);
    }
  }
  auto backend = linuxsys::MakeSambaServerBackend(tools);
  linuxsys::SmbStatus status = linuxsys::SmbStatus::kOk;
  for (int i = 0; i < calls; ++i) {
    if (!call.empty() && call[0] == "message" && call.size() == 3) {
      status = backend->SendMessage(call[1], "PROBE", call[2]);
    } else {
      std::vector<linuxsys::SmbSession> sessions;
      status = backend->EnumSessions(sessions);
    }
  }
  std::printf("%s\n", linuxsys::SmbStatusName(status));
  return 0;
}
