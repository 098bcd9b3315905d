#include "platform/win32/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "platform/win32/handles.h"
#include "platform/win32/lasterror.h"
#include "platform/win32/strings.h"
#include "platform/win32/winerror.h"

namespace win32 {

namespace {

// Share-mode bytes, far beyond any data a file of ours will hold (see files.h).
constexpr off_t kShareBase = std::numeric_limits<off_t>::max() - 8;
constexpr off_t kGateByte = kShareBase;
constexpr off_t kReadAccessByte = kShareBase + 1;
constexpr off_t kWriteAccessByte = kShareBase + 2;
constexpr off_t kDenyReadByte = kShareBase + 3;
constexpr off_t kDenyWriteByte = kShareBase + 4;
// LockFile ranges must end before the share-mode bytes.
constexpr std::uint64_t kLockLimit = static_cast<std::uint64_t>(kShareBase);

using linuxsys::UniqueFd;

std::atomic<std::uint64_t> g_lockViolations{0};

int OfdLock(int fd, short type, off_t start, off_t length, bool wait) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  int result;
  do {
    result = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (result == -1 && errno == EINTR);
  return result;
}

// ---- waiting for a lock ----

int WakeSignal() {
  return SIGRTMAX - 5;
}

void OnWake(int) {}

// The wake signal interrupts a wait (no SA_RESTART) and does nothing else. A handler somebody
// else installed is left alone.
bool WakeSignalReady() {
  static const bool ready = [] {
    struct sigaction current = {};
    if (::sigaction(WakeSignal(), nullptr, &current) != 0) return false;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == OnWake) return true;
    if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) return false;
    struct sigaction wake = {};
    wake.sa_handler = OnWake;
    sigemptyset(&wake.sa_mask);
    return ::sigaction(WakeSignal(), &wake, nullptr) == 0;
  }();
  return ready;
}

using WaitClock = std::chrono::steady_clock;

// Without the signal: tries again every millisecond.
int PollForLock(int fd, off_t start, off_t length, WaitClock::time_point deadline) {
  for (;;) {
    if (OfdLock(fd, F_WRLCK, start, length, false) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES) return errno;
    if (WaitClock::now() >= deadline) return ETIMEDOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A blocking OFD lock request, cut at the deadline by a timer that signals this thread then
// and every millisecond after, in case the first signal came before the request began. 0, or
// ETIMEDOUT, or the errno of a failed request.
int WaitForLock(int fd, off_t start, off_t length, std::chrono::milliseconds timeout) {
  const auto deadline = WaitClock::now() + timeout;
  if (!WakeSignalReady()) return PollForLock(fd, start, length, deadline);
  sigset_t wake, saved;
  sigemptyset(&wake);
  sigaddset(&wake, WakeSignal());
  ::pthread_sigmask(SIG_UNBLOCK, &wake, &saved);
  struct sigevent event = {};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = WakeSignal();
#ifdef sigev_notify_thread_id
  event.sigev_notify_thread_id = ::gettid();
#else
  event._sigev_un._tid = ::gettid();
#endif
  timer_t timer;
  if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return error == EAGAIN ? PollForLock(fd, start, length, deadline) : error;
  }
  struct itimerspec when = {};
  when.it_value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  when.it_value.tv_nsec = static_cast<long>(timeout.count() % 1000 * 1000000);
  when.it_interval.tv_nsec = 1000000;
  int result = 0;
  if (::timer_settime(timer, 0, &when, nullptr) != 0) {
    result = errno;
  } else {
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    while (::fcntl(fd, F_OFD_SETLKW, &fl) != 0) {
      if (errno != EINTR) {
        result = errno;
        break;
      }
      if (WaitClock::now() >= deadline) {
        result = ETIMEDOUT;
        break;
      }
    }
  }
  ::timer_delete(timer);
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  // A thread that had the signal blocked keeps none of ours pending.
  if (sigismember(&saved, WakeSignal()) == 1) {
    const struct timespec now = {};
    while (::sigtimedwait(&wake, nullptr, &now) > 0) {
    }
  }
  return result;
}

// Whether another open file description holds a lock on the byte; nullopt on error (errno set).
std::optional<bool> HeldByOther(int fd, off_t byte) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) == -1) return std::nullopt;
  return fl.l_type != F_UNLCK;
}

class FileObject final : public KernelObject {
 public:
  FileObject(UniqueFd fd, bool canRead, bool canWrite, bool fdWritable)
      : fd_(std::move(fd)), canRead_(canRead), canWrite_(canWrite), fdWritable_(fdWritable) {}

