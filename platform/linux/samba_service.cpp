/*
 * Implements the ServiceManager for the local Samba server. Status comes from an smbcontrol ping,
 * configuration and description from systemd unit files, and dependents from systemctl. Pausing
 * adds an nftables chain that resets new TCP connections to smbd's listening sockets, so sessions
 * already open go on. Each public call takes lock_, resolves smb.conf through SambaConfigPath, and
 * reports through Fail only a cause that differs from the last one. ReadState decides between
 * stopped, running and paused. Control acts through Pause or Continue, then reads the state again
 * to confirm. A process-wide manager is made on first use unless a test installed another.
 */
#include "platform/linux/samba_service.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "platform/linux/ascii.h"
#include "platform/linux/diagnostics.h"
#include "platform/linux/file_text.h"
#include "platform/linux/samba_config.h"
#include "platform/linux/samba_diagnosis.h"
#include "platform/linux/subprocess.h"

namespace linuxsys {

// One short name per result, used in messages. "unknown" covers values outside the enum.
const char* ServiceResultName(ServiceResult result) {
  switch (result) {
    case ServiceResult::kOk:
      return "ok";
    case ServiceResult::kAccessDenied:
      return "access denied";
    case ServiceResult::kNoSuchService:
      return "no such service";
    case ServiceResult::kNotActive:
      return "not active";
    case ServiceResult::kControlNotAccepted:
      return "control not accepted";
    case ServiceResult::kCannotAcceptNow:
      return "cannot accept a control now";
    case ServiceResult::kFailed:
      return "failed";
  }
  return "unknown";
}

namespace {

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

template <class T>
bool Number(std::string_view s, T& value, int base = 10) {
  // The whole text must parse: "", "12x" and overflowing values fail.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// Splits on blanks and tabs and copies each word.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

// Follows links to the real file. When that fails, for example for a missing file, the path comes
// back unchanged.
std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string out = real;
  ::free(real);
  return out;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa = {}, sb = {};
  // When either path cannot be stat'ed, only equal text counts as the same file.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return a == b;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsDirectory(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Hidden names are skipped and a missing folder gives none. The names are sorted, so drop-ins and
// scans go in name order.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string UserName(uid_t uid) {
  passwd entry{}, *found = nullptr;
  char buffer[4096];
  // An unknown uid, or an entry too large for the buffer, gives the number as text.
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

// A program or argument as a command line of the service manager carries it: in quotes when it
// has blanks.
std::string Quoted(const std::string& word) {
  // Example: "/opt/my smbd" becomes "\"/opt/my smbd\"", while "/usr/sbin/smbd" stays as it is.
  if (word.find_first_of(" \t") == std::string::npos) return word;
  return "\"" + word + "\"";
}

bool IsV4Mapped(const std::array<std::uint8_t, 16>& a) {
  static const std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.data(), prefix, 12) == 0;
}

// "0100007F:01BD" (IPv4) or 32 hex digits and a port (IPv6): words printed in host order.
bool ParseTableEndpoint(std::string_view text, bool ipv6, TcpEndpoint& endpoint) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view hex = text.substr(0, colon);
  const std::size_t words = ipv6 ? 4 : 1;
  if (hex.size() != words * 8) return false;
  endpoint.address.fill(0);
  for (std::size_t w = 0; w < words; ++w) {
    std::uint32_t word = 0;
    if (!Number(hex.substr(w * 8, 8), word, 16)) return false;
    std::memcpy(endpoint.address.data() + w * 4, &word, 4);
  }
  endpoint.family = AF_INET6;
  if (!ipv6) {
    endpoint.family = AF_INET;
  } else if (IsV4Mapped(endpoint.address)) {
    // A socket bound to a v4-mapped address takes that IPv4 address's clients.
    std::memmove(endpoint.address.data(), endpoint.address.data() + 12, 4);
    std::fill(endpoint.address.begin() + 4, endpoint.address.end(), 0);
    endpoint.family = AF_INET;
  }
  return Number(text.substr(colon + 1), endpoint.port, 16);
}

template <class Wanted>
std::vector<ListeningEndpoint> Listeners(std::string_view table, bool ipv6, Wanted wanted) {
  // The state column (field 3) of a listening socket.
  constexpr std::string_view kListen = "0A";
  std::vector<ListeningEndpoint> out;
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::vector<std::string> f = Words(line);
    // Field 1 holds the local endpoint, field 3 the state and field 9 the inode.
    if (f.size() < 10 || f[3] != kListen) continue;
    std::uint64_t inode = 0;
    // The inode filter runs before the endpoint is parsed.
    if (!Number(std::string_view(f[9]), inode) || !wanted(inode)) continue;
    ListeningEndpoint e;
    if (!ParseTableEndpoint(f[1], ipv6, e.endpoint)) continue;
    e.any = std::all_of(e.endpoint.address.begin(), e.endpoint.address.end(),
                        [](std::uint8_t b) { return b == 0; }) &&
            !(ipv6 && e.endpoint.family == AF_INET);
    // The same endpoint listed twice yields one entry, so PauseRules writes one rule for it.
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
  }
  return out;
}

std::string FormatAddress(const TcpEndpoint& e) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(e.family, e.address.data(), text, sizeof text);
  return text;
}

// A comment nft takes as it is: printable ASCII without quotes, and short.
std::string NftComment(std::string_view text) {
  std::string out;
  for (char c : text) {
    // At most 120 characters. Characters that are not allowed become '?', so "a\"b" gives "a?b".
    if (out.size() >= 120) break;
    out += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? c : '?';
  }
  return out;
}

