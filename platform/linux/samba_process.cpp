/*
 * Reads /proc to learn about an smbd process and the TCP connection it holds with one client.
 * Start times come from field 22 of /proc/PID/stat and the btime line of /proc/stat. To find the
 * server-side endpoint, the namespace's /proc/PID/net/tcp and tcp6 tables are searched for sockets
 * whose far end is the client, and ProcessHoldsSocket then says which of them sits among the
 * process's descriptors. Idle time comes from tcp_diag.h's dumps. TcpTables and TcpSnapshots cache
 * one read per network namespace, keyed by the ns/net link, so an enumeration over many sessions
 * reads each namespace once. Neither holds a lock.
 */
#include "platform/linux/samba_process.h"

#include "platform/linux/file_text.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace linuxsys {

namespace {

template <class T>
bool Number(std::string_view s, T& value, int base = 10) {
  // The whole text must parse. "12x", "" and values that overflow T all fail.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// Runs of spaces and tabs separate fields, and empty fields are never produced.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<std::int64_t> BootTime() {
  // The "btime" line of /proc/stat holds the boot time in Unix seconds.
  auto text = ReadWholeFile("/proc/stat");
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("btime ", 0) == 0) {
      std::int64_t t = 0;
      if (Number(std::string_view(line).substr(6), t)) return t;
    }
  }
  return std::nullopt;
}

// "0100007F:01BD" (IPv4) or 32 hex digits and a port (IPv6), in the kernel's word order.
bool ParseTableEndpoint(std::string_view text, bool ipv6, std::array<std::uint8_t, 16>& address,
                        std::uint16_t& port) {
  // Example "0100007F:01BD": the word 0x0100007F is stored in host byte order, which on a
  // little-endian machine gives the bytes 7F 00 00 01, that is 127.0.0.1. The port 0x01BD is 445.
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view hex = text.substr(0, colon);
  std::size_t words = ipv6 ? 4 : 1;
  // An IPv4 address has exactly 8 hex digits and an IPv6 address 32. Any other length is rejected.
  if (hex.size() != words * 8) return false;
  address.fill(0);
  for (std::size_t w = 0; w < words; ++w) {
    std::uint32_t word = 0;
    if (!Number(hex.substr(w * 8, 8), word, 16)) return false;
    std::memcpy(address.data() + w * 4, &word, 4);  // printed as a host-order word
  }
  // The port is hexadecimal as well.
  return Number(text.substr(colon + 1), port, 16);
}

bool IsV4Mapped(const std::array<std::uint8_t, 16>& a) {
  // The ::ffff:0:0/96 prefix of IPv4-mapped IPv6 addresses.
  static const std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.data(), prefix, 12) == 0;
}

bool SameAddress(const std::array<std::uint8_t, 16>& entry, bool ipv6, const ClientEndpoint& c) {
  // In the IPv4 table only the first 4 bytes hold the address, and only an IPv4 client can match
  // them.
  if (!ipv6) return c.family == AF_INET && std::memcmp(entry.data(), c.address.data(), 4) == 0;
  if (c.family == AF_INET6) return entry == c.address;
  // An IPv6 entry matches an IPv4 client only as a v4-mapped address whose last 4 bytes are the
  // client's.
  return IsV4Mapped(entry) && std::memcmp(entry.data() + 12, c.address.data(), 4) == 0;
}

std::string Format(const std::array<std::uint8_t, 16>& a, bool ipv6, std::uint16_t port) {
  char text[INET6_ADDRSTRLEN] = {};
  std::string out;
  if (!ipv6 || IsV4Mapped(a)) {
    ::inet_ntop(AF_INET, a.data() + (ipv6 ? 12 : 0), text, sizeof text);
    out = text;
  } else {
    ::inet_ntop(AF_INET6, a.data(), text, sizeof text);
    out = std::string("[") + text + "]";
  }
  return out + ":" + std::to_string(port);
}

}  // namespace

