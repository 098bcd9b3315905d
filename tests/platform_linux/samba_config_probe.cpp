// Prints what this process takes as its Samba configuration: the path, then the netbios name
// found there (or "-").
#include <cstdio>

#include "platform/linux/samba_config.h"

int main() {
  auto name = linuxsys::SambaGlobalParameter("netbios name");
  std::printf("%s\n%s\n", linuxsys::SambaConfigPath().c_str(), name ? name->c_str() : "-");
  return 0;
}