// The socket inodes among a process's descriptors.
std::vector<std::uint64_t> SocketInodes(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::vector<std::uint64_t> inodes;
  for (const auto& name : FolderEntries(dir)) {
    char target[128] = {};
    ssize_t n = ::readlink((dir + "/" + name).c_str(), target, sizeof target - 1);
    // A failed readlink gives an empty view, which the test below skips.
    std::string_view t(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    // "socket:[12345]" gives 12345. A length over 9 requires at least one digit between the
    // brackets.
    if (t.size() > 9 && t.substr(0, 8) == "socket:[" && t.back() == ']') {
      std::uint64_t inode = 0;
      if (Number(t.substr(8, t.size() - 9), inode)) inodes.push_back(inode);
    }
  }
  return inodes;
}

std::string NetNamespace(const std::string& pid) {
  char ns[64] = {};
  ssize_t n = ::readlink(("/proc/" + pid + "/ns/net").c_str(), ns, sizeof ns - 1);
  // Empty when the link cannot be read.
  return n > 0 ? std::string(ns, static_cast<std::size_t>(n)) : std::string();
}

// --- systemd's unit files --------------------------------------------------------------------

struct Unit {
  std::string name;  // "smbd.service"
  // Set when the file links to /dev/null or is empty. All the other fields then stay empty.
  bool masked = false;
  std::string description;
  std::vector<std::string> documentation;
  std::vector<std::string> needs;  // Requires= and BindsTo=
  std::string execStart;           // the first command line, its prefixes removed
  // The User= of [Service]. Empty when the unit does not set one.
  std::string user;
  std::map<std::string, std::string> environment;  // Environment= and EnvironmentFile=
};

// KEY=VALUE words of Environment= and of environment files, quotes removed.
void ReadAssignments(std::string_view text, std::map<std::string, std::string>& into,
                     bool wholeLines) {
  // Strips one pair of matching quotes around the item and another around its value, so 'A="x y"'
  // gives A = x y. Items without '=' or with an empty name are ignored, and a later assignment
  // overwrites an earlier one.
  auto take = [&](std::string_view item) {
    item = Trim(item);
    if (item.size() >= 2 && (item.front() == '"' || item.front() == '\'') &&
        item.back() == item.front())
      item = item.substr(1, item.size() - 2);
    auto eq = item.find('=');
    if (eq == std::string_view::npos || eq == 0) return;
    std::string_view value = Trim(item.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    into[std::string(Trim(item.substr(0, eq)))] = std::string(value);
  };
  if (wholeLines) {
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
      std::string_view l = Trim(line);
      if (l.empty() || l.front() == '#' || l.front() == ';') continue;
      // Environment files in shell style may write "export A=1", so the prefix is removed.
      if (l.substr(0, 7) == "export ") l.remove_prefix(7);
      take(l);
    }
    return;
  }
  // Environment="A=1 2" B=3: words, a quoted one kept whole.
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t start = i;
    char quote = 0;
    // Inside quotes, blanks do not end the word, and only the same quote character closes it. So
    // Environment="A=1 2" B=3 gives A as "1 2" and B as "3".
    while (i < text.size() && (quote || (text[i] != ' ' && text[i] != '\t'))) {
      if (text[i] == '"' || text[i] == '\'')
        quote = quote == text[i] ? 0 : (quote ? quote : text[i]);
      ++i;
    }
    if (i > start) take(text.substr(start, i - start));
  }
}

void ReadUnitText(std::string_view text, Unit& unit) {
  std::string section;
  std::istringstream lines{std::string(text)};
  std::string line, joined;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\\') {
      // Continued lines are joined with a blank, so the words on both sides stay apart.
      joined += line.substr(0, line.size() - 1) + " ";
      continue;
    }
    joined += line;
    const std::string current(Trim(joined));
    joined.clear();
    std::string_view l = current;
    if (l.empty() || l.front() == '#' || l.front() == ';') continue;
    if (l.front() == '[') {
      // Section and key names are compared exactly, including case.
      section = std::string(l.substr(1, l.find(']') - 1));
      continue;
    }
    auto eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key(Trim(l.substr(0, eq)));
    const std::string_view value = Trim(l.substr(eq + 1));
    if (section == "Unit") {
      if (key == "Description") {
        unit.description = std::string(value);
      } else if (key == "Documentation") {
        if (value.empty()) unit.documentation.clear();  // an empty value resets the list
        for (auto& w : Words(value)) unit.documentation.push_back(w);
      } else if (key == "Requires" || key == "BindsTo") {
        for (auto& w : Words(value)) unit.needs.push_back(w);
      }
    } else if (section == "Service") {
      if (key == "ExecStart") {
        std::string_view command = value;
        // Example: "-/usr/sbin/smbd --foreground" becomes "/usr/sbin/smbd --foreground".
        while (!command.empty() &&
               std::string_view("-@+!:").find(command.front()) != std::string_view::npos)
          command.remove_prefix(1);
        // An empty ExecStart= clears the command. Otherwise only the first command since the last
        // reset is kept, so a drop-in's ExecStart applies only after an empty one.
        if (value.empty()) {
          unit.execStart.clear();
        } else if (unit.execStart.empty()) {
          unit.execStart = std::string(command);
        }
      } else if (key == "User") {
        unit.user = std::string(value);
      } else if (key == "Environment") {
        ReadAssignments(value, unit.environment, false);
      } else if (key == "EnvironmentFile") {
        std::string_view file = value;
        // A leading '-' marks the file as optional. A file that cannot be read adds nothing either
        // way.
        if (!file.empty() && file.front() == '-') file.remove_prefix(1);
        if (auto content = ReadWholeFile(std::string(file)))
          ReadAssignments(*content, unit.environment, true);
      }
    }
  }
}

