/*
 * Unix-domain socket calls with bounded waits and kernel queries. Connect and listen both build
 * their address through MakeAddress. Connect turns the optional deadline into SO_SNDTIMEO, which
 * bounds a blocked connect, and clears it before returning. UnixSocketWait turns the same deadline
 * into a ppoll timeout that a second descriptor can cut short. Failures come back as errno values
 * or nullopt.
 */
#include "platform/linux/unix_socket.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace linuxsys {

namespace {

// Rejects an empty path and any path that leaves no room for the trailing zero. The length counts
// that zero, so a 5-byte path gives sun_path's offset plus 6.
bool MakeAddress(const std::string& path, sockaddr_un& address, socklen_t& length) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

// A zero timeval means "forever" to the kernel, so a deadline that has passed still waits 1 ms.
timeval TimevalLeft(const Deadline& deadline) {
  timeval tv{};
  if (!deadline) return tv;
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(
      *deadline - std::chrono::steady_clock::now());
  // Example: 2.5 s left gives 2 s and 500000 µs; a deadline already passed (a negative count)
  // gives 1 ms.
  auto us = std::max<long long>(left.count(), 1000);
  tv.tv_sec = static_cast<time_t>(us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  return tv;
}

}  // namespace

int UnixSocketConnect(const std::string& path, int type, const Deadline& deadline, UniqueFd& out) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!MakeAddress(path, address, length)) return ENAMETOOLONG;
  UniqueFd sock(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  if (!sock) return errno;
  // The kernel waits for room in a full listen queue up to the send time-out.
  timeval tv = TimevalLeft(deadline);
  if (::setsockopt(sock.Get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return errno;
  for (;;) {
    if (::connect(sock.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0) break;
    // A retry after EINTR can find the connection already made, which counts as success.
    if (errno == EISCONN) break;
    if (errno != EINTR) return errno;
    // Interrupted attempts retry with the time-out cut to what is left, until the deadline passes.
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return EAGAIN;
    tv = TimevalLeft(deadline);
    ::setsockopt(sock.Get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  // A zero time-out makes later sends on the returned socket block without bound.
  timeval none{};
  ::setsockopt(sock.Get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  out = std::move(sock);
  return 0;
}

int UnixSocketListen(const std::string& path, int type, mode_t mode, int queue, UniqueFd& out) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!MakeAddress(path, address, length)) return ENAMETOOLONG;
  UniqueFd sock(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) return errno;
  if (::bind(sock.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return errno;
  // Nobody can connect before listen(), so the mode is right before the first client can come.
  if (::chmod(path.c_str(), mode) != 0 || ::listen(sock.Get(), queue) != 0) {
    // errno is saved because unlink may change it; removing the file that bind made leaves nothing
    // behind on failure.
    int error = errno;
    ::unlink(path.c_str());
    return error;
  }
  out = std::move(sock);
  return 0;
}

std::optional<ucred> UnixSocketPeer(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return std::nullopt;
  return cred;
}

std::optional<int> UnixSocketUnreadOutput(int fd) {
  int queued = 0;
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0) return std::nullopt;
  return queued;
}

WaitResult UnixSocketWait(int fd, short events, const Deadline& deadline, int wakeFd) {
  for (;;) {
    // With wakeFd -1, only the first entry is passed to ppoll.
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    // ppoll, not poll: waits shorter than a millisecond (the flush's first looks) stay short.
    timespec left{};
    if (deadline) {
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    *deadline - std::chrono::steady_clock::now())
                    .count();
      if (ns < 0) ns = 0;
      left.tv_sec = static_cast<time_t>(ns / 1000000000);
      left.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    // A null timeout waits without bound. After EINTR the timeout is recomputed from the deadline,
    // so signals never stretch the wait.
    int n = ::ppoll(fds, wakeFd >= 0 ? 2 : 1, deadline ? &left : nullptr, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WaitResult::Failed;
    }
    if (n == 0) return WaitResult::TimedOut;
    // Checked first, so Woken wins when both are ready. Any revents on fd, including POLLHUP or
    // POLLERR, means Ready.
    if (wakeFd >= 0 && fds[1].revents) return WaitResult::Woken;
    return WaitResult::Ready;
  }
}

}  // namespace linuxsys
