// The kernel's record of a TCP connection through sock_diag: the server's socket is found by
// its client's endpoint, also on dual-stack sockets and in another network namespace, and its
// idle time is the time since the client last sent data.
#include "platform/linux/tcp_diag.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/linux/samba_process.h"
#include "platform/linux/unique_fd.h"

namespace {

using namespace linuxsys;
using namespace std::chrono_literals;

// A listener, a client connected to it and the server's side of that connection.
struct Connection {
  UniqueFd listener, client, server;
  TcpEndpoint clientEnd;
};

TcpEndpoint EndpointOf(const sockaddr_storage& a) {
  TcpEndpoint e;
  e.family = a.ss_family;
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    std::memcpy(e.address.data(), &v4.sin_addr, 4);
    e.port = ntohs(v4.sin_port);
  } else {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    std::memcpy(e.address.data(), &v6.sin6_addr, 16);
    e.port = ntohs(v6.sin6_port);
  }
  return e;
}

// Listens on `listenAt` (family AF_INET or AF_INET6, dual-stack for "::") and connects from
// `connectTo`. Returns false when this machine lacks that family.
bool Connect(int family, const char* listenAt, const char* connectTo, Connection& c) {
  c.listener = UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!c.listener) return false;
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    ::inet_pton(AF_INET, listenAt, &v4.sin_addr);
    length = sizeof v4;
  } else {
    int off = 0;
    ::setsockopt(c.listener.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, listenAt, &v6.sin6_addr);
    length = sizeof v6;
  }
  if (::bind(c.listener.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(c.listener.Get(), 4) != 0 ||
      ::getsockname(c.listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  const in_port_t port = family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                           : reinterpret_cast<sockaddr_in6&>(address).sin6_port;
  sockaddr_storage target{};
  const int targetFamily = std::strchr(connectTo, ':') ? AF_INET6 : AF_INET;
  if (targetFamily == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(target);
    v4.sin_family = AF_INET;
    v4.sin_port = port;
    ::inet_pton(AF_INET, connectTo, &v4.sin_addr);
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(target);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = port;
    ::inet_pton(AF_INET6, connectTo, &v6.sin6_addr);
  }
  c.client = UniqueFd(::socket(targetFamily, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!c.client ||
      ::connect(c.client.Get(), reinterpret_cast<sockaddr*>(&target),
                targetFamily == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)) != 0)
    return false;
  c.server = UniqueFd(::accept4(c.listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  sockaddr_storage mine{};
  socklen_t mineLength = sizeof mine;
  ::getsockname(c.client.Get(), reinterpret_cast<sockaddr*>(&mine), &mineLength);
  c.clientEnd = EndpointOf(mine);
  return static_cast<bool>(c.server);
}

std::uint64_t InodeOf(int fd) {
  struct stat s {};
  ::fstat(fd, &s);
  return s.st_ino;
}

void Send(int from, int to) {
  char byte = 'x';
  ASSERT_EQ(::write(from, &byte, 1), 1);
  ASSERT_EQ(::read(to, &byte, 1), 1);
}

TEST(TcpConnectionsTo, FindsTheServersSideByTheClientsEndpoint) {
  struct Case {
    int family;
    const char* listenAt;
    const char* connectTo;
  } cases[] = {
      {AF_INET, "127.0.0.1", "127.0.0.1"},
      {AF_INET6, "::1", "::1"},
      {AF_INET6, "::", "127.0.0.1"},  // an IPv4 client on a dual-stack socket
  };
  for (const auto& c : cases) {
    Connection conn;
    if (!Connect(c.family, c.listenAt, c.connectTo, conn)) {
      ADD_FAILURE() << "cannot connect to " << c.connectTo << " over " << c.listenAt;
      continue;
    }
    auto found = TcpConnectionsTo(conn.clientEnd);
    ASSERT_TRUE(found) << c.connectTo;
    // Only the server's side: the client's own socket has the server as its far end.
    ASSERT_EQ(found->size(), 1u) << c.listenAt << " " << c.connectTo;
    EXPECT_EQ((*found)[0].inode, InodeOf(conn.server.Get()));
    EXPECT_EQ((*found)[0].remote.port, conn.clientEnd.port);
    // The whole table, asked once, holds the same connection under the same far end.
    auto all = TcpConnectionsIn();
    ASSERT_TRUE(all);
    std::vector<std::uint64_t> servers;
    for (const auto& t : *all)
      if (IsFarEnd(t, conn.clientEnd)) servers.push_back(t.inode);
    EXPECT_EQ(servers, std::vector<std::uint64_t>{InodeOf(conn.server.Get())}) << c.connectTo;
  }
}

TEST(TcpConnectionsTo, TellsHowLongAgoTheClientSentData) {
  Connection conn;
  ASSERT_TRUE(Connect(AF_INET, "127.0.0.1", "127.0.0.1", conn));
  Send(conn.client.Get(), conn.server.Get());
  std::this_thread::sleep_for(1500ms);
  // Data the server sends is no sign of life from the client.
  Send(conn.server.Get(), conn.client.Get());
  auto quiet = TcpConnectionsTo(conn.clientEnd);
  ASSERT_TRUE(quiet && quiet->size() == 1);
  EXPECT_GE((*quiet)[0].msSinceDataReceived, 1400u);
  Send(conn.client.Get(), conn.server.Get());
  auto spoke = TcpConnectionsTo(conn.clientEnd);
  ASSERT_TRUE(spoke && spoke->size() == 1);
  EXPECT_LT((*spoke)[0].msSinceDataReceived, (*quiet)[0].msSinceDataReceived);
}

TEST(MsSinceClientSentData, IsTheConnectionOfThatProcessOnly) {
  Connection conn;
  ASSERT_TRUE(Connect(AF_INET, "127.0.0.1", "127.0.0.1", conn));
  Send(conn.client.Get(), conn.server.Get());
  EXPECT_TRUE(MsSinceClientSentData(::getpid(), conn.clientEnd));
  // Another process holds no socket with that client.
  EXPECT_FALSE(MsSinceClientSentData(::getppid(), conn.clientEnd));
  TcpEndpoint nobody = conn.clientEnd;
  nobody.port = static_cast<std::uint16_t>(nobody.port ^ 1);
  EXPECT_FALSE(MsSinceClientSentData(::getpid(), nobody));
}

// A child in a network namespace of its own holds the connection; the parent asks about it.
TEST(TcpConnectionsTo, AsksTheNetworkNamespaceOfTheProcess) {
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here on, then _exit.
    ::close(toParent[0]);
    ::close(toChild[1]);
    TcpEndpoint e;
    Connection conn;
    int lo = -1;
    ifreq up{};
    std::strcpy(up.ifr_name, "lo");
    up.ifr_flags = IFF_UP;
    bool ok = ::unshare(CLONE_NEWNET) == 0 && (lo = ::socket(AF_INET, SOCK_DGRAM, 0)) >= 0 &&
              ::ioctl(lo, SIOCSIFFLAGS, &up) == 0 &&
              Connect(AF_INET, "127.0.0.1", "127.0.0.1", conn);
    if (ok) e = conn.clientEnd;
    std::uint64_t inode = ok ? InodeOf(conn.server.Get()) : 0;
    char report[sizeof e + sizeof inode];
    std::memcpy(report, &e, sizeof e);
    std::memcpy(report + sizeof e, &inode, sizeof inode);
    if (::write(toParent[1], report, sizeof report) != static_cast<ssize_t>(sizeof report))
      ::_exit(1);
    char done;
    ::_exit(::read(toChild[0], &done, 1) == 0 ? 0 : 1);
  }
  ::close(toParent[1]);
  ::close(toChild[0]);
  // The child ends once its pipe closes, also when an assertion below returns early.
  UniqueFd release(toChild[1]);
  UniqueFd reports(toParent[0]);
  TcpEndpoint e;
  std::uint64_t inode = 0;
  char report[sizeof e + sizeof inode];
  ASSERT_EQ(::read(reports.Get(), report, sizeof report), static_cast<ssize_t>(sizeof report));
  std::memcpy(&e, report, sizeof e);
  std::memcpy(&inode, report + sizeof e, sizeof inode);
  if (inode != 0) {
    auto theirs = TcpConnectionsTo(e, child);
    ASSERT_TRUE(theirs);
    ASSERT_EQ(theirs->size(), 1u);
    EXPECT_EQ((*theirs)[0].inode, inode);
    EXPECT_TRUE(MsSinceClientSentData(child, e));
    auto ours = TcpConnectionsTo(e);
    ASSERT_TRUE(ours);
    for (const auto& c : *ours) EXPECT_NE(c.inode, inode);
  }
  release.Reset();
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (inode == 0) GTEST_SKIP() << "no network namespace of its own for the child (needs root)";
}

}  // namespace
