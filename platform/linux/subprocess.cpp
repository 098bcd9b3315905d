#include "platform/linux/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <istream>

extern char** environ;

namespace linuxsys {

namespace {

using Clock = std::chrono::steady_clock;

// Invalid where the kernel has no pidfds; callers then poll with waitid.
UniqueFd OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  errno = ENOSYS;
  return UniqueFd();
#endif
}

void SetNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : extra) {
      if (std::string_view(x).substr(0, x.find('=')) == name) replaced = true;
    }
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts argv with the given descriptors as its 0, 1 and 2, in a process group of its own, with
// default signal dispositions and no other inherited descriptors. Returns 0 or an errno value.
int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int in,
          int out, int err, pid_t* pid) {
  if (argv.empty() || argv[0].empty()) return EINVAL;
  std::vector<std::string> args = argv;
  std::vector<std::string> env = MergedEnvironment(extraEnv);
  auto argp = Pointers(args);
  auto envp = Pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  int rc = posix_spawnp(pid, argp[0], &actions, &attr, argp.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// Waits for the pid (or its pidfd) to become reapable, at most `ms` milliseconds.
bool WaitReapable(pid_t pid, int pidfd, int ms) {
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  do {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      return true;
    ::usleep(10000);
  } while (Clock::now() < end);
  return false;
}

int ReapBlocking(pid_t pid) {
  int status = -1;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

void Terminate(pid_t pid, int pidfd, std::chrono::milliseconds grace) {
  ::kill(-pid, SIGTERM);
  ::kill(pid, SIGTERM);
  if (!WaitReapable(pid, pidfd, static_cast<int>(grace.count()))) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
}

// write() that reports a reader gone as EPIPE instead of raising SIGPIPE in the process.
ssize_t WriteQuietly(int fd, const void* data, std::size_t size) {
  sigset_t pipeSignal, old, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  ssize_t n = ::write(fd, data, size);
  int error = errno;
  if (n < 0 && error == EPIPE && !wasPending) {
    timespec zero{};
    while (sigtimedwait(&pipeSignal, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return n;
}

void Append(std::string& to, const char* data, std::size_t n, std::size_t limit, bool& truncated) {
  std::size_t room = to.size() < limit ? limit - to.size() : 0;
  if (n > room) truncated = true;
  to.append(data, std::min(n, room));
}

}  // namespace

namespace {

// One run of a child: its pipes, the deadline, and what it wrote to stderr.
class Runner {
 public:
  Runner(const RunOptions& options, ProcessResult& result) : options_(options), result_(result) {}
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;
  ~Runner() {
    if (pid_ > 0 && !reaped_) {  // left by an exception in a consumer
      Terminate(pid_, pidfd_.Get(), options_.grace);
      ReapBlocking(pid_);
    }
  }

  bool Start(const std::vector<std::string>& argv) {
    // Pipes, not sockets: smbd takes a socket on its stdin for a client handed over by inetd.
    int inPair[2], outPipe[2], errPipe[2];
    if (::pipe2(inPair, O_CLOEXEC) != 0) return Failed(errno);
    UniqueFd inChild(inPair[0]);
    input_ = UniqueFd(inPair[1]);
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return Failed(errno);
    out_ = UniqueFd(outPipe[0]);
    UniqueFd outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return Failed(errno);
    err_ = UniqueFd(errPipe[0]);
    UniqueFd errWrite(errPipe[1]);

    int rc = Spawn(argv, options_.env, inChild.Get(), outWrite.Get(), errWrite.Get(), &pid_);
    if (rc != 0) return Failed(rc);
    result_.started = true;
    pidfd_ = OpenPidfd(pid_);
    SetNonBlocking(input_.Get());
    SetNonBlocking(out_.Get());
    SetNonBlocking(err_.Get());
    if (options_.input.empty()) input_.Reset();
    deadline_ = Clock::now() + options_.timeout;
    return true;
  }

  // Up to `size` bytes of the child's stdout as it writes them; 0 at its end or the deadline.
  std::size_t Read(char* buffer, std::size_t size) {
    for (;;) {
      if (!out_) return 0;
      ssize_t n = ::read(out_.Get(), buffer, size);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n < 0 && errno == EINTR) continue;
      // Once the child has ended, an empty pipe that a descendant holds open is the end too.
      if (n == 0 || errno != EAGAIN || exited_) {
        out_.Reset();
        return 0;
      }
      if (!Wait(true, nullptr)) return 0;
    }
  }

  // Waits for the end of the child, keeping its stdout in `out` (nullptr: dropped), and fills in
  // how it ended.
  void Finish(std::string* out) {
    while ((out_ || err_ || !exited_) && Wait(false, out)) {
    }
    if (result_.timedOut && !exited_) Terminate(pid_, pidfd_.Get(), options_.grace);
    int status = ReapBlocking(pid_);
    reaped_ = true;
    if (result_.timedOut) ::kill(-pid_, SIGKILL);  // descendants left in its group
    if (WIFEXITED(status)) {
      result_.exited = true;
      result_.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result_.signal = WTERMSIG(status);
    }
  }

 private:
  bool Failed(int error) {
    result_.spawnError = error;
    return false;
  }

  void ReadAll(UniqueFd& fd, std::string* to) {
    for (;;) {
      ssize_t n = ::read(fd.Get(), buffer_, sizeof buffer_);
      if (n > 0) {
        if (to)
          Append(*to, buffer_, static_cast<std::size_t>(n), options_.maxOutput, result_.truncated);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      fd.Reset();  // end of stream or error
      return;
    }
  }

  // One wait for the child: feeds its stdin, keeps its stderr, reads its stdout into `out` (or,
  // forOutput, leaves it to Read and returns once there is some). False at the deadline or when
  // nothing is left to wait for.
  bool Wait(bool forOutput, std::string* out) {
    if (!out_ && !err_ && exited_) return false;
    auto now = Clock::now();
    if (now >= deadline_) {
      result_.timedOut = true;
      return false;
    }
    int wait = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count() + 1);
    pollfd fds[4];
    int n = 0;
    int outIx = -1, errIx = -1, inIx = -1, pidIx = -1;
    if (out_) fds[outIx = n++] = {out_.Get(), POLLIN, 0};
    if (err_) fds[errIx = n++] = {err_.Get(), POLLIN, 0};
    if (input_) fds[inIx = n++] = {input_.Get(), POLLOUT, 0};
    if (!exited_ && pidfd_) fds[pidIx = n++] = {pidfd_.Get(), POLLIN, 0};
    if (!exited_ && !pidfd_) wait = std::min(wait, 20);
    int ready = ::poll(fds, static_cast<nfds_t>(n), wait);
    if (ready < 0 && errno != EINTR) {
      result_.timedOut = true;  // cannot wait for it any longer: stop it like a hung child
      return false;
    }
    if (errIx >= 0 && fds[errIx].revents) ReadAll(err_, &result_.err);
    if (inIx >= 0 && fds[inIx].revents) {
      if (fds[inIx].revents & (POLLERR | POLLHUP)) {
        input_.Reset();
      } else {
        ssize_t w = WriteQuietly(input_.Get(), options_.input.data() + written_,
                                 options_.input.size() - written_);
        if (w > 0) written_ += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written_ >= options_.input.size())
          input_.Reset();
      }
    }
    const bool outReady = outIx >= 0 && fds[outIx].revents;
    if (outReady && !forOutput) ReadAll(out_, out);
    if (!exited_) {
      bool reapable = pidIx >= 0 ? fds[pidIx].revents != 0 : WaitReapable(pid_, -1, 0);
      if (reapable) {
        exited_ = true;
        // What the child wrote before it ended is in the pipes; a descendant that keeps them
        // open must not hold us, so read what is there and stop.
        if (err_) ReadAll(err_, &result_.err);
        err_.Reset();
        if (!forOutput) {
          if (out_) ReadAll(out_, out);
          out_.Reset();
        }
      }
    }
    return true;
  }

  const RunOptions& options_;
  ProcessResult& result_;
  UniqueFd input_, out_, err_, pidfd_;
  pid_t pid_ = -1;
  bool exited_ = false;
  bool reaped_ = false;
  std::size_t written_ = 0;
  Clock::time_point deadline_;
  char buffer_[8192];
};

// The child's stdout as a stream, read from the pipe as the consumer needs it.
class OutputBuffer : public std::streambuf {
 public:
  explicit OutputBuffer(Runner& runner) : runner_(runner) {}

 protected:
  int_type underflow() override {
    std::size_t n = runner_.Read(buffer_, sizeof buffer_);
    if (n == 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + n);
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  Runner& runner_;
  char buffer_[1 << 16];
};

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  ProcessResult result;
  Runner runner(options, result);
  if (runner.Start(argv)) runner.Finish(&result.out);
  return result;
}

ProcessResult RunProcessStreaming(const std::vector<std::string>& argv, const RunOptions& options,
                                  const std::function<void(std::istream&)>& consume) {
  ProcessResult result;
  Runner runner(options, result);
  if (!runner.Start(argv)) return result;
  {
    auto buffer = std::make_unique<OutputBuffer>(runner);
    std::istream in(buffer.get());
    consume(in);
  }
  runner.Finish(nullptr);
  return result;
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv,
                                                  const Options& options, int* error) {
  auto fail = [&](int code) -> std::unique_ptr<ChildProcess> {
    if (error) *error = code;
    return nullptr;
  };
  UniqueFd inParent, inChild;
  if (options.pipeInput) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(errno);
    inChild = UniqueFd(p[0]);
    inParent = UniqueFd(p[1]);
  } else {
    inChild = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!inChild) return fail(errno);
  }
  UniqueFd outRead, outWrite;
  if (options.captureOutput) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(errno);
    outRead = UniqueFd(p[0]);
    outWrite = UniqueFd(p[1]);
  } else {
    outWrite = UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!outWrite) return fail(errno);
  }
  pid_t pid = -1;
  int rc = Spawn(argv, options.env, inChild.Get(), outWrite.Get(), outWrite.Get(), &pid);
  if (rc != 0) return fail(rc);
  std::unique_ptr<ChildProcess> child(new ChildProcess);
  child->pid_ = pid;
  child->pidfd_ = OpenPidfd(pid);
  if (inParent) SetNonBlocking(inParent.Get());
  child->input_ = std::move(inParent);
  if (outRead) SetNonBlocking(outRead.Get());
  child->output_fd_ = std::move(outRead);
  return child;
}

