#include "platform/linux/tcp_diag.h"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/linux/unique_fd.h"

namespace linuxsys {

namespace {

constexpr unsigned kTcpListen = 10;  // the kernel's TCP_LISTEN state, which <linux/tcp.h> lacks

bool SameFile(const std::string& a, const std::string& b) {
  struct stat x = {};
  struct stat y = {};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

UniqueFd DiagSocket() {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return fd;
  // The kernel answers at once; a bound wait keeps a caller from hanging on anything else.
  timeval wait{2, 0};
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

// A netlink socket answers for the network namespace it was made in. Namespaces are per thread,
// so a short-lived thread enters the process's namespace to make one there.
UniqueFd DiagSocketFor(pid_t pid) {
  if (pid <= 0) return DiagSocket();
  const std::string theirs = "/proc/" + std::to_string(pid) + "/ns/net";
  if (SameFile(theirs, "/proc/thread-self/ns/net")) return DiagSocket();
  UniqueFd ns(::open(theirs.c_str(), O_RDONLY | O_CLOEXEC));
  if (!ns) return {};
  UniqueFd made;
  std::thread([&] {
    if (::setns(ns.Get(), CLONE_NEWNET) == 0) made = DiagSocket();
  }).join();
  return made;
}

template <class T>
void Append(std::vector<std::uint8_t>& out, const T& value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

// A dump of the TCP sockets of one family, asking for tcp_info: all but the listening ones, or
// with a far end of `remote` only (a D_COND filter, run by the kernel).
std::vector<std::uint8_t> DumpRequest(int family, const TcpEndpoint* remote, std::uint32_t seq) {
  inet_diag_req_v2 req{};
  req.sdiag_family = static_cast<std::uint8_t>(family);
  req.sdiag_protocol = IPPROTO_TCP;
  req.idiag_ext = 1u << (INET_DIAG_INFO - 1);
  req.idiag_states = 0xFFFu & ~(1u << kTcpListen);

  nlmsghdr header{};
  header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  header.nlmsg_seq = seq;
  header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(sizeof req));

  std::vector<std::uint8_t> out;
  if (!remote) {
    Append(out, header);
    Append(out, req);
    return out;
  }
  const std::size_t addressBytes = remote->family == AF_INET ? 4 : 16;
  inet_diag_hostcond cond{};
  cond.family = static_cast<std::uint8_t>(remote->family);
  cond.prefix_len = static_cast<std::uint8_t>(addressBytes * 8);
  cond.port = remote->port;
  inet_diag_bc_op op{};
  op.code = INET_DIAG_BC_D_COND;
  // A match runs to the end of the program (accept), a mismatch past it (reject).
  const auto program = sizeof op + sizeof cond + addressBytes;
  op.yes = static_cast<std::uint8_t>(program);
  op.no = static_cast<std::uint16_t>(program + 4);
  nlattr attr{};
  attr.nla_type = INET_DIAG_REQ_BYTECODE;
  attr.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + program);
  header.nlmsg_len += NLA_ALIGN(attr.nla_len);

  Append(out, header);
  Append(out, req);
  Append(out, attr);
  Append(out, op);
  Append(out, cond);
  out.insert(out.end(), remote->address.begin(), remote->address.begin() + addressBytes);
  out.resize(header.nlmsg_len, 0);
  return out;
}

TcpEndpoint Endpoint(int family, const __be32* address, __be16 port) {
  TcpEndpoint e;
  e.family = family;
  std::memcpy(e.address.data(), address, family == AF_INET ? 4 : 16);
  e.port = ntohs(port);
  return e;
}

// Appends the answers to one dump; false when the kernel refused it or stopped answering.
bool Collect(int fd, std::uint32_t seq, std::vector<TcpConnection>& out) {
  alignas(nlmsghdr) std::uint8_t buffer[32768];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // NLMSG_OK / NLMSG_NEXT, without their mix of signed and unsigned lengths.
    std::size_t left = static_cast<std::size_t>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer);
         left >= sizeof(nlmsghdr) && h->nlmsg_len >= sizeof(nlmsghdr) && h->nlmsg_len <= left;
         left -= std::min<std::size_t>(left, NLMSG_ALIGN(h->nlmsg_len)),
               h = reinterpret_cast<nlmsghdr*>(reinterpret_cast<std::uint8_t*>(h) +
                                               NLMSG_ALIGN(h->nlmsg_len))) {
      if (h->nlmsg_seq != seq) continue;
      if (h->nlmsg_type == NLMSG_DONE) return true;
      if (h->nlmsg_type == NLMSG_ERROR) return false;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      TcpConnection c;
      c.local = Endpoint(m->idiag_family, m->id.idiag_src, m->id.idiag_sport);
      c.remote = Endpoint(m->idiag_family, m->id.idiag_dst, m->id.idiag_dport);
      c.inode = m->idiag_inode;
      c.state = m->idiag_state;
      bool info = false;
      int attrLeft = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *m));
      for (auto* a = reinterpret_cast<rtattr*>(reinterpret_cast<std::uint8_t*>(NLMSG_DATA(h)) +
                                               NLMSG_ALIGN(sizeof *m));
           RTA_OK(a, attrLeft); a = RTA_NEXT(a, attrLeft)) {
        if (a->rta_type != INET_DIAG_INFO) continue;
        // The kernel's tcp_info may be longer or shorter than this header's.
        tcp_info t{};
        std::memcpy(&t, RTA_DATA(a), std::min<std::size_t>(RTA_PAYLOAD(a), sizeof t));
        c.msSinceDataReceived = t.tcpi_last_data_recv;
        c.msSinceDataSent = t.tcpi_last_data_sent;
        info = true;
      }
      // Mini sockets (SYN_RECV, TIME_WAIT) have no tcp_info: no connection to speak of.
      if (info) out.push_back(c);
    }
  }
}

