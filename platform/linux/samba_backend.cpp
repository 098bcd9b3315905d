#include "platform/linux/samba_backend.h"

#include <arpa/inet.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <istream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "platform/linux/ascii.h"
#include "platform/linux/diagnostics.h"
#include "platform/linux/messenger_text.h"
#include "platform/linux/samba_config.h"
#include "platform/linux/samba_diagnosis.h"
#include "platform/linux/samba_netbios.h"
#include "platform/linux/samba_process.h"
#include "platform/linux/samba_status.h"
#include "platform/linux/subprocess.h"

namespace linuxsys {

const char* SmbStatusName(SmbStatus status) {
  switch (status) {
    case SmbStatus::kOk:
      return "ok";
    case SmbStatus::kAccessDenied:
      return "access denied";
    case SmbStatus::kNotRunning:
      return "server not running";
    case SmbStatus::kNoConfig:
      return "smb.conf unreadable";
    case SmbStatus::kToolMissing:
      return "tool missing";
    case SmbStatus::kToolFailed:
      return "tool failed";
    case SmbStatus::kBadOutput:
      return "bad tool output";
    case SmbStatus::kTimeout:
      return "timeout";
    case SmbStatus::kFileNotFound:
      return "file not found";
    case SmbStatus::kClientNotFound:
      return "client not found";
    case SmbStatus::kUserNotFound:
      return "user not found";
    case SmbStatus::kNameNotFound:
      return "name not found";
    case SmbStatus::kNotSupported:
      return "not supported";
    case SmbStatus::kInvalidParameter:
      return "invalid parameter";
    case SmbStatus::kMessageTooLong:
      return "message too long";
    case SmbStatus::kUnmappableCharacter:
      return "character not in the code page";
  }
  return "unknown";
}

int MessengerPort() {
  const char* value = std::getenv("SMB_MESSENGER_PORT");
  if (value && *value) {
    int port = 0;
    std::string_view v(value);
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
    if (ec == std::errc() && end == v.data() + v.size() && port > 0 && port < 65536) return port;
  }
  return 139;
}

namespace {

using Clock = std::chrono::steady_clock;

// smbd unpacks MSG_SMB_CLOSE_FILE as a share-mode entry (76 bytes in Samba 4.17: pid at 0, the
// file id's device, inode and extid at 34, the share file id at 58, uid at 62, vnn at 72) and
// closes the open with that file id and share file id. Samba's Python bindings deliver it
// through Samba's own messaging, as its RPC server's NetFileClose does.
constexpr const char* kCloseFileScript = R"(import struct, sys
import samba.param
from samba.dcerpc import messaging, server_id
from samba.messaging import Messaging
conf, pid, task, vnn, unique, dev, ino, ext, sfid, uid = sys.argv[1:11]
lp = samba.param.LoadParm()
lp.load(conf)
entry = bytearray(76)
struct.pack_into('<I', entry, 0, int(pid))
struct.pack_into('<QQQ', entry, 34, int(dev), int(ino), int(ext))
struct.pack_into('<II', entry, 58, int(sfid), int(uid) & 0xffffffff)
struct.pack_into('<I', entry, 72, int(vnn))
dst = server_id.server_id()
dst.pid = int(pid)
dst.task_id = int(task)
dst.vnn = int(vnn)
dst.unique_id = int(unique)
Messaging(lp_ctx=lp).send(dst, messaging.MSG_SMB_CLOSE_FILE, bytes(entry))
)";

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

using linuxsys::EqualNoCase;

std::uint32_t Seconds(std::int64_t s) {
  if (s < 0) return 0;
  return s > static_cast<std::int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<std::uint32_t>(s);
}

// The status of a finished tool run that did not succeed.
SmbStatus ToolFailure(const ProcessResult& r) {
  if (!r.started) return r.spawnError == ENOENT ? SmbStatus::kToolMissing : SmbStatus::kToolFailed;
  if (r.timedOut) return SmbStatus::kTimeout;
  if (Contains(r.err, "only works as root") || Contains(r.err, "not root") ||
      Contains(r.err, "Permission denied") || Contains(r.err, "NT_STATUS_ACCESS_DENIED"))
    return SmbStatus::kAccessDenied;
  return SmbStatus::kToolFailed;
}

std::string UserNameOfUid(std::int64_t uid) {
  if (uid >= 0 && uid <= static_cast<std::int64_t>(UINT32_MAX)) {
    passwd entry{}, *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer, sizeof buffer, &found) == 0 && found)
      return found->pw_name;
  }
  return std::to_string(uid);
}