class UnitFiles {
 public:
  // The folders are searched in the given order, and the first file found for a name is the one
  // loaded.
  explicit UnitFiles(const std::vector<std::string>& folders) : folders_(folders) {}

  // The unit as systemd would load it: the first file of that name, then its drop-ins.
  std::optional<Unit> Load(const std::string& name) const {
    for (const auto& folder : folders_) {
      const std::string path = folder + "/" + name;
      struct stat st = {};
      // lstat does not follow links, so a link to /dev/null is still found here and then resolved
      // by RealPath.
      if (::lstat(path.c_str(), &st) != 0) continue;
      Unit unit;
      unit.name = name;
      // A masked unit comes back with its name alone, and its drop-ins are not read.
      if (RealPath(path) == "/dev/null" || (S_ISREG(st.st_mode) && st.st_size == 0)) {
        unit.masked = true;
        return unit;
      }
      auto text = ReadWholeFile(path);
      // A file that cannot be read lets the next folder supply the unit.
      if (!text) continue;
      ReadUnitText(*text, unit);
      // Drop-ins from every folder are applied, one folder after another, each in name order.
      // Scalar settings read later replace earlier ones.
      for (const auto& dropFolder : folders_) {
        const std::string d = dropFolder + "/" + name + ".d";
        for (const auto& conf : FolderEntries(d)) {
          if (!EndsWith(conf, ".conf")) continue;
          if (auto drop = ReadWholeFile(d + "/" + conf)) ReadUnitText(*drop, unit);
        }
      }
      return unit;
    }
    return std::nullopt;
  }

  // Whether a target or another unit wants or requires it: a link in a .wants/ or .requires/
  // folder.
  bool Enabled(const std::string& name) const {
    for (const auto& folder : folders_) {
      for (const auto& entry : FolderEntries(folder)) {
        // Only .wants and .requires subfolders are considered, and any entry named `name` in them
        // counts.
        if (!EndsWith(entry, ".wants") && !EndsWith(entry, ".requires")) continue;
        struct stat st = {};
        if (::lstat((folder + "/" + entry + "/" + name).c_str(), &st) == 0) return true;
      }
    }
    return false;
  }

  // The services that Require= or BindTo= `name`, in their files or by .requires/ links.
  std::vector<std::string> ServicesNeeding(const std::string& name) const {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& folder : folders_) {
      for (const auto& entry : FolderEntries(folder)) {
        if (EndsWith(entry, ".service.requires")) {
          struct stat st = {};
          if (::lstat((folder + "/" + entry + "/" + name).c_str(), &st) == 0) {
            // Drops ".requires" (9 characters): "foo.service.requires" gives "foo.service".
            std::string unit = entry.substr(0, entry.size() - 9);
            if (seen.insert(unit).second) out.push_back(unit);
          }
        }
        // Non-services, the unit itself and units already found through a link are skipped.
        if (!EndsWith(entry, ".service") || entry == name || seen.count(entry)) continue;
        // Every remaining service file is loaded with its drop-ins, so this walks all the unit
        // folders.
        auto unit = Load(entry);
        if (!unit || unit->masked) continue;
        // The Requires= or BindsTo= word must equal the full unit name.
        if (std::find(unit->needs.begin(), unit->needs.end(), name) != unit->needs.end()) {
          seen.insert(entry);
          out.push_back(entry);
        }
      }
    }
    return out;
  }

 private:
  std::vector<std::string> folders_;
};

// $NAME and ${NAME} of a unit's command line, from its environment; a word that expands to
// nothing disappears, as systemd's $NAME splits into words.
std::vector<std::string> ExpandCommand(const Unit& unit) {
  std::string expanded;
  const std::string& c = unit.execStart;
  for (std::size_t i = 0; i < c.size(); ++i) {
    // A '$' at the end of the line is kept as it is.
    if (c[i] != '$' || i + 1 >= c.size()) {
      expanded += c[i];
      continue;
    }
    std::size_t start = i + 1, end;
    if (c[start] == '{') {
      end = c.find('}', start);
      // An unclosed "${" stops the scan, and the rest of the line is dropped.
      if (end == std::string::npos) break;
      auto it = unit.environment.find(c.substr(start + 1, end - start - 1));
      // Names missing from the environment expand to nothing.
      if (it != unit.environment.end()) expanded += it->second;
      i = end;
      continue;
    }
    end = start;
    // $NAME ends at the first character that is neither alphanumeric nor '_'.
    while (end < c.size() && (std::isalnum(static_cast<unsigned char>(c[end])) || c[end] == '_'))
      ++end;
    auto it = unit.environment.find(c.substr(start, end - start));
    if (it != unit.environment.end()) expanded += it->second;
    // i is set to end - 1 because the loop adds one.
    i = end - 1;
  }
  // Splitting happens after expansion. With OPTS="-D -s /x.conf", "smbd $OPTS" becomes four words,
  // and an empty OPTS adds none.
  return Words(expanded);
}

// --- the manager ------------------------------------------------------------------------------

enum class SmbdState { kStopped, kRunning, kPaused };

class SambaServiceManager : public ServiceManager {
 public:
  // units_ is built from tools_.unitFolders, which works because tools_ is declared before units_
  // and so is constructed first.
  explicit SambaServiceManager(SambaServiceTools tools)
      : tools_(std::move(tools)), units_(tools_.unitFolders) {}

