// What /proc and the kernel tell about the smbd process serving a client: when it started, the
// server-side endpoint of the client's TCP connection, and how long the client has been quiet.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/tcp_diag.h"

namespace linuxsys {

// Start of the process in clock ticks since boot (field 22 of /proc/PID/stat), which also tells
// a reused pid apart.
std::optional<std::uint64_t> ProcessStartTicks(pid_t pid);
// The same as Unix seconds.
std::optional<std::int64_t> ProcessStartTime(pid_t pid);

// A client endpoint as Samba writes it ("ipv4:127.0.0.1:45758", "ipv6:::1:45758").
using ClientEndpoint = TcpEndpoint;
std::optional<ClientEndpoint> ParseClientEndpoint(std::string_view text);

// "127.0.0.1:445", "[::1]:445"; a v4-mapped address as the IPv4 one it stands for.
std::string FormatEndpoint(const TcpEndpoint& e);

// Whether process `pid` holds the socket with that inode; reads its descriptors only up to it.
bool ProcessHoldsSocket(pid_t pid, std::uint64_t inode);

// The kernel's record of the TCP connections of each network namespace, one sock_diag dump per
// namespace while the object lives: an enumeration asks it once for every session.
class TcpSnapshots {
 public:
  // The connection that process `pid` holds with `client`; nullopt when there is none or the
  // kernel cannot be asked.
  std::optional<TcpConnection> Of(pid_t pid, const ClientEndpoint& client);

 private:
  std::map<std::string, std::optional<std::vector<TcpConnection>>> dumps_;
};

// Milliseconds since data last arrived from `client` on the TCP connection that process `pid`
// holds with it: the kernel's tcpi_last_data_recv of that socket (found by its far end among
// the process's sockets). nullopt when the connection is not found.
std::optional<std::uint32_t> MsSinceClientSentData(pid_t pid, const ClientEndpoint& client,
                                                   TcpSnapshots& snapshots);
std::optional<std::uint32_t> MsSinceClientSentData(pid_t pid, const ClientEndpoint& client);

// The kernel's TCP tables (/proc/PID/net/tcp and tcp6) per network namespace, each read once
// while the object lives: reading one walks every socket of the namespace.
class TcpTables {
 public:
  const std::string* For(pid_t pid, bool ipv6);

 private:
  std::map<std::pair<std::string, bool>, std::optional<std::string>> tables_;
};

// The local address and port ("127.0.0.1:445", "[::1]:445") of the TCP connection that process
// `pid` holds with `client`, from its descriptors and its namespace's TCP tables.
std::optional<std::string> ServerEndpointOf(pid_t pid, const ClientEndpoint& client,
                                            TcpTables& tables);
// Finds it in the text of a /proc/net/tcp or tcp6 table among the given socket inodes; exposed
// for tests.
std::optional<std::string> FindServerEndpoint(std::string_view table, bool ipv6,
                                              const ClientEndpoint& client,
                                              const std::vector<std::uint64_t>& inodes);

}  // namespace linuxsys