  BOOL Read(void* buffer, DWORD size, DWORD* read) override {
    *read = 0;
    if (!canRead_) return FailWith(ERROR_ACCESS_DENIED);
    auto* out = static_cast<char*>(buffer);
    DWORD done = 0;
    while (done < size) {
      ssize_t n = ::read(fd_.Get(), out + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        *read = done;
        return FailWithErrno();
      }
      if (n == 0) break;  // end of file: a short read succeeds, as on Windows
      done += static_cast<DWORD>(n);
    }
    *read = done;
    return TRUE;
  }

  BOOL Write(const void* buffer, DWORD size, DWORD* written) override {
    *written = 0;
    if (!canWrite_) return FailWith(ERROR_ACCESS_DENIED);
    const auto* in = static_cast<const char*>(buffer);
    DWORD done = 0;
    while (done < size) {
      ssize_t n = ::write(fd_.Get(), in + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        *written = done;
        return FailWithErrno();
      }
      done += static_cast<DWORD>(n);
    }
    *written = done;
    return TRUE;
  }

  BOOL Flush() override {
    if (!canWrite_) return FailWith(ERROR_ACCESS_DENIED);
    if (::fsync(fd_.Get()) != 0) return FailWithErrno();
    return TRUE;
  }

  int fd() const { return fd_.Get(); }
  bool canWrite() const { return canWrite_; }

  BOOL Lock(std::uint64_t offset, std::uint64_t length) { return Lock(offset, length, 0); }

  // Waits up to `milliseconds` for the range. Meanwhile the range is marked as waited for, so
  // other threads using this handle are refused it as if it were held.
  BOOL Lock(std::uint64_t offset, std::uint64_t length, DWORD milliseconds) {
    if (!fdWritable_) return FailWith(ERROR_ACCESS_DENIED);
    const auto start = static_cast<off_t>(offset);
    const auto size = static_cast<off_t>(length);
    {
      std::lock_guard guard(mutex_);
      for (const auto& held : locks_) {
        if (offset < held.offset + held.length && held.offset < offset + length) {
          ++g_lockViolations;
          return FailWith(ERROR_LOCK_VIOLATION);
        }
      }
      if (OfdLock(fd(), F_WRLCK, start, size, false) == 0) {
        locks_.push_back({offset, length, false});
        return TRUE;
      }
      if (errno != EAGAIN && errno != EACCES) return FailWithErrno();
      if (milliseconds == 0) {
        ++g_lockViolations;
        return FailWith(ERROR_LOCK_VIOLATION);
      }
      locks_.push_back({offset, length, true});
    }
    const int error = WaitForLock(fd(), start, size, std::chrono::milliseconds(milliseconds));
    std::lock_guard guard(mutex_);
    auto waiting = std::find_if(locks_.begin(), locks_.end(), [&](const Range& r) {
      return r.waiting && r.offset == offset && r.length == length;
    });
    if (error == 0) {
      waiting->waiting = false;
      return TRUE;
    }
    locks_.erase(waiting);
    if (error == ETIMEDOUT) {
      ++g_lockViolations;
      return FailWith(ERROR_LOCK_VIOLATION);
    }
    return FailWith(ErrorFromErrno(error));
  }

  BOOL Unlock(std::uint64_t offset, std::uint64_t length) {
    std::lock_guard guard(mutex_);
    for (auto it = locks_.begin(); it != locks_.end(); ++it) {
      if (!it->waiting && it->offset == offset && it->length == length) {
        if (OfdLock(fd(), F_UNLCK, static_cast<off_t>(offset), static_cast<off_t>(length), false) !=
            0) {
          return FailWithErrno();
        }
        locks_.erase(it);
        return TRUE;
      }
    }
    return FailWith(ERROR_NOT_LOCKED);
  }

 private:
  struct Range {
    std::uint64_t offset;
    std::uint64_t length;
    bool waiting;  // a LockFileWait not yet granted
  };

  UniqueFd fd_;
  const bool canRead_;
  const bool canWrite_;
  const bool fdWritable_;
  std::mutex mutex_;
  std::vector<Range> locks_;  // this handle's ranges, held or waited for; they never overlap
};