  ServiceResult Open(ServiceAccess access) override {
    std::lock_guard guard(lock_);
    // Read access needs nothing. Change access is granted only when the packet filter can be used
    // now.
    return Done(access == ServiceAccess::kChange ? MayChangeFilter() : ServiceResult::kOk);
  }

  ServiceResult OpenService(std::string_view name, ServiceAccess access) override {
    std::lock_guard guard(lock_);
    // Only the one server name is known, compared ignoring case.
    if (!IsServer(name)) return ServiceResult::kNoSuchService;
    return Done(access == ServiceAccess::kChange ? MayChangeFilter() : ServiceResult::kOk);
  }

  ServiceResult QueryStatus(std::string_view name, ServiceStatus& status) override {
    std::lock_guard guard(lock_);
    if (!IsServer(name)) return ServiceResult::kNoSuchService;
    Smbd smbd;
    ServiceResult r = ReadState(smbd);
    // status is written only when the state could be read.
    if (r == ServiceResult::kOk) status = StatusOf(smbd.state);
    return Done(r);
  }

  ServiceResult QueryConfig(std::string_view name, ServiceConfig& config) override {
    std::lock_guard guard(lock_);
    if (!IsServer(name)) return ServiceResult::kNoSuchService;
    const std::string conf = SambaConfigPath();
    const std::optional<Unit> unit = ServerUnit(conf);
    // config is cleared first, so fields the code below does not set stay at their defaults.
    config = {};
    config.ownProcess = true;
    const std::optional<pid_t> pid = RunningSmbd(conf);
    std::string program;
    if (pid) program = RealPath("/proc/" + std::to_string(*pid) + "/exe");
    // With no answering smbd, or no absolute path from its exe link, the program comes from the
    // unit's ExecStart, else from FindSmbd.
    if (program.empty() || program.front() != '/') {
      std::vector<std::string> command;
      if (unit && !unit->masked) command = ExpandCommand(*unit);
      program = command.empty() ? FindSmbd() : command.front();
    }
    config.commandLine = Quoted(program);
    // Example: a conf of /srv/smb.conf adds "--configfile=/srv/smb.conf". The system path adds
    // nothing.
    if (!SameFile(conf, kSystemSambaConfig))
      config.commandLine += " " + Quoted("--configfile=" + conf);
    config.displayName = unit && !unit->description.empty() ? unit->description : "smbd";
    // No unit gives kDemand, a masked unit gives kDisabled, and a unit linked from any .wants or
    // .requires folder gives kAuto.
    config.startType = !unit                        ? ServiceStartType::kDemand
                       : unit->masked               ? ServiceStartType::kDisabled
                       : units_.Enabled(unit->name) ? ServiceStartType::kAuto
                                                    : ServiceStartType::kDemand;
    if (unit) {
      for (const auto& need : unit->needs) {
        // Only .service dependencies are listed, without the 8-character ".service".
        if (EndsWith(need, ".service"))
          config.dependencies.push_back(need.substr(0, need.size() - 8));
      }
    }
    // The running smbd's real uid comes first, then the unit's User=, then the name of uid 0.
    if (pid) {
      config.account = AccountOf(*pid);
    } else if (unit && !unit->user.empty()) {
      config.account = unit->user;
    } else {
      config.account = UserName(0);
    }
    return Done(ServiceResult::kOk);
  }

  ServiceResult QueryDescription(std::string_view name, std::string& description) override {
    std::lock_guard guard(lock_);
    if (!IsServer(name)) return ServiceResult::kNoSuchService;
    const std::optional<Unit> unit = ServerUnit(SambaConfigPath());
    if (unit && !unit->masked && !unit->description.empty()) {
      description = unit->description;
      if (!unit->documentation.empty()) {
        description += "; documentation:";
        for (const auto& d : unit->documentation) description += " " + d;
      }
      return Done(ServiceResult::kOk);
    }
    // No unit speaks for this server: smbd says what it is.
    description = "smbd";
    // smbd --version prints "Version X" on its first line. Only X is kept, and a failure leaves
    // just "smbd".
    ProcessResult r = RunProcess({FindSmbd(), "--version"}, Options());
    // Output without a newline is taken whole.
    std::string version(Trim(r.out.substr(0, r.out.find('\n'))));
    if (r.Succeeded() && version.rfind("Version ", 0) == 0)
      description += ", Samba " + version.substr(8);
    return Done(ServiceResult::kOk);
  }

