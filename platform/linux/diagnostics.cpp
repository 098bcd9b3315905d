#include "platform/linux/diagnostics.h"

#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include <mutex>

namespace linuxsys {

std::string ProgramName() {
  // glibc keeps the base name of argv[0]; it lives as long as the process, as openlog needs.
  return program_invocation_short_name;
}

void ReportCause(std::string_view line) {
  static std::once_flag opened;
  std::call_once(opened, [] { ::openlog(program_invocation_short_name, LOG_PID, LOG_USER); });
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\r') continue;
    if (line[i] == '\n') {
      if (i + 1 < line.size()) text += "; ";
      continue;
    }
    text += line[i];
  }
  ::syslog(LOG_ERR, "%s", text.c_str());
  // One write, so lines of several threads or processes do not mix.
  const std::string out = ProgramName() + ": " + text + "\n";
  for (std::size_t done = 0; done < out.size();) {
    ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace linuxsys