std::string FormatEndpoint(const TcpEndpoint& e) {
  std::array<std::uint8_t, 16> address{};
  // Copies 4 or 16 bytes. The remaining bytes stay zero from the initializer.
  std::memcpy(address.data(), e.address.data(), e.family == AF_INET ? 4 : 16);
  return Format(address, e.family == AF_INET6, e.port);
}

std::optional<std::uint64_t> ProcessStartTicks(pid_t pid) {
  auto text = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // The command name may hold blanks and parentheses: the fields start after the last ')'.
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  auto fields = Fields(std::string_view(*text).substr(close + 1));
  // After the name: state is field 3, starttime field 22.
  if (fields.size() < 20) return std::nullopt;
  std::uint64_t ticks = 0;
  // fields[0] is field 3 (state), so field 22 sits at index 22 - 3 = 19.
  if (!Number(fields[19], ticks)) return std::nullopt;
  return ticks;
}

std::optional<std::int64_t> ProcessStartTime(pid_t pid) {
  auto ticks = ProcessStartTicks(pid);
  auto boot = BootTime();
  long hz = ::sysconf(_SC_CLK_TCK);
  if (!ticks || !boot || hz <= 0) return std::nullopt;
  // Integer division drops the fraction of a second. For example, btime 1000 with 250 ticks at 100
  // per second gives 1002.
  return *boot + static_cast<std::int64_t>(*ticks / static_cast<std::uint64_t>(hz));
}

std::optional<ClientEndpoint> ParseClientEndpoint(std::string_view text) {
  ClientEndpoint e;
  // The prefix sets the family that inet_pton parses with below.
  if (text.rfind("ipv4:", 0) == 0) {
    e.family = AF_INET;
  } else if (text.rfind("ipv6:", 0) == 0) {
    e.family = AF_INET6;
  } else {
    return std::nullopt;
  }
  text.remove_prefix(5);
  // The port follows the last colon, so "ipv6:::1:45758" splits into "::1" and "45758".
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string address(text.substr(0, colon));
  // A bracketed address such as "[::1]" loses its brackets before parsing.
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  if (!Number(text.substr(colon + 1), e.port)) return std::nullopt;
  // inet_pton returns 1 only on success and writes the address in network byte order.
  if (::inet_pton(e.family, address.c_str(), e.address.data()) != 1) return std::nullopt;
  return e;
}

namespace {

// The sockets of a TCP table connected to `client`: their inodes and local endpoints, formatted.
std::vector<std::pair<std::uint64_t, std::string>> ConnectionsFrom(std::string_view table,
                                                                   bool ipv6,
                                                                   const ClientEndpoint& client) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  // The header line is skipped. pos always points at the newline before the next data line.
  std::size_t pos = table.find('\n');  // the first line is the header
  while (pos != std::string_view::npos && pos < table.size()) {
    auto end = table.find('\n', pos + 1);
    std::string_view line = table.substr(
        pos + 1, end == std::string_view::npos ? std::string_view::npos : end - pos - 1);
    pos = end;
    auto f = Fields(line);
    // Column 1 holds the local endpoint, column 2 the remote one and column 9 the inode. Lines
    // that are short or fail to parse are skipped.
    if (f.size() < 10) continue;
    std::array<std::uint8_t, 16> local{}, remote{};
    std::uint16_t localPort = 0, remotePort = 0;
    std::uint64_t inode = 0;
    if (!ParseTableEndpoint(f[1], ipv6, local, localPort) ||
        !ParseTableEndpoint(f[2], ipv6, remote, remotePort) || !Number(f[9], inode))
      continue;
    // A socket counts as the client's when both the remote port and the remote address are equal
    // to the client's.
    if (remotePort != client.port || !SameAddress(remote, ipv6, client)) continue;
    out.emplace_back(inode, Format(local, ipv6, localPort));
  }
  return out;
}

}  // namespace

std::optional<std::string> FindServerEndpoint(std::string_view table, bool ipv6,
                                              const ClientEndpoint& client,
                                              const std::vector<std::uint64_t>& inodes) {
  for (auto& [inode, local] : ConnectionsFrom(table, ipv6, client)) {
    // The first connection in table order whose inode is in the list wins.
    if (std::find(inodes.begin(), inodes.end(), inode) != inodes.end()) return std::move(local);
  }
  return std::nullopt;
}