HANDLE Fail(DWORD code) {
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

HANDLE FailErrno() {
  FailWithErrno();
  return INVALID_HANDLE_VALUE;
}

// ENOENT means a missing file, or a missing folder on the way to it.
DWORD NotFoundError(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  if (::stat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return ERROR_PATH_NOT_FOUND;
  }
  return ERROR_FILE_NOT_FOUND;
}

// Opens read-write whenever the file permits, so the description can carry both kinds of lock;
// the handle's own access rights are enforced by FileObject. Falls back to the access asked for.
// Invalid with errno set when neither open succeeds.
UniqueFd OpenDescription(const std::string& path, bool wantRead, bool wantWrite, int extra) {
  constexpr int kBase = O_CLOEXEC | O_NOCTTY;
  UniqueFd fd(::open(path.c_str(), O_RDWR | kBase | extra, 0666));
  if (!fd && (errno == EACCES || errno == EROFS || errno == ETXTBSY || errno == EPERM) &&
      !(wantRead && wantWrite)) {
    fd.Reset(::open(path.c_str(), (wantWrite ? O_WRONLY : O_RDONLY) | kBase | extra, 0666));
  }
  return fd;
}

// Tests the request against the other handles of the file and records this one; the caller's
// description must not yet hold any share-mode lock.
DWORD ApplyShareMode(int fd, bool fdReadable, bool fdWritable, bool wantRead, bool wantWrite,
                     DWORD shareMode) {
  const bool shareRead = shareMode & FILE_SHARE_READ;
  const bool shareWrite = shareMode & FILE_SHARE_WRITE;
  // A read-only description cannot take the exclusive gate; its test and record are then not
  // atomic with a concurrent opener, which only narrows to the moment of the open.
  bool gate = false;
  if (fdWritable) {
    if (OfdLock(fd, F_WRLCK, kGateByte, 1, true) != 0) return ErrorFromErrno(errno);
    gate = true;
  }
  DWORD result = ERROR_SUCCESS;
  const struct {
    bool test;
    off_t byte;
  } conflicts[] = {
      {wantRead, kDenyReadByte},
      {wantWrite, kDenyWriteByte},
      {!shareRead, kReadAccessByte},
      {!shareWrite, kWriteAccessByte},
  };
  for (const auto& c : conflicts) {
    if (!c.test) continue;
    std::optional<bool> held = HeldByOther(fd, c.byte);
    if (!held) {
      result = ErrorFromErrno(errno);
      break;
    }
    if (*held) {
      result = ERROR_SHARING_VIOLATION;
      break;
    }
  }
  // A write-only description cannot take shared locks: such a handle is not recorded.
  if (result == ERROR_SUCCESS && fdReadable) {
    const struct {
      bool set;
      off_t byte;
    } records[] = {
        {wantRead, kReadAccessByte},
        {wantWrite, kWriteAccessByte},
        {!shareRead, kDenyReadByte},
        {!shareWrite, kDenyWriteByte},
    };
    for (const auto& r : records) {
      if (r.set && OfdLock(fd, F_RDLCK, r.byte, 1, false) != 0) {
        result = ErrorFromErrno(errno);
        break;
      }
    }
  }
  if (gate) OfdLock(fd, F_UNLCK, kGateByte, 1, false);
  return result;
}

}  // namespace