  ServiceResult Dependents(std::string_view name, std::vector<ServiceEntry>& dependents) override {
    std::lock_guard guard(lock_);
    dependents.clear();
    if (!IsServer(name)) return ServiceResult::kNoSuchService;
    // Only a running systemd knows which units are active.
    if (!IsDirectory(tools_.systemdRunning)) return Done(ServiceResult::kOk);
    const std::optional<Unit> unit = ServerUnit(SambaConfigPath());
    if (!unit) return Done(ServiceResult::kOk);
    std::vector<std::string> needing = units_.ServicesNeeding(unit->name);
    // When no unit needs the server, systemctl is not run.
    if (needing.empty()) return Done(ServiceResult::kOk);
    std::vector<std::string> argv = {tools_.systemctl, "show",
                                     "--property=Id,Description,ActiveState,CanStop", "--"};
    argv.insert(argv.end(), needing.begin(), needing.end());
    ProcessResult r = RunProcess(argv, Options());
    if (!r.Succeeded())
      return Fail(ServiceResult::kFailed,
                  "listing the services that need " + unit->name + " failed: " + Said(argv, r));
    std::istringstream lines(r.out);
    std::map<std::string, std::string> block;
    // systemctl show prints each unit as KEY=VALUE lines, with blank lines between units. flush
    // turns one block into an entry.
    auto flush = [&] {
      if (block.empty()) return;
      ServiceEntry e;
      e.name = block["Id"];
      if (EndsWith(e.name, ".service")) e.name.resize(e.name.size() - 8);
      e.displayName = block["Description"];
      const std::string& active = block["ActiveState"];
      // Any other state, such as inactive or failed, counts as stopped.
      e.status.state = active == "active" || active == "reloading" ? ServiceState::kRunning
                       : active == "activating"                    ? ServiceState::kStartPending
                       : active == "deactivating"                  ? ServiceState::kStopPending
                                                                   : ServiceState::kStopped;
      // Stopping is offered only for a running unit that reports CanStop=yes.
      e.status.acceptsStop = e.status.state == ServiceState::kRunning && block["CanStop"] == "yes";
      // A block without an Id adds no entry.
      if (!e.name.empty()) dependents.push_back(e);
      block.clear();
    };
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) {
        flush();
        continue;
      }
      auto eq = line.find('=');
      if (eq != std::string::npos) block[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // The last block may have no blank line after it.
    flush();
    return Done(ServiceResult::kOk);
  }

  ServiceResult Control(std::string_view name, ServiceControl control,
                        ServiceStatus& status) override {
    std::lock_guard guard(lock_);
    if (!IsServer(name)) return ServiceResult::kNoSuchService;
    Smbd smbd;
    if (ServiceResult r = ReadState(smbd); r != ServiceResult::kOk) return r;
    // The status shows the state before the control, even when the call then returns kNotActive or
    // refuses the control.
    status = StatusOf(smbd.state);
    if (smbd.state == SmbdState::kStopped) return ServiceResult::kNotActive;
    switch (control) {
      case ServiceControl::kInterrogate:
        return Done(ServiceResult::kOk);
      case ServiceControl::kStop:
      case ServiceControl::kOther:
        // Stop and all other controls are refused, since pausing is the only change this manager
        // makes.
        return ServiceResult::kControlNotAccepted;
      case ServiceControl::kPause:
        if (ServiceResult r = Pause(smbd); r != ServiceResult::kOk) return r;
        break;
      case ServiceControl::kContinue:
        if (ServiceResult r = Continue(smbd); r != ServiceResult::kOk) return r;
        break;
    }
    // What counts is what the system shows now.
    Smbd now;
    if (ServiceResult r = ReadState(now); r != ServiceResult::kOk) return r;
    status = StatusOf(now.state);
    const SmbdState wanted =
        control == ServiceControl::kPause ? SmbdState::kPaused : SmbdState::kRunning;
    // A control that nft accepted still fails when a second read does not show the wanted state.
    if (now.state != wanted)
      return Fail(ServiceResult::kFailed,
                  std::string(control == ServiceControl::kPause ? "pausing" : "continuing") +
                      " the SMB server of " + smbd.conf + " failed: the packet filter does not " +
                      "show the change (nft list chain inet " + tools_.table + " " + smbd.chain +
                      ")");
    return Done(ServiceResult::kOk);
  }

 private:
  // The state of one read: the smb.conf, its pause chain, the pid from the ping (0 when none was
  // given) and the state found.
  struct Smbd {
    std::string conf, chain;
    pid_t pid = 0;
    SmbdState state = SmbdState::kStopped;
  };

  static bool IsServer(std::string_view name) { return EqualNoCase(name, kServerServiceName); }

  static ServiceStatus StatusOf(SmbdState state) {
    ServiceStatus s;
    s.state = state == SmbdState::kStopped  ? ServiceState::kStopped
              : state == SmbdState::kPaused ? ServiceState::kPaused
                                            : ServiceState::kRunning;
    // Stopping is never offered: only pausing keeps the sessions that exist.
    s.acceptsPauseContinue = state != SmbdState::kStopped;
    return s;
  }

  RunOptions Options() const {
    RunOptions o;
    o.timeout = tools_.timeout;
    return o;
  }

  // A result of a call; success forgets the last cause, so it is told again when it comes back.
  ServiceResult Done(ServiceResult r) {
    if (r == ServiceResult::kOk) lastCause_.clear();
    return r;
  }

  // The cause goes to ReportCause only when it differs from the last one reported. Returns that
  // bypass Done and Fail, such as kNoSuchService, leave lastCause_ as it is.
  ServiceResult Fail(ServiceResult r, const std::string& cause) {
    if (cause != lastCause_) ReportCause(cause);
    lastCause_ = cause;
    return r;
  }

  static std::string Said(const std::vector<std::string>& argv, const ProcessResult& r) {
    std::string command;
    for (const auto& a : argv) command += (command.empty() ? "" : " ") + a;
    // A process that never started is described by its spawn errno.
    if (!r.started)
      return argv.front() + " cannot be started (" + std::strerror(r.spawnError) + ")";
    if (r.timedOut) return command + " did not finish in time and was stopped";
    std::string said = ToolSaid(r);
    return command + (said.empty() ? " failed" : " said \"" + said + "\"");
  }

  static bool NotPermitted(const ProcessResult& r) {
    // Both streams are searched for the usual wordings of a permission error.
    const std::string all = r.err + r.out;
    return Contains(all, "Operation not permitted") || Contains(all, "not root") ||
           Contains(all, "Permission denied") || Contains(all, "you must be root");
  }

