// The kernel's own record of TCP connections, asked through sock_diag netlink (INET_DIAG with
// INET_DIAG_INFO): who a connection joins, which socket inode it is, and struct tcp_info's
// times, such as how long ago data last arrived on it.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace linuxsys {

struct TcpEndpoint {
  int family = 0;                          // AF_INET or AF_INET6
  std::array<std::uint8_t, 16> address{};  // the first 4 bytes for AF_INET
  std::uint16_t port = 0;
};

struct TcpConnection {
  TcpEndpoint local, remote;  // as the socket's family has them (v4-mapped on dual-stack sockets)
  std::uint64_t inode = 0;
  std::uint8_t state = 0;  // TCP_ESTABLISHED, TCP_CLOSE_WAIT, ...
  // tcpi_last_data_recv and tcpi_last_data_sent: milliseconds since data last arrived and left.
  // Acknowledgements and TCP keepalive probes carry no data and do not count.
  std::uint32_t msSinceDataReceived = 0;
  std::uint32_t msSinceDataSent = 0;
};

// The connections whose far end is `remote`, in the network namespace of process `pid` (0: this
// process's). An IPv4 far end is found on IPv4 sockets and, as a v4-mapped address, on dual-stack
// IPv6 ones. nullopt when the kernel cannot be asked (no sock_diag, no rights for the namespace).
std::optional<std::vector<TcpConnection>> TcpConnectionsTo(const TcpEndpoint& remote,
                                                           pid_t pid = 0);

// Every TCP connection (all but the listening sockets) of that namespace, in one dump: cheaper
// than one TcpConnectionsTo per far end, as each dump walks the whole connection table.
std::optional<std::vector<TcpConnection>> TcpConnectionsIn(pid_t pid = 0);

// Whether `remote` is the far end of `c`, also as a v4-mapped address on a dual-stack socket.
bool IsFarEnd(const TcpConnection& c, const TcpEndpoint& remote);

}  // namespace linuxsys
