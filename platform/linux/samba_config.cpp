/*
 * Keeps the process-wide choice of smb.conf under a mutex and reads [global] parameters out of
 * smb.conf text. SambaConfigPath looks again at the set path, then SMB_CONF, then the system path
 * on every call, so a change applies from the next call on. Lookup walks the text one line at a
 * time, joining backslash continuations and tracking whether the current section is global, and it
 * follows include lines down to a depth of 8. SambaConfigOfCommandLine finds the smb.conf that an
 * smbd argv names through its -s or --configfile options.
 */
#include "platform/linux/samba_config.h"

#include "platform/linux/ascii.h"
#include "platform/linux/file_text.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace linuxsys {

namespace {

// Guards g_path. SambaConfigPath copies the path while holding the lock and reads the environment
// only after releasing it.
std::mutex g_lock;
std::string g_path;  // set by SetSambaConfigPath; empty: not set

// Samba compares parameter names ignoring case, blanks and underscores.
std::string NormalName(std::string_view name) {
  // Only ASCII capitals are lowered and every other byte is kept. For example, "Server String" and
  // "server_string" both become "serverstring", so either spelling matches.
  std::string out;
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '_') continue;
    out += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  }
  return out;
}

// Yields the last value set. A value from an included file counts at the place where its include
// line stands. Includes that cannot be read are skipped, and the depth limit of 8 ends include
// cycles.
std::optional<std::string> Lookup(std::string_view text, const std::string& wanted, int depth) {
  std::optional<std::string> found;
  bool inGlobal = true;  // parameters before any section header are global
  std::istringstream lines{std::string(text)};
  std::string line, joined;
  while (std::getline(lines, line)) {
    // A trailing backslash continues the line.
    if (!line.empty() && line.back() == '\\') {
      joined += line.substr(0, line.size() - 1);
      continue;
    }
    joined += line;
    std::string_view l = Trim(joined);
    // Trim returns a view into joined, which is cleared on the next line; copying it into current
    // keeps the text alive for l.
    std::string current = std::string(l);
    joined.clear();
    l = current;
    if (l.empty() || l.front() == '#' || l.front() == ';') continue;
    if (l.front() == '[') {
      auto close = l.find(']');
      // A header without ']' counts as not global. Names are normalized, so "[ Global ]" also
      // opens the global section.
      inGlobal = close != std::string_view::npos && NormalName(l.substr(1, close - 1)) == "global";
      continue;
    }
    if (!inGlobal) continue;
    auto eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = NormalName(l.substr(0, eq));
    std::string value(Trim(l.substr(eq + 1)));
    // Include lines are followed only when they stand in the global section.
    if (key == "include" && depth < 8) {
      if (auto sub = ReadWholeFile(value)) {
        // An included file replaces an earlier value only when it sets the parameter itself;
        // otherwise the earlier value stays.
        if (auto v = Lookup(*sub, wanted, depth + 1)) found = v;
      }
    } else if (key == wanted) {
      found = value;  // the last setting wins, as in Samba
    }
  }
  return found;
}

}  // namespace

void SetSambaConfigPath(std::string path) {
  std::lock_guard guard(g_lock);
  g_path = std::move(path);
}

std::string SambaConfigPath() {
  {
    std::lock_guard guard(g_lock);
    // An empty g_path means no choice was made, so the environment and then the system path
    // decide.
    if (!g_path.empty()) return g_path;
  }
  const char* chosen = std::getenv(kSambaConfigVariable);
  // An SMB_CONF that is set but empty counts as unset.
  return chosen && *chosen ? chosen : kSystemSambaConfig;
}

std::optional<std::string> SambaGlobalParameterIn(std::string_view text, std::string_view name) {
  // The wanted name is normalized once here; Lookup normalizes each key before comparing.
  return Lookup(text, NormalName(name), 0);
}

std::optional<std::string> SambaGlobalParameter(std::string_view name) {
  auto text = ReadWholeFile(SambaConfigPath());
  if (!text) return std::nullopt;
  return SambaGlobalParameterIn(*text, name);
}

std::string SambaConfigOfCommandLine(const std::vector<std::string>& args) {
  std::string path = kSystemSambaConfig;  // Samba's compiled-in default
  // Index 0 is the program and is skipped. When the path is given more than once, the last option
  // wins.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--configfile=", 0) == 0) {
      // 13 is the length of "--configfile=".
      path = a.substr(13);
    } else if ((a == "--configfile" || a == "-s") && i + 1 < args.size()) {
      path = args[++i];
    } else if (a.rfind("-s", 0) == 0 && a.size() > 2 && a[2] != '-') {
      path = a.substr(2);
    }
  }
  return path;
}

}  // namespace linuxsys