namespace testing {

std::uint64_t LockViolationCount() {
  return g_lockViolations.load();
}

}  // namespace testing

}  // namespace win32

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD, HANDLE) {
  using namespace win32;
  if (!fileName) return Fail(ERROR_INVALID_PARAMETER);
  std::string path;
  if (!Utf16ToUtf8(fileName, path)) return Fail(ERROR_INVALID_NAME);
  if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND);

  const bool wantRead = desiredAccess & (GENERIC_READ | GENERIC_ALL);
  const bool wantWrite = desiredAccess & (GENERIC_WRITE | GENERIC_ALL);
  bool truncate = false;
  bool existed = false;
  UniqueFd fd;
  switch (creationDisposition) {
    case CREATE_NEW:
      fd = OpenDescription(path, wantRead, wantWrite, O_CREAT | O_EXCL);
      if (!fd) return errno == ENOENT ? Fail(ERROR_PATH_NOT_FOUND) : FailErrno();
      break;
    case TRUNCATE_EXISTING:
      if (!wantWrite) return Fail(ERROR_INVALID_PARAMETER);
      truncate = true;
      [[fallthrough]];
    case OPEN_EXISTING:
      fd = OpenDescription(path, wantRead, wantWrite, 0);
      if (!fd) return errno == ENOENT ? Fail(NotFoundError(path)) : FailErrno();
      existed = true;
      break;
    case CREATE_ALWAYS:
      truncate = true;
      [[fallthrough]];
    case OPEN_ALWAYS:
      // Open, else create exclusively; a file made by someone else in between is opened.
      for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
        fd = OpenDescription(path, wantRead, wantWrite, 0);
        if (fd) {
          existed = true;
          break;
        }
        if (errno != ENOENT) return FailErrno();
        fd = OpenDescription(path, wantRead, wantWrite, O_CREAT | O_EXCL);
        if (!fd && errno != EEXIST)
          return errno == ENOENT ? Fail(ERROR_PATH_NOT_FOUND) : FailErrno();
      }
      if (!fd) return Fail(ERROR_SHARING_VIOLATION);
      break;
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }

  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) return FailErrno();
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0) return FailErrno();
  const int mode = flags & O_ACCMODE;
  const bool fdReadable = mode == O_RDONLY || mode == O_RDWR;
  const bool fdWritable = mode == O_WRONLY || mode == O_RDWR;

  DWORD shared = ApplyShareMode(fd.Get(), fdReadable, fdWritable, wantRead, wantWrite, shareMode);
  if (shared != ERROR_SUCCESS) return Fail(shared);
  // Truncation waits until the share test has passed, so a refused opener changes nothing.
  if (truncate && existed) {
    if (!fdWritable) return Fail(ERROR_ACCESS_DENIED);
    if (::ftruncate(fd.Get(), 0) != 0) return FailErrno();
  }

  HANDLE handle =
      InsertHandle(std::make_shared<FileObject>(std::move(fd), wantRead, wantWrite, fdWritable));
  const bool reportExisting =
      existed && (creationDisposition == OPEN_ALWAYS || creationDisposition == CREATE_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

namespace {

DWORD FailPointer(DWORD code) {
  SetLastError(code);
  return INVALID_SET_FILE_POINTER;
}

}  // namespace

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
  auto object = win32::LookupHandleAs<win32::FileObject>(file);
  if (!object) return FailPointer(ERROR_INVALID_HANDLE);
  std::int64_t move = distance;
  if (distanceHigh) {
    move = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(static_cast<DWORD>(*distanceHigh)) << 32) |
        static_cast<DWORD>(distance));
  }
  std::int64_t base = 0;
  switch (moveMethod) {
    case FILE_BEGIN:
      break;
    case FILE_CURRENT: {
      off_t here = ::lseek(object->fd(), 0, SEEK_CUR);
      if (here < 0) return FailPointer(win32::ErrorFromErrno(errno));
      base = here;
      break;
    }
    case FILE_END: {
      struct stat st;
      if (::fstat(object->fd(), &st) != 0) return FailPointer(win32::ErrorFromErrno(errno));
      base = st.st_size;
      break;
    }
    default:
      return FailPointer(ERROR_INVALID_PARAMETER);
  }
  std::int64_t target;
  if (__builtin_add_overflow(base, move, &target)) return FailPointer(ERROR_INVALID_PARAMETER);
  if (target < 0) return FailPointer(ERROR_NEGATIVE_SEEK);
  // Without the high part the position must be told apart from INVALID_SET_FILE_POINTER.
  if (!distanceHigh && target >= static_cast<std::int64_t>(INVALID_SET_FILE_POINTER)) {
    return FailPointer(ERROR_INVALID_PARAMETER);
  }
  if (::lseek(object->fd(), static_cast<off_t>(target), SEEK_SET) < 0) {
    return FailPointer(win32::ErrorFromErrno(errno));
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(static_cast<std::uint64_t>(target) & 0xFFFFFFFFu);
}

BOOL SetEndOfFile(HANDLE file) {
  auto object = win32::LookupHandleAs<win32::FileObject>(file);
  if (!object) return win32::FailWith(ERROR_INVALID_HANDLE);
  if (!object->canWrite()) return win32::FailWith(ERROR_ACCESS_DENIED);
  off_t here = ::lseek(object->fd(), 0, SEEK_CUR);
  if (here < 0 || ::ftruncate(object->fd(), here) != 0) return win32::FailWithErrno();
  return TRUE;
}

namespace {

bool LockRange(DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh,
               std::uint64_t& offset, std::uint64_t& length) {
  offset = (static_cast<std::uint64_t>(offsetHigh) << 32) | offsetLow;
  length = (static_cast<std::uint64_t>(bytesHigh) << 32) | bytesLow;
  return length != 0 && offset < win32::kLockLimit && length <= win32::kLockLimit - offset;
}

}  // namespace

BOOL LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh) {
  auto object = win32::LookupHandleAs<win32::FileObject>(file);
  if (!object) return win32::FailWith(ERROR_INVALID_HANDLE);
  std::uint64_t offset, length;
  if (!LockRange(offsetLow, offsetHigh, bytesLow, bytesHigh, offset, length)) {
    return win32::FailWith(ERROR_INVALID_PARAMETER);
  }
  return object->Lock(offset, length);
}

BOOL UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh) {
  auto object = win32::LookupHandleAs<win32::FileObject>(file);
  if (!object) return win32::FailWith(ERROR_INVALID_HANDLE);
  std::uint64_t offset, length;
  if (!LockRange(offsetLow, offsetHigh, bytesLow, bytesHigh, offset, length)) {
    return win32::FailWith(ERROR_NOT_LOCKED);
  }
  return object->Unlock(offset, length);
}

BOOL win32::LockFileWait(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow,
                         DWORD bytesHigh, DWORD milliseconds) {
  auto object = LookupHandleAs<FileObject>(file);
  if (!object) return FailWith(ERROR_INVALID_HANDLE);
  std::uint64_t offset, length;
  if (!LockRange(offsetLow, offsetHigh, bytesLow, bytesHigh, offset, length)) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  return object->Lock(offset, length, milliseconds);
}