// Both families' dumps; an IPv4 far end is also sought on IPv6 sockets (dual-stack ones have it
// v4-mapped), an IPv6 one needs no IPv4 dump.
std::optional<std::vector<TcpConnection>> Dump(const TcpEndpoint* remote, pid_t pid) {
  UniqueFd fd = DiagSocketFor(pid);
  if (!fd) return std::nullopt;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::vector<TcpConnection> found;
  std::uint32_t seq = 0;
  for (int family : {AF_INET, AF_INET6}) {
    if (remote && family == AF_INET && remote->family != AF_INET) continue;
    auto request = DumpRequest(family, remote, ++seq);
    const bool answered =
        ::sendto(fd.Get(), request.data(), request.size(), 0,
                 reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) >= 0 &&
        Collect(fd.Get(), seq, found);
    // A kernel without IPv6 refuses that dump: the IPv4 one suffices then.
    if (!answered && family == AF_INET) return std::nullopt;
    if (!answered && remote && remote->family == AF_INET6) return std::nullopt;
  }
  return found;
}

}  // namespace

std::optional<std::vector<TcpConnection>> TcpConnectionsTo(const TcpEndpoint& remote, pid_t pid) {
  if (remote.family != AF_INET && remote.family != AF_INET6) return std::nullopt;
  return Dump(&remote, pid);
}

std::optional<std::vector<TcpConnection>> TcpConnectionsIn(pid_t pid) {
  return Dump(nullptr, pid);
}

bool IsFarEnd(const TcpConnection& c, const TcpEndpoint& remote) {
  if (c.remote.port != remote.port) return false;
  if (c.remote.family == remote.family)
    return std::memcmp(c.remote.address.data(), remote.address.data(),
                       remote.family == AF_INET ? 4 : 16) == 0;
  static const std::uint8_t v4Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return c.remote.family == AF_INET6 && remote.family == AF_INET &&
         std::memcmp(c.remote.address.data(), v4Mapped, 12) == 0 &&
         std::memcmp(c.remote.address.data() + 12, remote.address.data(), 4) == 0;
}

}  // namespace linuxsys