  // Pausing is a rule of the packet filter: without the rights to change it (root or
  // CAP_NET_ADMIN), or without nft, the server cannot be paused or continued.
  ServiceResult MayChangeFilter() {
    // Listing tables changes nothing, and its outcome alone decides the result.
    const std::vector<std::string> argv = {tools_.nft, "list", "tables"};
    ProcessResult r = RunProcess(argv, Options());
    if (r.Succeeded()) return ServiceResult::kOk;
    // ENOENT at start means nft is not installed.
    if (!r.started && r.spawnError == ENOENT)
      return Fail(ServiceResult::kAccessDenied,
                  "the SMB server cannot be paused: " + Said(argv, r) + "; install nftables");
    if (NotPermitted(r))
      return Fail(ServiceResult::kAccessDenied,
                  "the SMB server cannot be paused: changing the packet filter needs root or "
                  "CAP_NET_ADMIN (" +
                      Said(argv, r) + ")");
    // Every other failure also gives kAccessDenied, with nft's own words.
    return Fail(ServiceResult::kAccessDenied,
                "the SMB server cannot be paused: the packet filter cannot be used (" +
                    Said(argv, r) + ")");
  }

  // Reads the state: stopped when smbd does not answer its ping, paused when it does and our
  // chain for it refuses connections, running otherwise.
  ServiceResult ReadState(Smbd& smbd) {
    smbd.conf = SambaConfigPath();
    smbd.chain = PauseChainName(smbd.conf);
    // An unreadable smb.conf is caught first, with errno from access, so it gets its own message.
    if (::access(smbd.conf.c_str(), R_OK) != 0)
      return Fail(ServiceResult::kFailed, "reading the SMB server's state failed: cannot read " +
                                              smbd.conf + " (" + std::strerror(errno) + ")");
    const std::vector<std::string> ping = {tools_.smbcontrol, "--configfile=" + smbd.conf,
                                           "--timeout=2", "smbd", "ping"};
    ProcessResult r = RunProcess(ping, Options());
    const std::string said = r.err + r.out;
    // "Can't find pid" means no smbd runs for this smb.conf, which is the stopped state, not a
    // failure.
    if (r.started && !r.timedOut && Contains(said, "Can't find pid")) {
      smbd.state = SmbdState::kStopped;
      return ServiceResult::kOk;
    }
    // Samba could not load the file, so testparm is suggested to show where it fails.
    if (r.started && !r.timedOut && Contains(said, "Can't load"))
      return Fail(ServiceResult::kFailed,
                  "reading the SMB server's state failed: Samba cannot "
                  "load " +
                      smbd.conf + "; testparm -s " + smbd.conf + " shows the problem");
    // Anything else without "PONG" is a failure. It is reported as access denied only when the
    // text suggests a permission problem.
    if (!r.Succeeded() || !Contains(r.out, "PONG")) {
      const ServiceResult result = r.started && !r.timedOut && NotPermitted(r)
                                       ? ServiceResult::kAccessDenied
                                       : ServiceResult::kFailed;
      return Fail(result, "reading the SMB server's state failed: " + Said(ping, r) +
                              (result == ServiceResult::kAccessDenied ? "; run as root" : ""));
    }
    // "PONG from pid N": the smbd that the pid file of this smb.conf names.
    if (auto at = r.out.find("from pid "); at != std::string::npos) {
      std::string_view digits = std::string_view(r.out).substr(at + 9);
      digits = digits.substr(0, digits.find_first_not_of("0123456789"));
      // "PONG from pid 1234" gives 1234. With no digits, pid stays 0.
      Number(digits, smbd.pid);
    }
    std::string theirs;
    // Only a different smb.conf fails here. kUnknown, for an smbd that is gone or unreadable, lets
    // the read go on.
    if (smbd.pid && SmbdConfigMatches(smbd.pid, smbd.conf, &theirs) == ConfigMatch::kOther)
      return Fail(ServiceResult::kFailed,
                  "reading the SMB server's state failed: the smbd answering for " + smbd.conf +
                      " (pid " + std::to_string(smbd.pid) + ") runs with " + theirs);
    bool paused = false;
    if (ServiceResult c = ChainRefuses(smbd, paused); c != ServiceResult::kOk) return c;
    smbd.state = paused ? SmbdState::kPaused : SmbdState::kRunning;
    return ServiceResult::kOk;
  }

  ServiceResult ChainRefuses(const Smbd& smbd, bool& refuses) {
    const std::vector<std::string> argv = {tools_.nft, "list",       "chain",
                                           "inet",     tools_.table, smbd.chain};
    ProcessResult r = RunProcess(argv, Options());
    if (r.Succeeded()) {
      // The server counts as paused when our chain holds a reject rule.
      refuses = Contains(r.out, "reject");
      return ServiceResult::kOk;
    }
    // No such chain means no pause rule, so the server counts as running.
    if (r.started && !r.timedOut && Contains(r.err, "No such file or directory")) {
      refuses = false;
      return ServiceResult::kOk;
    }
    if (r.started && !r.timedOut && NotPermitted(r))
      return Fail(ServiceResult::kAccessDenied,
                  "reading whether the SMB server is paused failed: " + Said(argv, r) +
                      "; the packet filter is read with root or CAP_NET_ADMIN only");
    return Fail(ServiceResult::kFailed,
                "reading whether the SMB server is paused failed: " + Said(argv, r) +
                    (r.started ? "" : "; install nftables"));
  }