bool ProcessHoldsSocket(pid_t pid, std::uint64_t inode) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  // A folder that cannot be opened, because the process is gone or we lack the rights, gives
  // false.
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  bool found = false;
  // In the order of the descriptors: a server's client connection is among its first, before
  // the thousands of files it may hold open.
  while (dirent* e = ::readdir(d)) {
    // Skips "." and "..".
    if (e->d_name[0] == '.') continue;
    char target[128] = {};
    std::string link = dir + "/" + e->d_name;
    // readlink does not add a NUL, so n is used as the length. Targets are cut at 127 bytes.
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == wanted) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

namespace {

// The network namespace's name ("net:[4026531840]"), or the process's own folder without it.
std::string NamespaceKey(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  char ns[64] = {};
  ssize_t n = ::readlink((proc + "/ns/net").c_str(), ns, sizeof ns - 1);
  // Without a readable link, the key is the process's own folder, so such processes never share a
  // cached entry.
  return n > 0 ? std::string(ns, static_cast<std::size_t>(n)) : proc;
}

}  // namespace

const std::string* TcpTables::For(pid_t pid, bool ipv6) {
  // Each namespace is cached separately for IPv4 and IPv6.
  auto key = std::make_pair(NamespaceKey(pid), ipv6);
  auto it = tables_.find(key);
  if (it == tables_.end()) {
    const std::string table = ipv6 ? "/net/tcp6" : "/net/tcp";
    // A failed read is cached as nullopt too, so it is not retried while the object lives.
    it = tables_.emplace(std::move(key), ReadWholeFile("/proc/" + std::to_string(pid) + table))
             .first;
  }
  // std::map keeps its elements in place, so the pointer stays valid as long as this TcpTables
  // does.
  return it->second ? &*it->second : nullptr;
}

std::optional<TcpConnection> TcpSnapshots::Of(pid_t pid, const ClientEndpoint& client) {
  const std::string key = NamespaceKey(pid);
  auto it = dumps_.find(key);
  // The namespace's dump is taken on first use, and a failed one is kept as nullopt as well.
  if (it == dumps_.end()) it = dumps_.emplace(key, TcpConnectionsIn(pid)).first;
  if (!it->second) return std::nullopt;
  // The far end alone may name connections of other processes (another server port, another
  // instance): the session's is the one this process holds. Asked per connection, which stops
  // at the first match instead of reading every descriptor of a server with thousands of opens.
  for (const auto& c : *it->second)
    if (IsFarEnd(c, client) && ProcessHoldsSocket(pid, c.inode)) return c;
  return std::nullopt;
}

std::optional<std::string> ServerEndpointOf(pid_t pid, const ClientEndpoint& client,
                                            TcpTables& tables) {
  // An IPv4 client may also sit on a dual-stack IPv6 socket.
  for (bool ipv6 : {false, true}) {
    // An IPv6 client is looked up in tcp6 only. An IPv4 client is looked up in both tables.
    if (!ipv6 && client.family != AF_INET) continue;
    const std::string* table = tables.For(pid, ipv6);
    // An unreadable table moves on to the other family.
    if (!table) continue;
    // Few sockets lead to the client; which of them is this process's is asked of it for each.
    for (auto& [inode, local] : ConnectionsFrom(*table, ipv6, client))
      if (ProcessHoldsSocket(pid, inode)) return std::move(local);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> MsSinceClientSentData(pid_t pid, const ClientEndpoint& client,
                                                   TcpSnapshots& snapshots) {
  auto c = snapshots.Of(pid, client);
  if (!c) return std::nullopt;
  return c->msSinceDataReceived;
}

std::optional<std::uint32_t> MsSinceClientSentData(pid_t pid, const ClientEndpoint& client) {
  // A snapshot used for one call only, so this form dumps the namespace every time it is called.
  TcpSnapshots once;
  return MsSinceClientSentData(pid, client, once);
}

}  // namespace linuxsys