ChildProcess::~ChildProcess() {
  Stop();
}

bool ChildProcess::Write(std::string_view text) {
  // A child that stops reading must not block its owner for long.
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (!text.empty()) {
    if (!input_) return false;
    ssize_t n = WriteQuietly(input_.Get(), text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN || Clock::now() >= deadline) return false;
      pollfd p{input_.Get(), POLLOUT, 0};
      ::poll(&p, 1, 50);
      continue;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::size_t ChildProcess::UnreadInput() const {
  int n = 0;
  if (!input_ || ::ioctl(input_.Get(), FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<std::size_t>(n);
}

void ChildProcess::CloseInput() {
  input_.Reset();
}

void ChildProcess::Drain(int waitMs) {
  if (!output_fd_) {
    if (waitMs > 0) ::usleep(static_cast<useconds_t>(waitMs) * 1000);
    return;
  }
  pollfd p{output_fd_.Get(), POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0) return;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(output_fd_.Get(), buffer, sizeof buffer);
    if (n > 0) {
      output_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    output_fd_.Reset();
    return;
  }
}

std::size_t ChildProcess::WaitForOutput(std::string_view needle, std::size_t from,
                                        std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (from <= output_.size()) {
      auto at = output_.find(needle, from);
      if (at != std::string::npos) return at + needle.size();
    }
    auto now = Clock::now();
    if (now >= deadline || !output_fd_) return std::string::npos;
    Drain(static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
  }
}

bool ChildProcess::Reap(bool block) {
  if (reaped_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    reaped_ = true;
    status_ = r == pid_ ? status : -1;
  }
  return reaped_;
}

bool ChildProcess::Running() {
  return !Reap(false);
}

bool ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (reaped_) return true;
  if (WaitReapable(pid_, pidfd_.Get(), static_cast<int>(timeout.count()))) return Reap(true);
  return Reap(false);
}

int ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (!reaped_ && Running()) {
    CloseInput();
    Terminate(pid_, pidfd_.Get(), grace);
    Reap(true);
  }
  if (output_fd_) Drain(0);
  return status_;
}

}  // namespace linuxsys