  ServiceResult Nft(const std::string& what, const std::string& commands) {
    // The commands go in on stdin as one script, which "-f -" reads.
    const std::vector<std::string> argv = {tools_.nft, "-f", "-"};
    RunOptions options = Options();
    options.input = commands;
    ProcessResult r = RunProcess(argv, options);
    if (r.Succeeded()) return ServiceResult::kOk;
    return Fail(r.started && !r.timedOut && NotPermitted(r) ? ServiceResult::kAccessDenied
                                                            : ServiceResult::kFailed,
                what + " failed: " + Said(argv, r));
  }

  ServiceResult Pause(const Smbd& smbd) {
    const std::string what = "pausing the SMB server of " + smbd.conf;
    // Without the pid from the ping, smbd's sockets cannot be found.
    if (!smbd.pid) return Fail(ServiceResult::kFailed, what + " failed: smbd named no pid");
    const std::string pid = std::to_string(smbd.pid);
    // The rule is made in our network namespace; an smbd in another is out of its reach.
    if (NetNamespace(pid) != NetNamespace("self"))
      return Fail(ServiceResult::kFailed,
                  what + " failed: its smbd (pid " + pid + ") runs in another network namespace");
    const std::vector<std::uint64_t> inodes = SocketInodes(smbd.pid);
    const std::set<std::uint64_t> own(inodes.begin(), inodes.end());
    std::vector<ListeningEndpoint> endpoints;
    std::vector<std::uint16_t> v4Ports;
    for (bool ipv6 : {false, true}) {
      // The tables are read through smbd's /proc entry. After the namespace check, that is the
      // same namespace as ours.
      auto table = ReadWholeFile("/proc/" + pid + (ipv6 ? "/net/tcp6" : "/net/tcp"));
      if (!table) continue;
      // Collects the IPv4 ports held by any process in the namespace, including v4-mapped binds
      // from tcp6, which ParseTableEndpoint folds to AF_INET. PauseRules uses them to decide
      // whether a dual-stack socket also takes IPv4 clients.
      auto all = Listeners(*table, ipv6, [](std::uint64_t) { return true; });
      for (const auto& e : all)
        if (e.endpoint.family == AF_INET) v4Ports.push_back(e.endpoint.port);
      // Only listening sockets found among smbd's own descriptors are refused.
      auto mine = Listeners(*table, ipv6, [&](std::uint64_t i) { return own.count(i) > 0; });
      endpoints.insert(endpoints.end(), mine.begin(), mine.end());
    }
    // With no listening socket, there would be nothing for a rule to match.
    if (endpoints.empty())
      return Fail(ServiceResult::kFailed,
                  what + " failed: its smbd (pid " + pid + ") listens on no TCP port");
    return Nft(what,
               PauseRules(tools_.table, smbd.chain, endpoints, v4Ports, "smbd of " + smbd.conf));
  }

  ServiceResult Continue(const Smbd& smbd) {
    const std::string c = "inet " + tools_.table + " " + smbd.chain;
    // A chain of ours that refuses nothing may still be there; it goes too.
    if (smbd.state != SmbdState::kPaused &&
        !RunProcess({tools_.nft, "list", "chain", "inet", tools_.table, smbd.chain}, Options())
             .Succeeded())
      return ServiceResult::kOk;
    // The table stays: another server's chain may be added to it at any moment, and deleting a
    // table deletes its chains.
    return Nft("continuing the SMB server of " + smbd.conf,
               "flush chain " + c + "\ndelete chain " + c + "\n");
  }

  // The running smbd of this smb.conf, if one answers.
  std::optional<pid_t> RunningSmbd(const std::string& conf) {
    // The same ping as in ReadState, but a failure gives nullopt only and reports nothing.
    ProcessResult r = RunProcess(
        {tools_.smbcontrol, "--configfile=" + conf, "--timeout=2", "smbd", "ping"}, Options());
    auto at = r.out.find("from pid ");
    if (!r.Succeeded() || at == std::string::npos) return std::nullopt;
    std::string_view digits = std::string_view(r.out).substr(at + 9);
    digits = digits.substr(0, digits.find_first_not_of("0123456789"));
    pid_t pid = 0;
    if (!Number(digits, pid) || pid <= 0) return std::nullopt;
    // Only a proven different smb.conf rejects the pid, and kUnknown keeps it.
    if (SmbdConfigMatches(pid, conf) == ConfigMatch::kOther) return std::nullopt;
    return pid;
  }

  // The systemd unit that starts this server: Samba's unit whose smbd reads this smb.conf.
  std::optional<Unit> ServerUnit(const std::string& conf) const {
    // smbd.service is tried before smb.service. The first whose command uses this smb.conf is
    // returned.
    for (const char* name : {"smbd.service", "smb.service"}) {
      std::optional<Unit> unit = units_.Load(name);
      if (!unit) continue;
      if (unit->masked) {
        // A masked unit says nothing about its command; it is Samba's default instance.
        if (SameFile(conf, kSystemSambaConfig)) return unit;
        continue;
      }
      const std::vector<std::string> command = ExpandCommand(*unit);
      // A unit without ExecStart says nothing about its smb.conf.
      if (command.empty()) continue;
      // An ExecStart without -s or --configfile names the system path, so it matches only when
      // conf is that file.
      if (SameFile(SambaConfigOfCommandLine(command), conf)) return unit;
    }
    return std::nullopt;
  }

