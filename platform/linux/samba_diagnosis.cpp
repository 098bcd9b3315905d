/*
 * Turns a failed backend call into one log line and checks which smb.conf a running smbd uses.
 * DescribeSambaFailure picks a cause and a piece of advice by status and quotes the tool through
 * ToolSaid, which drops Samba's routine lines and caps the quote. A detail that the backend found
 * itself replaces the chosen cause for every status except kBadOutput. SmbdConfigMatches reads the
 * process's argv from /proc, gets its smb.conf through SambaConfigOfCommandLine, and compares
 * files by device and inode as the process sees them.
 */
#include "platform/linux/samba_diagnosis.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/linux/samba_config.h"

namespace linuxsys {

namespace {

std::string BaseName(std::string_view path) {
  auto slash = path.rfind('/');
  // A path with no slash comes back whole. For example, "/usr/bin/smbclient" becomes "smbclient".
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string CommandText(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& a : argv) {
    if (!text.empty()) text += ' ';
    // A script given as an argument says nothing in one line.
    text += a.find('\n') == std::string::npos ? a : "<script>";
  }
  return text;
}

// Maps a tool to the package to install. smbclient maps to smbclient, any name starting with
// "python" maps to python3-samba, and every other tool maps to samba-common-bin.
std::string PackageOf(const std::string& tool) {
  if (tool == "smbclient") return "smbclient";
  if (tool.rfind("python", 0) == 0) return "python3-samba";
  return "samba-common-bin";
}

// Lines every Samba tool prints that tell nothing about a failure.
bool Noise(std::string_view line) {
  for (std::string_view n : {"This is normal if an SMB client has never connected",
                             "Load smb config files from", "Type your message, ending it"}) {
    if (line.find(n) != std::string_view::npos) return true;
  }
  return false;
}

std::string Quoted(const std::string& tool, const ProcessResult& r) {
  std::string said = ToolSaid(r);
  // Empty when the tool printed nothing useful, so the message never shows empty quotes.
  return said.empty() ? std::string() : " (" + tool + " said \"" + said + "\")";
}

std::string Exit(const ProcessResult& r) {
  // A normal exit is reported before a signal. strsignal gives the signal's name.
  if (r.exited) return "exit code " + std::to_string(r.exitCode);
  if (r.signal) return std::string("signal ") + ::strsignal(r.signal);
  return "no exit status";
}

}  // namespace

std::string ToolSaid(const ProcessResult& result) {
  // stderr is used when it holds anything besides whitespace; otherwise stdout is quoted.
  const std::string& text =
      result.err.find_first_not_of(" \t\r\n") != std::string::npos ? result.err : result.out;
  std::istringstream lines(text);
  std::string said, line;
  while (std::getline(lines, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || Noise(line)) continue;
    if (!said.empty()) said += "; ";
    said += line;
    // The cap is checked after a line is added. For example, with three lines of 150 bytes, the
    // second brings said to 302 bytes, which is cut to 300 and given "...", and the third line is
    // never read.
    if (said.size() > 300) {
      said.resize(300);
      said += "...";
      break;
    }
  }
  return said;
}

std::string DescribeSambaFailure(std::string_view operation, SmbStatus status,
                                 const std::string& conf, const SambaFailure& failure) {
  // Empty when no tool ran, so the messages built from it read without a tool name.
  const std::string tool = failure.command.empty() ? "" : BaseName(failure.command[0]);
  const std::string command = CommandText(failure.command);
  const ProcessResult& r = failure.result;
  std::string cause, todo;
  switch (status) {
    case SmbStatus::kOk:
      // Nothing failed, so there is no line to write.
      return {};
    case SmbStatus::kAccessDenied:
      cause = tool + " lacks the rights for the Samba of " + conf + Quoted(tool, r);
      todo = "run as root";
      break;
    case SmbStatus::kNotRunning:
      cause = "no smbd runs for " + conf + Quoted(tool, r);
      todo = "start smbd with that smb.conf";
      break;
    case SmbStatus::kToolMissing:
      // A started process under kToolMissing is a Python script that ran but could not load the
      // bindings. A process that never started is explained by its spawn errno.
      if (r.started) {
        cause = "Samba's Python bindings are missing for " + tool + Quoted(tool, r);
        todo = "install python3-samba";
      } else {
        cause = failure.command.empty() ? "a Samba tool is missing"
                                        : failure.command[0] + " cannot be started (" +
                                              std::strerror(r.spawnError) + ")";
        todo = "install " + PackageOf(tool);
      }
      break;
    case SmbStatus::kTimeout:
      cause = command + " did not finish in time and was stopped";
      todo = "check that the smbd of " + conf + " answers (smbcontrol --configfile=" + conf +
             " smbd ping)";
      break;
    case SmbStatus::kToolFailed:
      // Some tools (smbclient -M) exit with 0 and say that they failed.
      cause = command + (r.Succeeded() ? " reported a failure" : " failed with " + Exit(r)) +
              Quoted(tool, r);
      break;
    case SmbStatus::kBadOutput:
      // No command: what the backend read itself (Samba's locking database).
      cause = failure.command.empty() && !failure.detail.empty()
                  ? failure.detail
                  : command + " printed what is not understood" +
                        (failure.detail.empty() ? "" : " (" + failure.detail + ")") +
                        Quoted(tool, r);
      todo = "Samba 4.17 or later is needed";
      break;
    // The remaining statuses carry no advice. They use the detail when there is one, else the
    // status name.
    default:
      cause = failure.detail.empty() ? SmbStatusName(status) : failure.detail;
      break;
  }
  // A cause the backend found itself comes with its own advice.
  if (!failure.detail.empty() && status != SmbStatus::kBadOutput) {
    // This runs after the switch, so a detail replaces even a cause and advice chosen there.
    // kBadOutput is excluded because its case already folds the detail in.
    cause = failure.detail;
    todo.clear();
  }
  // Example: operation "closing a file" with kNotRunning gives "closing a file failed: no smbd
  // runs for /etc/samba/smb.conf; start smbd with that smb.conf".
  std::string line = std::string(operation) + " failed: " + cause;
  if (!todo.empty()) line += "; " + todo;
  return line;
}

ConfigMatch SmbdConfigMatches(pid_t pid, const std::string& conf, std::string* theirs) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream in(proc + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  // /proc/PID/cmdline separates arguments with NUL bytes, so each argument becomes one element.
  for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
  // A process that is gone, or that shows no command line, leaves args empty and gives kUnknown.
  if (args.empty() || BaseName(args[0]) != "smbd") return ConfigMatch::kUnknown;
  const std::string path = SambaConfigOfCommandLine(args);
  // *theirs is set before the stat checks, so a kUnknown from them still reports the path.
  if (theirs) *theirs = path;
  if (path.empty()) return ConfigMatch::kUnknown;
  // The path as the process sees it: inside its root, from its working folder.
  const std::string seen = path.front() == '/' ? proc + "/root" + path : proc + "/cwd/" + path;
  struct stat a = {};
  struct stat b = {};
  // If either file cannot be stat'ed, the result is kUnknown, not kOther, so the caller does not
  // report a mismatch.
  if (::stat(seen.c_str(), &a) != 0 || ::stat(conf.c_str(), &b) != 0) return ConfigMatch::kUnknown;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino ? ConfigMatch::kSame : ConfigMatch::kOther;
}

}  // namespace linuxsys
