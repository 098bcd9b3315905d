// Unix-domain sockets: the few calls that need care (deadlines, peer credentials, the
// unread-output count).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/linux/unique_fd.h"

namespace linuxsys {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Connects a new close-on-exec socket of the given type (SOCK_SEQPACKET, SOCK_STREAM) to path.
// A listener whose queue is full is waited for until the deadline (EAGAIN then). Returns 0 or
// the errno value; ENAMETOOLONG when the path does not fit a socket address.
int UnixSocketConnect(const std::string& path, int type, const Deadline& deadline, UniqueFd& out);

// Creates a close-on-exec, non-blocking socket bound to path (which must not exist), with the
// file mode given, listening with the given queue length. Returns 0 or the errno value.
int UnixSocketListen(const std::string& path, int type, mode_t mode, int queue, UniqueFd& out);

// The credentials of the process at the other end, as the kernel recorded them at connect or
// listen time.
std::optional<ucred> UnixSocketPeer(int fd);

// Bytes this socket has sent that the peer has not yet read (the peer's queue holds them).
std::optional<int> UnixSocketUnreadOutput(int fd);

enum class WaitResult {
  Ready,     // fd has one of the events, or an error or hang-up
  TimedOut,  // the deadline passed first
  Woken,     // wakeFd became readable (it wins over Ready)
  Failed,    // poll failed; errno is set
};

// Waits until fd has one of the events, until the deadline, or until wakeFd (when not -1) is
// readable.
WaitResult UnixSocketWait(int fd, short events, const Deadline& deadline, int wakeFd = -1);

}  // namespace linuxsys