// The sessions each smbd process serves, in Samba's order. An open belongs to the session whose
// connection opened it, and Samba's open records name only the process and the uid the open
// runs as, which a share's "force user" or "admin users" makes another account's: so the process
// decides, and the uid only tells apart sessions that share one process (of several with that
// uid, or none, the first).
class SessionsByProcess {
 public:
  explicit SessionsByProcess(const std::vector<SambaSessionRecord>& sessions) {
    for (const auto& s : sessions) of_[s.server.pid].push_back(&s);
  }
  const SambaSessionRecord* Of(std::uint64_t pid, std::int64_t uid) const {
    auto it = of_.find(pid);
    if (it == of_.end()) return nullptr;
    for (const auto* s : it->second)
      if (s->uid == uid) return s;
    return it->second.front();
  }

 private:
  std::unordered_map<std::uint64_t, std::vector<const SambaSessionRecord*>> of_;
};

struct LockKey {
  SambaFileId file;
  std::uint64_t pid = 0;
  bool operator==(const LockKey&) const = default;
};
struct LockKeyHash {
  std::size_t operator()(const LockKey& k) const {
    std::size_t h = std::hash<std::uint64_t>()(k.file.inode);
    for (std::uint64_t v : {k.file.devid, k.file.extid, k.pid})
      h = h * 1000003u ^ std::hash<std::uint64_t>()(v);
    return h;
  }
};

class SambaServerBackend : public SmbServerBackend {
 public:
  explicit SambaServerBackend(SambaTools tools) : tools_(std::move(tools)) {}

  SmbStatus EnumSessions(std::vector<SmbSession>& sessions) override {
    std::lock_guard guard(lock_);
    sessions.clear();
    SambaStatus status;
    if (SmbStatus s = Snapshot(status, LockingDbRead::kCounts); s != SmbStatus::kOk) return s;
    if (SmbStatus s = ReadTconsIfNeeded(status); s != SmbStatus::kOk) return s;
    sessions = BuildSessions(status);
    return SmbStatus::kOk;
  }

  SmbStatus EnumOpenFiles(std::vector<SmbOpenFile>& files) override {
    std::lock_guard guard(lock_);
    files.clear();
    SambaStatus status;
    if (SmbStatus s = Snapshot(status, LockingDbRead::kFiles); s != SmbStatus::kOk) return s;
    files = BuildFiles(status);
    return SmbStatus::kOk;
  }