  std::string FindSmbd() const {
    // A name with a slash is used as it is, without searching.
    if (tools_.smbd.find('/') != std::string::npos) return tools_.smbd;
    std::vector<std::string> folders;
    if (const char* path = std::getenv("PATH")) {
      std::string_view p(path);
      while (!p.empty()) {
        auto colon = p.find(':');
        // An empty PATH entry stands for the current folder, as the candidate built below shows.
        folders.emplace_back(p.substr(0, colon));
        if (colon == std::string_view::npos) break;
        p.remove_prefix(colon + 1);
      }
    }
    // The usual sbin folders are searched after PATH.
    for (const char* f : {"/usr/sbin", "/usr/local/sbin", "/usr/local/samba/sbin", "/sbin"})
      folders.emplace_back(f);
    for (const auto& f : folders) {
      const std::string candidate = (f.empty() ? "." : f) + "/" + tools_.smbd;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // When nothing executable is found, the bare name comes back.
    return tools_.smbd;
  }

  static std::string AccountOf(pid_t pid) {
    // The Uid: line lists the real, effective, saved and filesystem uids, and the first one, the
    // real uid, is used.
    auto status = ReadWholeFile("/proc/" + std::to_string(pid) + "/status");
    if (status) {
      std::istringstream lines(*status);
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Uid:", 0) != 0) continue;
        auto f = Words(std::string_view(line).substr(4));
        uid_t uid = 0;
        if (!f.empty() && Number(std::string_view(f[0]), uid)) return UserName(uid);
      }
    }
    // An unreadable status file gives the name of uid 0.
    return UserName(0);
  }

  SambaServiceTools tools_;
  UnitFiles units_;
  // lock_ serializes every public call. lastCause_ holds the text of the last cause reported,
  // empty after a success.
  std::mutex lock_;
  std::string lastCause_;
};

// Guards g_manager in CurrentServiceManager and SetServiceManagerForTesting.
std::mutex g_managerLock;
std::shared_ptr<ServiceManager> g_manager;

}  // namespace

std::string PauseChainName(const std::string& conf) {
  // FNV-1a over the real path: the same server has the same chain in every process.
  std::uint64_t hash = 14695981039346656037ull;
  // Hashing the real path gives two spellings of the same file, such as a link and its target, the
  // same chain.
  for (unsigned char c : RealPath(conf)) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[32];
  // "smbd_" followed by 16 lowercase hex digits.
  std::snprintf(text, sizeof text, "smbd_%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::vector<ListeningEndpoint> ListeningEndpointsIn(std::string_view table, bool ipv6,
                                                    const std::vector<std::uint64_t>& inodes) {
  // Keeps only the listeners whose inode is in the list.
  return Listeners(table, ipv6, [&](std::uint64_t inode) {
    return std::find(inodes.begin(), inodes.end(), inode) != inodes.end();
  });
}

std::string PauseRules(const std::string& table, const std::string& chain,
                       const std::vector<ListeningEndpoint>& endpoints,
                       const std::vector<std::uint16_t>& v4Listeners, const std::string& comment) {
  const std::string c = "inet " + table + " " + chain;
  // Only a connection's first segment (SYN without ACK) is refused, with a reset, so a new
  // client learns it at once and every connection already open goes on.
  const std::string refuse = " tcp flags & (syn | ack) == syn reject with tcp reset comment \"" +
                             NftComment(comment) + "\"\n";
  // The set drops duplicate matches and keeps the rules in sorted order.
  std::set<std::string> matches;
  for (const auto& e : endpoints) {
    const std::string port = " tcp dport " + std::to_string(e.endpoint.port);
    if (!e.any) {
      matches.insert((e.endpoint.family == AF_INET ? "ip daddr " : "ip6 daddr ") +
                     FormatAddress(e.endpoint) + port);
      continue;
    }
    // A wildcard bind matches by protocol family and port.
    if (e.endpoint.family == AF_INET) {
      matches.insert("meta nfproto ipv4" + port);
    } else {
      matches.insert("meta nfproto ipv6" + port);
      // A dual-stack socket takes IPv4 clients on a port that no IPv4 socket holds.
      if (std::find(v4Listeners.begin(), v4Listeners.end(), e.endpoint.port) == v4Listeners.end())
        matches.insert("meta nfproto ipv4" + port);
    }
  }
  // The table is added, and the chain is created and then flushed, so a second pause replaces the
  // old rules instead of adding to them. Example: a lone IPv6 wildcard on 445 with no IPv4
  // listener on 445 yields two rules, one for "meta nfproto ipv4 tcp dport 445" and one for "meta
  // nfproto ipv6 tcp dport 445".
  std::string out = "add table inet " + table + "\n" + "add chain " + c +
                    " { type filter hook input priority -10; policy accept; }\n" + "flush chain " +
                    c + "\n";
  for (const auto& m : matches) out += "add rule " + c + " " + m + refuse;
  return out;
}

std::unique_ptr<ServiceManager> MakeSambaServiceManager(SambaServiceTools tools) {
  return std::make_unique<SambaServiceManager>(std::move(tools));
}

std::shared_ptr<ServiceManager> CurrentServiceManager() {
  std::lock_guard guard(g_managerLock);
  // The Samba manager is made on first use, with the default tools.
  if (!g_manager) g_manager = MakeSambaServiceManager();
  return g_manager;
}

void SetServiceManagerForTesting(std::unique_ptr<ServiceManager> manager) {
  std::lock_guard guard(g_managerLock);
  // nullptr clears the slot, so the next CurrentServiceManager makes a fresh Samba manager.
  // Callers still holding the old shared_ptr keep using it.
  g_manager = std::move(manager);
}

}  // namespace linuxsys
