/*
 * Runs a throwaway Samba server on loopback for tests, and needs root. Start first removes what
 * killed harnesses left behind, then builds a temporary folder tree, picks a random free port,
 * writes smb.conf, creates Unix and Samba accounts and launches smbd, retrying on a new port if
 * smbd exits before it accepts. Connect wraps each smbclient process in an SmbClientSession, which
 * ends every command's output with an unknown command used as a marker. HoldOpen runs a Python
 * load client kept in an SmbLoad. Cleanup runs from the destructor and from a failed constructor,
 * and stops loads, clients and smbd before it removes the accounts and the folder.
 */
#include "tests/support/private_samba.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/linux/subprocess.h"

namespace smbtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using linuxsys::ChildProcess;
using linuxsys::RunProcess;

namespace {

// The pid after the marker lets RemoveLeftovers tell whether the harness that owns an account
// still runs.
constexpr const char* kAccountMarker = "smbtest harness ";  // GECOS of our accounts, then the pid
constexpr const char* kDirPrefix = "smbtest-";              // temporary folders: smbtest-PID-XXXXXX

// Counts the harnesses made in this process, so two at once get distinct tags and therefore
// distinct folders, NetBIOS names and user names.
std::atomic<int> g_instance{0};

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("PrivateSamba: " + what);
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Signal 0 only checks that the pid exists, and EPERM means it exists under another user. Zero and
// negative pids, including LeadingNumber's -1, count as gone, because kill with them would address
// process groups.
bool ProcessAlive(long pid) {
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Reads the decimal digits at the start of s and stops at the first other character. For example
// "4711x2-ab" gives 4711, and a string without a leading digit gives -1.
long LeadingNumber(std::string_view s) {
  long n = 0;
  std::size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) n = n * 10 + (s[i] - '0');
  return i == 0 ? -1 : n;
}

// Returns the first candidate that is executable, otherwise the bare name unchanged.
std::string FindProgram(const std::string& name, const std::vector<std::string>& dirs) {
  for (const auto& d : dirs) {
    fs::path p = fs::path(d) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return name;
}

// Accounts, processes and folders left by a harness whose process is gone.
void RemoveLeftovers() {
  // Each passwd line is split on ':'. Field 4 is the comment (GECOS) field, which AddAccount fills
  // with the marker followed by the creating pid.
  std::istringstream passwd(ReadText("/etc/passwd"));
  std::string line;
  while (std::getline(passwd, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string x; std::getline(fields, x, ':');) f.push_back(x);
    if (f.size() < 5 || f[4].rfind(kAccountMarker, 0) != 0) continue;
    // An account is deleted only when its pid no longer runs. For example, "smbtest harness 4711"
    // with 4711 gone is deleted, and a marker with no number gives -1, which also counts as gone.
    if (ProcessAlive(LeadingNumber(std::string_view(f[4]).substr(std::strlen(kAccountMarker)))))
      continue;
    // The exit status is ignored here: an account that stays is tried again by the next harness.
    RunProcess({"userdel", f[0]});
  }
  const fs::path tmp = fs::temp_directory_path();
  std::vector<std::string> stale;
  std::error_code ec;
  // Folder names are "smbtest-" followed by a tag like "4711x2-AbC123", so LeadingNumber reads the
  // pid up to the 'x'.
  for (const auto& e : fs::directory_iterator(tmp, ec)) {
    std::string name = e.path().filename().string();
    if (name.rfind(kDirPrefix, 0) != 0) continue;
    if (!ProcessAlive(LeadingNumber(std::string_view(name).substr(std::strlen(kDirPrefix)))))
      stale.push_back(e.path().string());
  }
  // /proc is scanned only when some folder is stale.
  if (stale.empty()) return;
  // Servers and clients of a killed harness still name its smb.conf on their command line.
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    // /proc entries that are not numbers, such as "self", give -1 and are skipped, as is this
    // process.
    long pid = LeadingNumber(e.path().filename().string());
    if (pid <= 0 || pid == ::getpid()) continue;
    std::string cmdline = ReadText(e.path() / "cmdline");
    // cmdline separates its arguments with NUL bytes. Turning them into spaces lets find match a
    // path inside any argument.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    for (const auto& dir : stale) {
      // The trailing slash keeps one folder's name from matching a longer folder name that starts
      // with it.
      if (cmdline.find(dir + "/") != std::string::npos) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
  // Folders are removed only after the processes using them are killed; errors are ignored.
  for (const auto& dir : stale) fs::remove_all(dir, ec);
}

bool PortFree(int port) {
  auto tryBind = [&](int family) {
    int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return family == AF_INET6;  // no IPv6 here: only IPv4 matters
    int rc;
    if (family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<uint16_t>(port));
      a.sin6_addr = in6addr_loopback;
      rc = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
      if (rc != 0 && errno == EADDRNOTAVAIL) rc = 0;
    }
    ::close(s);
    return rc == 0;
  };
  return tryBind(AF_INET) && tryBind(AF_INET6);
}

bool Accepts(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// useradd and userdel fail for a while when another one holds the password or group files
// (1, 10), and userdel while a process still runs as the user (8: smbd's session processes end
// shortly after their parent). Tests and demos run side by side, so these are waited out.
bool Transient(const linuxsys::ProcessResult& r) {
  // Only a normal exit with status 1, 8 or 10 is retried; a run ended by a signal fails at once.
  return r.exited && (r.exitCode == 1 || r.exitCode == 8 || r.exitCode == 10);
}

// Creates an account with no home folder, no group of its own and no login shell. Its comment
// field carries this pid for RemoveLeftovers. Transient failures are retried up to 100 times at
// 100 ms, about 10 s, before it throws.
void AddAccount(const std::string& name) {
  for (int attempt = 0;; ++attempt) {
    auto r = RunProcess({"useradd", "--no-create-home", "--no-user-group", "--gid", "nogroup",
                         "--shell", "/usr/sbin/nologin", "--home-dir", "/nonexistent", "--comment",
                         kAccountMarker + std::to_string(::getpid()), name});
    if (r.Succeeded()) return;
    if (!Transient(r) || attempt >= 100) Fail("useradd " + name + ": " + r.err);
    std::this_thread::sleep_for(100ms);
  }
}

// A user that is already gone counts as removed, so removing the same name twice does no harm.
void RemoveAccount(const std::string& name) {
  for (int attempt = 0;; ++attempt) {
    auto r = RunProcess({"userdel", name});
    if (r.Succeeded() || (r.exited && r.exitCode == 6)) return;  // 6: no such user
    if (!Transient(r) || attempt >= 100) {
      // A destructor cannot throw; the next harness removes the account (see RemoveLeftovers).
      std::fprintf(stderr, "PrivateSamba: userdel %s: %s", name.c_str(), r.err.c_str());
      return;
    }
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace

// --- SmbClientSession -------------------------------------------------------------------------

SmbClientSession::~SmbClientSession() = default;

pid_t SmbClientSession::Pid() const {
  // -1 when the session has no process.
  return process_ ? process_->Pid() : -1;
}

// seen_ is the offset in the process's accumulated output up to which earlier calls have already
// returned text. Each call returns the text from seen_ up to the marker's "command not found"
// reply, without that reply.
std::string SmbClientSession::Run(const std::string& command) {
  if (!process_ || !process_->Running()) return {};
  // An unknown command as a marker: smbclient answers "NAME: command not found" after the
  // command before it has finished. smbclient polls its input before each line but reads it
  // buffered, so a line that arrives with the one before it would wait unread: the marker goes
  // out once the command has been taken from the pipe.
  std::string marker = "kstmark" + std::to_string(++marker_);
  if (!process_->Write(command + "\n")) return {};
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  // Waits up to 15 s for smbclient to take the command out of the pipe, and stops early if it
  // exits.
  while (process_->UnreadInput() > 0 && std::chrono::steady_clock::now() < deadline &&
         process_->Running())
    std::this_thread::sleep_for(2ms);
  if (!process_->Write(marker + "\n")) return {};
  std::string done = marker + ": command not found";
  // end lies just past the match. For example, with seen_ 100 and "kstmark3: command not found"
  // (27 characters) ending at 160, the command printed the 33 characters from 100 to 133.
  std::size_t end = process_->WaitForOutput(done, seen_, 15s);
  const std::string& all = process_->Output();
  // On timeout, everything unread is returned and skipped, so the next call does not return it
  // again; the size check guards the substr.
  if (end == std::string::npos) {
    std::string rest = seen_ <= all.size() ? all.substr(seen_) : std::string();
    seen_ = all.size();
    return rest;
  }
  std::string out = all.substr(seen_, end - done.size() - seen_);
  seen_ = end;
  return out;
}

int SmbClientSession::Open(const std::string& name) {
  // Quoting passes a name with spaces as one argument.
  std::string out = Run("open \"" + name + "\"");
  auto at = out.find(" fnum ");
  if (at == std::string::npos) return -1;
  // Skips the six characters of " fnum " and reads the number after them.
  return static_cast<int>(LeadingNumber(std::string_view(out).substr(at + 6)));
}

bool SmbClientSession::Close(int fnum) {
  std::string out = Run("close " + std::to_string(fnum));
  // smbclient reports failures only in its text, so success means the client still runs and
  // printed no NT status and no "failed".
  return process_ && process_->Running() && out.find("NT_STATUS_") == std::string::npos &&
         out.find("failed") == std::string::npos;
}

bool SmbClientSession::Lock(int fnum, bool write, unsigned long long start,
                            unsigned long long length) {
  char args[96];
  // Offsets are given in hex. 96 bytes holds the longest line: an int and two 16-digit hex
  // numbers.
  std::snprintf(args, sizeof args, "lock %d %s %llx %llx", fnum, write ? "w" : "r", start, length);
  std::string out = Run(args);
  // Any of these texts in the reply means the lock was not taken.
  return process_ && process_->Running() && out.find("failed") == std::string::npos &&
         out.find("NT_STATUS_") == std::string::npos &&
         out.find("must be issued") == std::string::npos;
}

bool SmbClientSession::Disconnected() {
  if (!process_ || !process_->Running()) return true;
  std::string out = Run("ls");
  // Probes with ls: a reply with an NT status, an empty reply, or a client that has ended all
  // count as dropped.
  return !process_->Running() || out.find("NT_STATUS_") != std::string::npos || out.empty();
}

void SmbClientSession::Quit() {
  if (process_) process_->Stop(2s);
}

// --- SmbLoad ----------------------------------------------------------------------------------

SmbLoad::~SmbLoad() {
  Release();
}

void SmbLoad::Release() {
  if (!process_) return;
  process_->CloseInput();  // it holds everything until its input ends
  // The process gets 10 s to exit on its own before it is stopped.
  if (!process_->WaitExit(10s)) process_->Stop(2s);
  // Resetting makes a second Release, such as the one from the destructor, do nothing.
  process_.reset();
}

// --- PrivateSamba -----------------------------------------------------------------------------

PrivateSamba::PrivateSamba() : PrivateSamba(Options{}) {}

// A constructor that throws never runs its destructor, so Cleanup here undoes whatever Start
// managed to create (smbd, accounts, folder) before the exception goes on.
PrivateSamba::PrivateSamba(Options options) {
  try {
    Start(options);
  } catch (...) {
    Cleanup();
    throw;
  }
}

PrivateSamba::~PrivateSamba() {
  Cleanup();
}

pid_t PrivateSamba::SmbdPid() const {
  return smbd_ ? smbd_->Pid() : -1;
}

void PrivateSamba::Start(const Options& options) {
  if (::geteuid() != 0) Fail("needs root (it creates users and runs smbd)");
  options_ = options;
  // Runs before anything of its own exists, so this harness's own pid never counts as stale.
  RemoveLeftovers();
  const int instance = ++g_instance;
  // For example pid 4711 with instance 2 gives "4711x2", which is used in the folder, NetBIOS and
  // user names.
  const std::string tag = std::to_string(::getpid()) + "x" + std::to_string(instance);

  std::string pattern = (fs::temp_directory_path() / (kDirPrefix + tag + "-XXXXXX")).string();
  // mkdtemp replaces XXXXXX in place, in pattern's own buffer.
  if (!::mkdtemp(pattern.data())) Fail(std::string("mkdtemp: ") + std::strerror(errno));
  dir_ = pattern;
  ::chmod(dir_.c_str(), 0755);  // the message command runs as the guest account
  for (const char* sub :
       {"lock", "state", "cache", "pid", "private", "ncalrpc", "log", "share", "messages"})
    fs::create_directories(fs::path(dir_) / sub);
  share_ = dir_ + "/share";
  messages_ = dir_ + "/messages";
  ::chmod(share_.c_str(), 01777);
  ::chmod(messages_.c_str(), 01777);
  for (const auto& extra : options.shares) {
    fs::create_directories(ShareDir(extra.name));
    ::chmod(ShareDir(extra.name).c_str(), 01777);
  }
  ::chmod((dir_ + "/private").c_str(), 0700);
  conf_ = dir_ + "/smb.conf";
  // A NetBIOS name has at most 15 characters. Since 'x' is the only letter in the tag, the
  // transform upper-cases the whole name, so "4711x2" becomes "KST4711X2".
  netbios_ = ("KST" + tag).substr(0, 15);
  std::transform(netbios_.begin(), netbios_.end(), netbios_.begin(),
                 [](char c) { return c == 'x' ? 'X' : c; });

  std::vector<std::string> names = options.userNames;
  // The default names are, for example, "kst4711x2a" and "kst4711x2b".
  if (names.empty()) names = {"kst" + tag + "a", "kst" + tag + "b"};
  std::mt19937 random{std::random_device{}()};

  std::uniform_int_distribution<int> ports(20000, 59999);
  // Up to 8 ports are tried. A port found busy uses up an attempt without starting anything.
  for (int attempt = 0;; ++attempt) {
    if (attempt >= 8) Fail("no free port for smbd");
    port_ = ports(random);
    if (!PortFree(port_)) continue;
    // The config is rewritten on every attempt because it names the port.
    WriteConfig();
    // Accounts are made only once; later attempts only restart smbd with the same passdb.
    if (users_.empty()) {
      for (const auto& name : names) {
        AddAccount(name);
        // The name is recorded right after useradd, so Cleanup removes the account even if
        // smbpasswd fails.
        createdAccounts_.push_back(name);
        SambaUser user{name, "pw-" + name};
        linuxsys::RunOptions twice;
        // With -s, smbpasswd reads the new password twice from standard input.
        twice.input = user.password + "\n" + user.password + "\n";
        auto r = RunProcess({"smbpasswd", "-c", conf_, "-a", "-s", name}, twice);
        if (!r.Succeeded()) Fail("smbpasswd -a " + name + ": " + r.err + r.out);
        users_.push_back(user);
      }
    }
    int error = 0;
    ChildProcess::Options quiet;
    quiet.pipeInput = false;      // smbd serves a socket on its stdin as an inetd client
    quiet.captureOutput = false;  // it logs into the log folder
    smbd_ = ChildProcess::Start({FindProgram("smbd", {"/usr/sbin", "/usr/bin"}), "--foreground",
                                 "--no-process-group", "--configfile=" + conf_},
                                quiet, &error);
    if (!smbd_) Fail(std::string("cannot start smbd: ") + std::strerror(error));
    // Polls every 50 ms until smbd accepts, exits, or startTimeout passes.
    const auto deadline = std::chrono::steady_clock::now() + options.startTimeout;
    bool ready = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!smbd_->Running()) break;  // for example the port was taken meanwhile
      if (Accepts(port_)) {
        ready = true;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    if (ready) return;
    bool ended = !smbd_->Running();
    smbd_.reset();
    // An smbd that exited leads to another attempt on a new port; one that runs but does not
    // accept makes Start throw.
    if (!ended) Fail("smbd did not accept connections in time; see " + dir_ + "/log");
  }
}

// Puts every directory of state, locks, cache and passdb under dir_, so this server shares no
// files with a system Samba. It listens only on lo at port_, with NetBIOS off.
void PrivateSamba::WriteConfig() {
  const std::string& d = dir_;
  std::ofstream conf(conf_);
  conf << "[global]\n"
       << "  netbios name = " << netbios_ << "\n"
       << "  workgroup = SMBTEST\n"
       << "  server role = standalone server\n"
       << "  smb ports = " << port_ << "\n"
       << "  interfaces = lo\n"
       << "  bind interfaces only = yes\n"
       << "  disable netbios = yes\n"
       << "  lock directory = " << d << "/lock\n"
       << "  state directory = " << d << "/state\n"
       << "  cache directory = " << d << "/cache\n"
       << "  pid directory = " << d << "/pid\n"
       << "  private dir = " << d << "/private\n"
       << "  ncalrpc dir = " << d << "/ncalrpc\n"
       << "  binddns dir = " << d << "/private\n"
       << "  log file = " << d << "/log/log.%m\n"
       << "  max log size = 1000\n"
       << "  passdb backend = tdbsam:" << d << "/private/passdb.tdb\n"
       << "  map to guest = Bad User\n"
       << "  guest account = nobody\n"
       << "  load printers = no\n"
       << "  printing = bsd\n"
       << "  printcap name = /dev/null\n"
       << "  disable spoolss = yes\n"
       << "  rpc start on demand helpers = no\n"
       // An idle smbclient reads no oplock breaks, which would stall other clients' opens.
       << "  smb2 leases = no\n"
       // Messenger messages and POSIX locks are SMB1.
       << "  server min protocol = NT1\n"
       << "  unix extensions = yes\n"
       << "  message command = /bin/sh -c 't=$(/bin/mktemp " << messages_
       << "/.in.XXXXXX) && { echo %f; /bin/cat %s; } > $t && /bin/mv $t $t.msg; /bin/rm -f %s' &\n";
  // Extra global lines go after the built-in ones, inside [global].
  for (const auto& line : options_.globalParameters) conf << "  " << line << "\n";
  auto share = [&](const std::string& name, const std::string& path,
                   const std::vector<std::string>& parameters) {
    // Every share is writable by guests, creates files 0666 and has oplocks off.
    conf << "[" << name << "]\n"
         << "  path = " << path << "\n"
         << "  read only = no\n"
         << "  guest ok = yes\n"
         << "  create mask = 0666\n"
         << "  oplocks = no\n"
         << "  level2 oplocks = no\n";
    for (const auto& line : parameters) conf << "  " << line << "\n";
  };
  // [share] is always written first, then the extra shares in the order given.
  share("share", share_, {});
  for (const auto& extra : options_.shares)
    share(extra.name, ShareDir(extra.name), extra.parameters);
  // The stream state is checked once, after all writes.
  if (!conf) Fail("cannot write " + conf_);
}

// Names not in Options::shares, "share" among them, map to [share]'s folder. An extra share's
// folder lies directly under dir_.
std::string PrivateSamba::ShareDir(const std::string& name) const {
  for (const auto& extra : options_.shares)
    if (extra.name == name) return dir_ + "/" + extra.folder;
  return share_;
}

std::string PrivateSamba::CreateFile(const std::string& name, const std::string& content,
                                     const std::string& share) {
  // The name may contain subfolders, which are created.
  fs::path p = fs::path(ShareDir(share)) / name;
  fs::create_directories(p.parent_path());
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) Fail("cannot write " + p.string());
  }
  ::chmod(p.c_str(), 0666);
  return name;
}

SmbClientSession& PrivateSamba::Connect(const SambaUser& user, ClientOptions options) {
  // stdbuf line-buffers smbclient's output, so each reply reaches the pipe as soon as it is
  // printed and Run's marker search can see it.
  std::vector<std::string> argv = {
      "stdbuf", "-oL", "-eL", "smbclient", "//" + netbios_ + "/" + options.share,
      "--ip-address=" + options.address, "--port=" + std::to_string(port_), "--configfile=" + conf_,
      // The names in our commands are UTF-8 whatever the server's.
      "--option=unix charset=UTF-8"};
  std::vector<std::string> env;
  if (options.guest) {
    argv.push_back("--no-pass");
  } else {
    argv.push_back("--user=" + user.name);
    // The password goes through smbclient's PASSWD variable instead of the command line.
    env.push_back("PASSWD=" + user.password);
  }
  if (options.posixLocks) {
    // UNIX extensions and POSIX locks exist only in SMB1, so these sessions are held to NT1.
    argv.push_back("--max-protocol=NT1");
    argv.push_back("--option=client min protocol=NT1");
  }
  if (options.encrypt) argv.push_back("--client-protection=encrypt");
  int error = 0;
  ChildProcess::Options captured;
  captured.env = env;
  auto process = ChildProcess::Start(argv, captured, &error);
  if (!process) Fail(std::string("cannot start smbclient: ") + std::strerror(error));
  // "Try \"help\"" is smbclient's greeting after a successful login. If it has not appeared within
  // 15 s, Start throws with everything the client printed.
  if (process->WaitForOutput("Try \"help\"", 0, 15s) == std::string::npos) {
    std::string said = process->Output();
    Fail("smbclient did not connect as " + (options.guest ? "guest" : user.name) + ": " + said);
  }
  std::unique_ptr<SmbClientSession> client(new SmbClientSession);
  client->process_ = std::move(process);
  // Starting past the greeting means the first Run returns only the output of its own command.
  client->seen_ = client->process_->Output().size();
  if (options.posixLocks && client->Run("posix").find("doesn't support") != std::string::npos)
    Fail("the server offers no UNIX extensions");
  clients_.push_back(std::move(client));
  // clients_ holds unique_ptrs, so the returned reference stays valid when the vector grows.
  return *clients_.back();
}

// The message command writes into a ".in.XXXXXX" file and renames it to ".msg", so only finished
// messages are read. Files are ordered by modification time, and equal times by path.
std::vector<ReceivedMessage> PrivateSamba::ReceivedMessages() const {
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(messages_, ec)) {
    if (e.path().extension() == ".msg") files.push_back({e.last_write_time(ec), e.path()});
  }
  std::sort(files.begin(), files.end());
  std::vector<ReceivedMessage> out;
  for (const auto& [time, path] : files) {
    std::string text = ReadText(path);
    auto nl = text.find('\n');
    // The first line is the sender; a file with no newline gives a sender and an empty text.
    out.push_back({text.substr(0, nl), nl == std::string::npos ? "" : text.substr(nl + 1)});
  }
  return out;
}

SmbLoad& PrivateSamba::HoldOpen(int count, int locksEach, const std::string& folder) {
  // Each open takes a descriptor of its smbd process, which has 20000 at most here.
  constexpr int kPerConnection = 5000;
  // Rounds up: 12000 files need 3 connections, and 0 files still get 1.
  const int connections = std::max(1, (count + kPerConnection - 1) / kPerConnection);
  // The files exist before they are opened: smbd looks through the whole folder for a name it
  // does not find (for another case of it), which in a folder of thousands costs more than
  // the open. A thousand to a folder, as the client names them.
  for (int i = 0; i < count; ++i) {
    // Files are grouped a thousand to a subfolder: file 2500 goes to d2/f2500.
    const fs::path sub = fs::path(share_) / folder / ("d" + std::to_string(i / 1000));
    if (i % 1000 == 0) {
      fs::create_directories(sub);
      ::chmod(sub.c_str(), 01777);  // the connections are anonymous
    }
    const fs::path file = sub / ("f" + std::to_string(i));
    // Existing files are kept, so a second HoldOpen on the same folder reuses them.
    if (!fs::exists(file)) {
      std::ofstream{file};
      ::chmod(file.c_str(), 0666);
    }
  }
  int error = 0;
  auto process = ChildProcess::Start(
      {"/usr/bin/python3", "-I", SMBTEST_LOAD_CLIENT, "127.0.0.1", std::to_string(port_), "share",
       folder, std::to_string(count), std::to_string(connections), std::to_string(locksEach)},
      {}, &error);
  if (!process) Fail(std::string("cannot start the load client: ") + std::strerror(error));
  // 30 s plus 1 ms per file: 20000 files get 50 s.
  const auto timeout = std::chrono::milliseconds(30000 + count);
  if (process->WaitForOutput("ready " + std::to_string(count) + "\n", 0, timeout) ==
      std::string::npos)
    Fail("the load client did not hold its " + std::to_string(count) +
         " files open: " + process->Output());
  std::unique_ptr<SmbLoad> load(new SmbLoad);
  load->process_ = std::move(process);
  load->count_ = count;
  load->connections_ = connections;
  loads_.push_back(std::move(load));
  return *loads_.back();
}

void PrivateSamba::Cleanup() {
  // The order matters. Loads and clients end before smbd. smbd ends before the accounts, because
  // userdel fails with status 8 while processes still run as the user. The folder goes last. Each
  // step also copes with a Start that stopped partway.
  loads_.clear();
  for (auto& c : clients_) c->Quit();
  clients_.clear();
  if (smbd_) smbd_->Stop(5s);
  smbd_.reset();
  for (const auto& name : createdAccounts_) RemoveAccount(name);
  createdAccounts_.clear();
  // dir_ is set only once mkdtemp has succeeded, so an empty dir_ means there is no folder to
  // remove.
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

}  // namespace smbtest