  SmbStatus CloseFile(std::uint32_t id) override {
    std::lock_guard guard(lock_);
    auto known = std::find_if(openIds_.begin(), openIds_.end(),
                              [&](const auto& entry) { return entry.second == id; });
    if (known == openIds_.end()) return SmbStatus::kFileNotFound;
    const OpenKey key = known->first;
    SambaStatus status;
    if (SmbStatus s = ReadOpen(key, status); s != SmbStatus::kOk) return s;
    const SambaOpenRecord* open = FindOpen(status, key);
    if (!open) {
      openIds_.erase(key);
      return SmbStatus::kFileNotFound;
    }
    ProcessResult r = Run({tools_.python, "-I", "-c", kCloseFileScript, SambaConfigPath(),
                           std::to_string(open->server.pid), std::to_string(open->server.taskId),
                           std::to_string(open->server.vnn), std::to_string(open->server.uniqueId),
                           std::to_string(open->fileId.devid), std::to_string(open->fileId.inode),
                           std::to_string(open->fileId.extid), std::to_string(open->shareFileId),
                           std::to_string(open->uid)},
                          Options());
    if (!r.Succeeded()) {
      if (Contains(r.err, "ModuleNotFoundError")) return SmbStatus::kToolMissing;
      return ToolFailure(r);
    }
    // Success is what the server's state shows, not that the request went out.
    const auto deadline = Clock::now() + tools_.settle;
    for (;;) {
      SambaStatus now;
      if (SmbStatus s = ReadOpen(key, now); s == SmbStatus::kOk && !FindOpen(now, key))
        return SmbStatus::kOk;
      if (Clock::now() >= deadline)
        return Fail(SmbStatus::kToolFailed, "the open was still there " +
                                                std::to_string(tools_.settle.count()) +
                                                " ms after smbd was asked to close it");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  SmbStatus EndSession(std::string_view client, std::string_view user) override {
    std::lock_guard guard(lock_);
    SambaStatus status;
    if (SmbStatus s = Snapshot(status); s != SmbStatus::kOk) return s;
    bool clientSeen = false;
    std::vector<std::string> ended;
    std::vector<SambaServerId> processes;
    for (const auto& s : status.sessions) {
      if (!client.empty() && !EqualNoCase(s.remoteMachine, client)) continue;
      clientSeen = true;
      if (!user.empty() && !EqualNoCase(s.username, user)) continue;
      ended.push_back(s.sessionId);
      if (std::none_of(processes.begin(), processes.end(),
                       [&](const SambaServerId& p) { return p.pid == s.server.pid; }))
        processes.push_back(s.server);
    }
    if (ended.empty()) return clientSeen ? SmbStatus::kUserNotFound : SmbStatus::kClientNotFound;
    // A session lives in the smbd process serving its connection; Samba's own session delete
    // (srvsvc NetSessDel) ends that process too, which the client sees as a dropped connection.
    for (const auto& p : processes) {
      ProcessResult r = Run({tools_.smbcontrol, "--configfile=" + SambaConfigPath(),
                             std::to_string(p.pid), "shutdown"},
                            Options());
      if (!r.Succeeded()) return ToolFailure(r);
    }
    return Settle([&](const SambaStatus& now) {
      return std::none_of(now.sessions.begin(), now.sessions.end(), [&](const auto& s) {
        return std::find(ended.begin(), ended.end(), s.sessionId) != ended.end();
      });
    });
  }

  SmbStatus SendMessage(std::string_view to, std::string_view from,
                        std::string_view text) override {
    std::lock_guard guard(lock_);
    if (to.empty()) return Fail(SmbStatus::kInvalidParameter, "no recipient named");
    // smbclient reads "domain\name%password@realm" from its user option.
    if (from.find_first_of("%\\/@") != std::string_view::npos)
      return Fail(SmbStatus::kInvalidParameter,
                  "the sender name \"" + std::string(from) + "\" has one of % \\ / @");
    // smbclient converts the text into Samba's "dos charset" (the clients' OEM code page) in
    // blocks of 127 bytes, which breaks a character split between two blocks. Handing it text
    // already in that charset, as its unix charset too, makes the conversion the identity.
    const std::string charset = SambaGlobalParameter("dos charset").value_or(kDefaultDosCharset);
    if (!KnownCharset(charset))
      return Fail(SmbStatus::kNotSupported, "the dos charset " + charset + " of " +
                                                SambaConfigPath() + " is unknown to iconv");
    std::string dosTo, dosFrom, dosText;
    for (auto [utf8, dos] :
         {std::pair{to, &dosTo}, std::pair{from, &dosFrom}, std::pair{text, &dosText}}) {
      if (SmbStatus s = Encode(utf8, charset, *dos); s != SmbStatus::kOk) return s;
    }
    if (MessengerBytes(dosText) > kMessengerMaxBytes)
      return Fail(SmbStatus::kMessageTooLong,
                  "the message takes " + std::to_string(MessengerBytes(dosText)) + " bytes in " +
                      charset + " (a line break two); a messenger message carries at most " +
                      std::to_string(kMessengerMaxBytes));
    std::string address;
    if (SmbStatus s = FindRecipient(to, address); s != SmbStatus::kOk) return s;
    RunOptions options = Options();
    options.input = dosText;
    // The address is known: nothing may be looked up, on the network least of all.
    std::vector<std::string> argv = {tools_.smbclient,
                                     "--configfile=" + SambaConfigPath(),
                                     "--option=disable netbios=no",
                                     "--option=name resolve order=lmhosts",
                                     "--option=interfaces=lo",
                                     "--option=dos charset=" + charset,
                                     "--option=unix charset=" + charset,
                                     "--message=" + dosTo,
                                     "--ip-address=" + address,
                                     "--port=" + std::to_string(MessengerPort()),
                                     "--no-pass"};
    if (!dosFrom.empty()) argv.push_back("--user=" + dosFrom);
    ProcessResult r = Run(argv, options);
    if (!r.started || r.timedOut) return ToolFailure(r);
    // smbclient -M exits with 0 even when the server dropped the message.
    std::string said = r.out + r.err;
    if (Contains(said, "Connection to") && Contains(said, "failed"))
      return Fail(SmbStatus::kNameNotFound, "the messenger of " + std::string(to) + " at " +
                                                address + " cannot be reached (smbclient said \"" +
                                                ToolSaid(r) + "\")");
    if (!r.Succeeded() || Contains(said, "NT_STATUS_") || Contains(said, "failed"))
      return ToolFailure(r);
    return SmbStatus::kOk;
  }

  // Why the last call failed.
  const SambaFailure& LastFailure() const { return failure_; }
  void ClearFailure() { failure_ = {}; }

 private:
  using OpenKey =
      std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;  // unique id, pid, share file id

  RunOptions Options() const {
    RunOptions o;
    o.timeout = tools_.timeout;
    return o;
  }

  // Runs a tool; the last run is what a failure report quotes.
  ProcessResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
    failure_.command = argv;
    failure_.result = RunProcess(argv, options);
    return failure_.result;
  }

  // A failure whose cause the backend found itself.
  SmbStatus Fail(SmbStatus status, std::string detail) {
    failure_.detail = std::move(detail);
    return status;
  }

  SmbStatus Encode(std::string_view utf8, const std::string& charset, std::string& out) {
    std::string missing;
    auto encoded = EncodeExactly(utf8, charset, &missing);
    if (!encoded)
      return Fail(SmbStatus::kUnmappableCharacter,
                  (missing.empty() ? std::string("a character") : "\"" + missing + "\"") +
                      " is not in " + charset +
                      ", the clients' OEM code page that messages travel in (smb.conf's dos "
                      "charset)");
    out = std::move(*encoded);
    return SmbStatus::kOk;
  }

  // Runs a tool whose output `consume` reads as it comes; recorded like Run.
  ProcessResult RunStreaming(const std::vector<std::string>& argv,
                             const std::function<void(std::istream&)>& consume) {
    failure_.command = argv;
    failure_.result = RunProcessStreaming(argv, Options(), consume);
    return failure_.result;
  }

  // One read of the locking databases, kept apart from failure_ while it runs beside smbstatus.
  struct LockingRun {
    std::vector<std::string> command;  // testparm, when it had to say where the databases are
    ProcessResult result;
    SmbStatus status = SmbStatus::kOk;
    std::string why;
  };

  // The lock directory of `conf` as Samba sees it (its built-in default when smb.conf sets none,
  // with its substitutions made): testparm says. It does not change while smb.conf stays as it
  // is.
  bool LockDirectory(const std::string& conf, LockingRun& run, std::string& dir) {
    struct stat st {};
    const bool known = ::stat(conf.c_str(), &st) == 0 && conf == lockingDbConf_ &&
                       st.st_ino == lockingDbStat_.st_ino && st.st_size == lockingDbStat_.st_size &&
                       st.st_mtim.tv_sec == lockingDbStat_.st_mtim.tv_sec &&
                       st.st_mtim.tv_nsec == lockingDbStat_.st_mtim.tv_nsec;
    if (known) {
      dir = lockDirectory_;
      return true;
    }
    run.command = {tools_.testparm, "-s", "--parameter-name=lock directory", conf};
    run.result = RunProcess(run.command, Options());
    if (!run.result.Succeeded()) {
      run.status = ToolFailure(run.result);
      return false;
    }
    dir = run.result.out;
    if (dir.ends_with('\n')) dir.pop_back();
    if (!dir.starts_with('/') || dir.find('\n') != std::string::npos) {
      run.status = SmbStatus::kBadOutput;
      run.why = "testparm named no lock directory";
      return false;
    }
    lockingDbConf_ = conf;
    lockingDbStat_ = st;
    lockDirectory_ = dir;
    return true;
  }

  LockingRun RunLockingDb(const std::string& conf, const LockingDbQuery& query, SambaStatus& out) {
    LockingRun run;
    std::string dir;
    if (!LockDirectory(conf, run, dir)) return run;
    switch (ReadLockingDb(dir, query, out, &run.why, tools_.processAlive)) {
      case LockingDbResult::kOk:
        break;
      case LockingDbResult::kAccessDenied:
        run.status = SmbStatus::kAccessDenied;
        break;
      case LockingDbResult::kFailed:
        run.status = SmbStatus::kToolFailed;
        break;
      case LockingDbResult::kBadRecord:
        run.status = SmbStatus::kBadOutput;
        break;
    }
    return run;
  }

  SmbStatus LockingDbResult(const LockingRun& run) {
    if (run.status == SmbStatus::kOk) return SmbStatus::kOk;
    if (!run.command.empty() && !run.result.Succeeded()) {  // testparm's failure
      failure_.command = run.command;
      failure_.result = run.result;
      return run.status;
    }
    failure_.command = {};  // read here, by no tool
    failure_.result = {};
    return Fail(run.status, "reading Samba's locking database: " + run.why);
  }

  // The open `key` names, if the server still holds it (status.opens).
  SmbStatus ReadOpen(const OpenKey& key, SambaStatus& status) {
    const std::string conf = SambaConfigPath();
    if (::access(conf.c_str(), R_OK) != 0) return Snapshot(status);  // reports it
    LockingRun run =
        RunLockingDb(conf, {LockingDbRead::kOpen, std::get<1>(key), std::get<2>(key)}, status);
    return LockingDbResult(run);
  }

  // The tree connects (smbstatus -S), read only when a session's start needs them: on a Samba
  // that reports no session creation time, for processes that serve more than one session.
  SmbStatus ReadTconsIfNeeded(SambaStatus& status) {
    std::map<std::uint64_t, int> sessionsInProcess;
    for (const auto& s : status.sessions) ++sessionsInProcess[s.server.pid];
    if (std::none_of(status.sessions.begin(), status.sessions.end(), [&](const auto& s) {
          return !s.creationTime && sessionsInProcess[s.server.pid] > 1;
        }))
      return SmbStatus::kOk;
    SambaStatus tcons;
    bool parsed = false;
    std::string why;
    ProcessResult r =
        RunStreaming({tools_.smbstatus, "--configfile=" + SambaConfigPath(), "--json", "--shares"},
                     [&](std::istream& in) {
                       parsed = ParseSambaStatusJson(in, tcons, &why, SambaListing::kTcons);
                     });
    if (!r.Succeeded()) return ToolFailure(r);
    if (!parsed) return Fail(SmbStatus::kBadOutput, why);
    // A tree connect smbstatus left out (a share name it cannot encode) only leaves its session
    // with the start of its process.
    status.tcons = std::move(tcons.tcons);
    return SmbStatus::kOk;
  }

  // The sessions (smbstatus -p) and, when `read` is given, what the locking databases hold,
  // read side by side.
  SmbStatus Snapshot(SambaStatus& status, std::optional<LockingDbRead> read = std::nullopt) {
    const std::string conf = SambaConfigPath();
    if (::access(conf.c_str(), R_OK) != 0)
      return Fail(SmbStatus::kNoConfig, "cannot read " + conf + " (" + std::strerror(errno) +
                                            "); point " + kSambaConfigVariable +
                                            " at the server's smb.conf");
    SambaStatus locking;
    std::thread reader;
    LockingRun lockingRun;
    if (read) reader = std::thread([&] { lockingRun = RunLockingDb(conf, {*read}, locking); });
    bool parsed = false;
    std::string why;
    ProcessResult r =
        RunStreaming({tools_.smbstatus, "--configfile=" + conf, "--json", "--processes"},
                     [&](std::istream& in) { parsed = ParseSambaStatusJson(in, status, &why); });
    if (reader.joinable()) reader.join();
    // Samba's tools carry on with built-in defaults when smb.conf does not load, and so read
    // the state of the instance those defaults name.
    if (r.started && !r.timedOut && Contains(r.err, "Can't load")) return NotLoading(conf, r);
    if (!r.Succeeded()) return ToolFailure(r);
    if (!parsed) return Fail(SmbStatus::kBadOutput, why);
    if (SmbstatusDroppedRecords(r.err))
      return Fail(SmbStatus::kBadOutput,
                  "smbstatus left sessions out of its list: it cannot write a name of theirs as "
                  "UTF-8");
    if (read) {
      if (SmbStatus s = LockingDbResult(lockingRun); s != SmbStatus::kOk) return s;
      status.opens = std::move(locking.opens);
      status.locks = std::move(locking.locks);
      status.openCounts = std::move(locking.openCounts);
    }
    std::vector<std::uint64_t> checked;
    for (const auto& s : status.sessions) {
      if (std::find(checked.begin(), checked.end(), s.server.pid) != checked.end()) continue;
      checked.push_back(s.server.pid);
      if (SmbStatus own = OwnInstance(conf, s.server.pid, "serving a session");
          own != SmbStatus::kOk)
        return own;
    }
    if (status.sessions.empty()) {
      // smbstatus reads Samba's state files and reports an empty list for a server that is not
      // running; ask the server itself.
      ProcessResult ping = Run(
          {tools_.smbcontrol, "--configfile=" + conf, "--timeout=2", "smbd", "ping"}, Options());
      if (!ping.Succeeded()) {
        if (ping.started && !ping.timedOut && Contains(ping.err + ping.out, "Can't find pid"))
          return SmbStatus::kNotRunning;
        return ToolFailure(ping);
      }
      if (!Contains(ping.out, "PONG")) return SmbStatus::kBadOutput;
      // "PONG from pid N": the smbd that the pid file of this smb.conf names.
      std::uint64_t pid = 0;
      if (auto at = ping.out.find("from pid "); at != std::string::npos) {
        const char* digits = ping.out.c_str() + at + 9;
        std::from_chars(digits, ping.out.c_str() + ping.out.size(), pid);
      }
      if (pid) return OwnInstance(conf, pid, "answering smbcontrol");
    }
    return SmbStatus::kOk;
  }

  SmbStatus NotLoading(const std::string& conf, const ProcessResult& tool) {
    // testparm tells why; the tool that met it only says that it did not load.
    ProcessResult check = RunProcess({tools_.testparm, "-s", conf}, Options());
    std::string said = check.started && !check.timedOut ? ToolSaid(check) : "";
    if (said.empty()) said = ToolSaid(tool);
    return Fail(SmbStatus::kNoConfig, "Samba cannot load " + conf + " (testparm said \"" + said +
                                          "\"); correct it, testparm -s " + conf +
                                          " shows the problem");
  }

  // The tools find the server through the lock, state and pid directories smb.conf names. An
  // smbd met there that another smb.conf started means those folders are another instance's.
  SmbStatus OwnInstance(const std::string& conf, std::uint64_t pid, const char* role) {
    std::string theirs;
    if (SmbdConfigMatches(static_cast<pid_t>(pid), conf, &theirs) != ConfigMatch::kOther)
      return SmbStatus::kOk;
    return Fail(SmbStatus::kNoConfig,
                "the smbd " + std::string(role) + " (pid " + std::to_string(pid) +
                    ") in the state folders of " + conf + " runs with " + theirs +
                    ": the two instances share those folders; give " + conf +
                    " its own lock directory, state directory and pid directory");
  }

  template <class Done>
  SmbStatus Settle(Done done) {
    const auto deadline = Clock::now() + tools_.settle;
    for (;;) {
      SambaStatus now;
      if (SmbStatus s = Snapshot(now); s == SmbStatus::kOk && done(now)) return SmbStatus::kOk;
      if (Clock::now() >= deadline)
        return Fail(SmbStatus::kToolFailed, "the server's state did not show the change within " +
                                                std::to_string(tools_.settle.count()) + " ms");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  static const SambaOpenRecord* FindOpen(const SambaStatus& status, const OpenKey& key) {
    for (const auto& o : status.opens) {
      if (OpenKey{o.server.uniqueId, o.server.pid, o.shareFileId} == key) return &o;
    }
    return nullptr;
  }

  std::vector<SmbSession> BuildSessions(const SambaStatus& status) {
    const std::int64_t wallNow = static_cast<std::int64_t>(std::time(nullptr));
    std::string guestAccount = SambaGlobalParameter("guest account").value_or("nobody");

    const SessionsByProcess byProcess(status.sessions);
    std::vector<std::uint32_t> opensOf(status.sessions.size());
    for (const auto& c : status.openCounts) {
      if (const SambaSessionRecord* s = byProcess.Of(c.pid, c.uid))
        opensOf[static_cast<std::size_t>(s - status.sessions.data())] += c.count;
    }
    std::map<std::uint64_t, int> sessionsInProcess;
    for (const auto& s : status.sessions) ++sessionsInProcess[s.server.pid];

    std::vector<SmbSession> out;
    // The client's connection as the kernel has it, looked up once for the sessions multiplexed
    // over it: its idle time (since the client last sent data, right at the first look and
    // however seldom we look) and its server-side endpoint.
    struct Connection {
      std::uint32_t secondsIdle = 0;
      std::string serverEndpoint;
    };
    std::map<std::pair<std::uint64_t, std::string>, Connection> connectionOf;
    TcpSnapshots snapshots;
    TcpTables tables;
    for (const auto& s : status.sessions) {
      SmbSession e;
      const pid_t pid = static_cast<pid_t>(s.server.pid);
      e.computer = s.remoteMachine;
      e.user = s.username;
      e.opens = opensOf[static_cast<std::size_t>(&s - status.sessions.data())];
      std::optional<std::int64_t> start = s.creationTime;
      if (!start && sessionsInProcess[s.server.pid] > 1) start = FirstTreeConnect(status, s);
      if (!start) start = ProcessStartTime(pid);
      if (!start) start = FirstTreeConnect(status, s);
      if (start) e.secondsConnected = Seconds(wallNow - *start);
      auto [at, fresh] = connectionOf.try_emplace({s.server.pid, s.hostname});
      Connection& connection = at->second;
      auto client = ParseClientEndpoint(s.hostname);
      if (fresh && client) {
        if (auto c = snapshots.Of(pid, *client)) {
          connection.secondsIdle = c->msSinceDataReceived / 1000;
          connection.serverEndpoint = FormatEndpoint(c->local);
        } else if (auto local = ServerEndpointOf(pid, *client, tables)) {
          // No sock_diag for that namespace: the endpoint from its TCP table, no idle time.
          connection.serverEndpoint = *local;
        }
      }
      e.secondsIdle = connection.secondsIdle;
      e.guest = s.username.empty() || EqualNoCase(s.username, guestAccount);
      e.noEncryption = s.encryptionDegree != "partial" && s.encryptionDegree != "full";
      e.clientType = s.dialect;
      e.transport = "TCP";
      if (!connection.serverEndpoint.empty()) e.transport += " " + connection.serverEndpoint;
      out.push_back(std::move(e));
    }
    return out;
  }

  static std::optional<std::int64_t> FirstTreeConnect(const SambaStatus& status,
                                                      const SambaSessionRecord& s) {
    std::optional<std::int64_t> first;
    for (const auto& t : status.tcons) {
      if (t.sessionId == s.sessionId && t.connectedAt && (!first || *t.connectedAt < *first))
        first = t.connectedAt;
    }
    return first;
  }

  std::vector<SmbOpenFile> BuildFiles(const SambaStatus& status) {
    const SessionsByProcess byProcess(status.sessions);
    // Lock records name the file and the process, not the open: a process's locks on a file go
    // to its first open of that file.
    std::unordered_map<LockKey, std::uint32_t, LockKeyHash> locks;
    for (const auto& l : status.locks) locks[{l.fileId, l.pid}] += l.count;
    std::unordered_map<std::int64_t, std::string> accountOf;
    std::map<OpenKey, std::uint32_t> seen;
    std::vector<SmbOpenFile> out;
    out.reserve(status.opens.size());
    for (const auto& o : status.opens) {
      OpenKey key{o.server.uniqueId, o.server.pid, o.shareFileId};
      auto id = openIds_.find(key);
      if (id == openIds_.end()) id = openIds_.emplace(key, nextId_++).first;
      if (nextId_ == 0) nextId_ = 1;
      seen.emplace(key, id->second);
      SmbOpenFile f;
      f.id = id->second;
      f.accessMask = o.accessMask;
      f.path = o.path;
      if (const SambaSessionRecord* s = byProcess.Of(o.server.pid, o.uid)) {
        f.user = s->username;
      } else {
        auto account = accountOf.try_emplace(o.uid);
        if (account.second) account.first->second = UserNameOfUid(o.uid);
        f.user = account.first->second;
      }
      if (auto lock = locks.find({o.fileId, o.server.pid}); lock != locks.end()) {
        f.locks = lock->second;
        locks.erase(lock);
      }
      out.push_back(std::move(f));
    }
    openIds_ = std::move(seen);  // ids of opens that ended are not kept
    return out;
  }

  // The address of the client named `to`: the client endpoint of a current session whose client
  // name (without case) or address is `to`. This computer's own NetBIOS name is its loopback
  // address. Nothing is looked up anywhere else: no DNS, no WINS, no broadcast.
  SmbStatus FindRecipient(std::string_view to, std::string& address) {
    SambaStatus status;
    if (SmbStatus s = Snapshot(status); s != SmbStatus::kOk) return s;
    const std::string name(to);
    std::optional<ClientEndpoint> asAddress;
    for (int family : {AF_INET, AF_INET6}) {
      ClientEndpoint e;
      e.family = family;
      if (::inet_pton(family, name.c_str(), e.address.data()) == 1) asAddress = e;
    }
    for (const auto& s : status.sessions) {
      auto e = ParseClientEndpoint(s.hostname);
      if (!e) continue;
      const bool byAddress =
          asAddress && asAddress->family == e->family && asAddress->address == e->address;
      if (!byAddress && !EqualNoCase(s.remoteMachine, to)) continue;
      char text[INET6_ADDRSTRLEN] = {};
      if (!::inet_ntop(e->family, e->address.data(), text, sizeof text)) continue;
      address = text;
      return SmbStatus::kOk;
    }
    if (EqualNoCase(to, NetbiosName())) {
      address = "127.0.0.1";
      return SmbStatus::kOk;
    }
    return Fail(SmbStatus::kNameNotFound, "no current session comes from a client named \"" + name +
                                              "\" or at that address; messages go to connected "
                                              "clients only");
  }

  SambaTools tools_;
  std::string lockingDbConf_;  // the smb.conf lockDirectory_ was read for, as it was then
  struct stat lockingDbStat_ {};
  std::string lockDirectory_;
  std::mutex lock_;
  SambaFailure failure_;
  std::map<OpenKey, std::uint32_t> openIds_;
  std::uint32_t nextId_ = 1;
};

// Says why a call failed (diagnostics.h): once for each cause, until a call succeeds, so a
// refresh timer meeting a stopped server does not fill the log.
class ReportingBackend : public SmbServerBackend {
 public:
  explicit ReportingBackend(SambaTools tools) : inner_(std::move(tools)) {}

  SmbStatus EnumSessions(std::vector<SmbSession>& sessions) override {
    return Reported("listing the SMB sessions", [&] { return inner_.EnumSessions(sessions); });
  }
  SmbStatus EnumOpenFiles(std::vector<SmbOpenFile>& files) override {
    return Reported("listing the open files", [&] { return inner_.EnumOpenFiles(files); });
  }
  SmbStatus CloseFile(std::uint32_t id) override {
    return Reported("closing open file " + std::to_string(id),
                    [&] { return inner_.CloseFile(id); });
  }
  SmbStatus EndSession(std::string_view client, std::string_view user) override {
    return Reported("ending the sessions of " + (user.empty() ? "any user" : std::string(user)) +
                        " from " + (client.empty() ? "any client" : std::string(client)),
                    [&] { return inner_.EndSession(client, user); });
  }
  SmbStatus SendMessage(std::string_view to, std::string_view from,
                        std::string_view text) override {
    return Reported("sending a message to " + std::string(to),
                    [&] { return inner_.SendMessage(to, from, text); });
  }

 private:
  template <class Call>
  SmbStatus Reported(const std::string& operation, Call call) {
    std::lock_guard guard(lock_);
    inner_.ClearFailure();
    const SmbStatus status = call();
    if (status == SmbStatus::kOk) {
      lastReported_.clear();
      return status;
    }
    std::string line =
        DescribeSambaFailure(operation, status, SambaConfigPath(), inner_.LastFailure());
    if (line != lastReported_) ReportCause(line);
    lastReported_ = std::move(line);
    return status;
  }

  SambaServerBackend inner_;
  std::mutex lock_;
  std::string lastReported_;
};

std::mutex g_backendLock;
std::shared_ptr<SmbServerBackend> g_backend;

}  // namespace

std::unique_ptr<SmbServerBackend> MakeSambaServerBackend(SambaTools tools) {
  return std::make_unique<ReportingBackend>(std::move(tools));
}

std::shared_ptr<SmbServerBackend> CurrentSmbServerBackend() {
  std::lock_guard guard(g_backendLock);
  if (!g_backend) g_backend = MakeSambaServerBackend();
  return g_backend;
}

void SetSmbServerBackendForTesting(std::unique_ptr<SmbServerBackend> backend) {
  std::lock_guard guard(g_backendLock);
  g_backend = std::move(backend);
}

}  // namespace linuxsys
