// This computer under a known name, its SMB server and its service control manager replaced by
// the scriptable fakes; the Server service "lanmanserver" runs.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/samba_backend.h"
#include "platform/linux/samba_config.h"
#include "platform/linux/samba_fake_backend.h"
#include "platform/linux/service_fake.h"
#include "tests/common/temp_folder.h"

namespace testsupport {

// Installs an smb.conf path, an SMB server backend and a service manager for its lifetime; the
// destructor clears both fakes and puts the saved configuration path back.
class FakeServer {
 public:
  explicit FakeServer(const std::string& netbiosName = "TESTHOST") {
    // The file exists before its path is installed, and holds only the NetBIOS name in [global].
    std::ofstream(folder_ + "/smb.conf") << "[global]\n netbios name = " << netbiosName << "\n";
    saved_ = linuxsys::SambaConfigPath();
    linuxsys::SetSambaConfigPath(folder_ + "/smb.conf");
    auto fake = std::make_unique<linuxsys::FakeSmbServerBackend>();
    // The raw pointer is taken before the move, after which fake is empty; fake() and services()
    // reach the installed objects only through these pointers.
    fake_ = fake.get();
    linuxsys::SetSmbServerBackendForTesting(std::move(fake));
    auto services = std::make_unique<linuxsys::FakeServiceManager>();
    services_ = services.get();
    // Registers "lanmanserver" in the fake under that key, with a display name the same as the
    // key.
    services_->With([](auto& s) { s.services["lanmanserver"].displayName = "lanmanserver"; });
    linuxsys::SetServiceManagerForTesting(std::move(services));
  }
  ~FakeServer() {
    linuxsys::SetServiceManagerForTesting(nullptr);
    linuxsys::SetSmbServerBackendForTesting(nullptr);
    linuxsys::SetSambaConfigPath(saved_);
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  linuxsys::FakeSmbServerBackend& fake() { return *fake_; }
  linuxsys::FakeServiceManager& services() { return *services_; }
  void SetSessions(std::vector<linuxsys::SmbSession> sessions) {
    fake_->With([&](auto& s) { s.sessions = std::move(sessions); });
  }

 private:
  // Declared before folder_, so the temporary folder exists when folder_ copies its path; it is
  // removed only after the destructor body has put the old path back.
  TempFolder temp_{"kestrow-fake"};
  const std::string folder_ = temp_.str();
  std::string saved_;
  linuxsys::FakeSmbServerBackend* fake_;
  linuxsys::FakeServiceManager* services_;
};

// Builds a session for SetSessions; the counters are in seconds, and clientType is always
// "SMB3_11".
inline linuxsys::SmbSession Session(std::string user, std::string computer, std::uint32_t opens = 0,
                                    std::uint32_t connected = 0, std::uint32_t idle = 0,
                                    std::string transport = "TCP", bool guest = false) {
  linuxsys::SmbSession s;
  s.user = std::move(user);
  s.computer = std::move(computer);
  s.opens = opens;
  s.secondsConnected = connected;
  s.secondsIdle = idle;
  s.guest = guest;
  s.clientType = "SMB3_11";
  s.transport = std::move(transport);
  return s;
}

}  // namespace testsupport
