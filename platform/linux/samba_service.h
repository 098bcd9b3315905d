// This machine's services as a service control manager sees them: whether the manager may be used
// to change services, a service's status, configuration, description and active dependents, and
// the controls sent to it. One process-wide manager serves the calls; by default it knows one
// service, "lanmanserver": the SMB server of the Samba chosen by SetSambaConfigPath
// (samba_config.h). Tests install a fake.
//
// Every operation that needs rights sits behind this interface, so a privileged helper can serve
// it without its callers knowing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/tcp_diag.h"

namespace linuxsys {

enum class ServiceResult {
  kOk,
  kAccessDenied,        // our rights do not allow it
  kNoSuchService,       // no service of that name
  kNotActive,           // a control for a service that is not running
  kControlNotAccepted,  // the service does not take that control
  kCannotAcceptNow,     // the service is between two states and takes no control now
  kFailed,              // the system could not be asked, or did not do what it was asked
};

const char* ServiceResultName(ServiceResult result);

// The numbers are the ones the service control manager's callers know.
enum class ServiceState : std::uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
  kContinuePending = 5,
  kPausePending = 6,
  kPaused = 7,
};

struct ServiceStatus {
  ServiceState state = ServiceState::kStopped;
  bool acceptsStop = false;
  bool acceptsPauseContinue = false;
  std::uint32_t exitCode = 0;    // the service's own exit code of its last run; 0 when none
  std::uint32_t checkPoint = 0;  // grows while a pending state makes progress
  std::uint32_t waitHintMs = 0;  // how long the pending state's next step may take
  bool operator==(const ServiceStatus&) const = default;
};

enum class ServiceStartType { kAuto, kDemand, kDisabled };

struct ServiceConfig {
  bool ownProcess = true;  // the service runs in a process of its own
  ServiceStartType startType = ServiceStartType::kDemand;
  std::string commandLine;                // the program and the arguments that matter
  std::vector<std::string> dependencies;  // services it needs, started before it
  std::string account;                    // the account it runs as
  std::string displayName;
};

struct ServiceEntry {
  std::string name;
  std::string displayName;
  ServiceStatus status;
};

enum class ServiceControl { kStop, kPause, kContinue, kInterrogate, kOther };
// kQuery: reading only, for anyone; kChange: controls or changes, which need rights.
enum class ServiceAccess { kQuery, kChange };

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  virtual ServiceResult Open(ServiceAccess access) = 0;
  // Whether service `name` (any case) exists and may be used with `access`.
  virtual ServiceResult OpenService(std::string_view name, ServiceAccess access) = 0;
  virtual ServiceResult QueryStatus(std::string_view name, ServiceStatus& status) = 0;
  virtual ServiceResult QueryConfig(std::string_view name, ServiceConfig& config) = 0;
  virtual ServiceResult QueryDescription(std::string_view name, std::string& description) = 0;
  // The services that need `name` to run, active or not, with their status.
  virtual ServiceResult Dependents(std::string_view name,
                                   std::vector<ServiceEntry>& dependents) = 0;
  // Sends `control`; `status` is the status afterwards, also for kNotActive,
  // kControlNotAccepted and kCannotAcceptNow.
  virtual ServiceResult Control(std::string_view name, ServiceControl control,
                                ServiceStatus& status) = 0;
};

// The manager in use; the Samba one unless a test installed another.
std::shared_ptr<ServiceManager> CurrentServiceManager();
// Installs a manager for tests; nullptr restores the Samba one.
void SetServiceManagerForTesting(std::unique_ptr<ServiceManager> manager);

// The SMB server's service name.
inline constexpr std::string_view kServerServiceName = "lanmanserver";

// Where the Samba service manager finds its tools and the system's unit files.
struct SambaServiceTools {
  std::string nft = "nft";
  std::string smbcontrol = "smbcontrol";
  std::string systemctl = "systemctl";
  // smbd's program when no running smbd or unit names it: looked up in PATH and the sbin folders.
  std::string smbd = "smbd";
  // systemd's unit folders, highest precedence first.
  std::vector<std::string> unitFolders = {"/etc/systemd/system", "/run/systemd/system",
                                          "/usr/local/lib/systemd/system",
                                          "/usr/lib/systemd/system", "/lib/systemd/system"};
  // A folder that exists while systemd is the running init system (sd_booted(3)).
  std::string systemdRunning = "/run/systemd/system";
  // The nftables table (family inet) that holds one chain per paused server.
  std::string table = "smb_pause";
  std::chrono::milliseconds timeout{4000};
};

// The Samba service manager. Paused means that a chain of `table`, named after the server's
// smb.conf, refuses every new TCP connection to the addresses and ports smbd listens on with a
// reset, while connections already open go on. The state is read from the system on every call:
// stopped when smbd does not answer a ping, paused when it does and its chain exists, running
// otherwise. A failing call writes its cause in one line to stderr and the system log
// (diagnostics.h); the same cause again before a call succeeds is not repeated.
std::unique_ptr<ServiceManager> MakeSambaServiceManager(SambaServiceTools tools = {});

// The chain that pauses the server of smb.conf `conf`: "smbd_" and a hash of its real path.
std::string PauseChainName(const std::string& conf);

// One address and port a server listens on; `any` for a socket bound to every address of its
// family (the address is then all zeros).
struct ListeningEndpoint {
  TcpEndpoint endpoint;
  bool any = false;
  bool operator==(const ListeningEndpoint& o) const {
    return endpoint.family == o.endpoint.family && endpoint.address == o.endpoint.address &&
           endpoint.port == o.endpoint.port && any == o.any;
  }
};

// The listening TCP sockets among `inodes` in the text of a /proc/net/tcp or tcp6 table; exposed
// for tests.
std::vector<ListeningEndpoint> ListeningEndpointsIn(std::string_view table, bool ipv6,
                                                    const std::vector<std::uint64_t>& inodes);
// The nftables commands (for `nft -f -`) that make `chain` of `table` refuse new connections to
// `endpoints` with a TCP reset, replacing what the chain held. `v4Listeners` are the ports on
// which some IPv4 socket listens in that namespace: an IPv6 socket bound to every address also
// takes IPv4 clients on a port no IPv4 socket holds. `comment` names the server.
std::string PauseRules(const std::string& table, const std::string& chain,
                       const std::vector<ListeningEndpoint>& endpoints,
                       const std::vector<std::uint16_t>& v4Listeners, const std::string& comment);

}  // namespace linuxsys
