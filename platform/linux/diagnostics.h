// One-line reports of why something failed, for whoever runs the program or reads its log: on
// stderr as "<program>: <line>" and in the system log (syslog(3), which reaches the journal)
// under the program's own name.
#pragma once

#include <string>
#include <string_view>

namespace linuxsys {

// The running program's name: the file name it was started under.
std::string ProgramName();

// Writes `line` (line breaks become "; ") to stderr and, at LOG_ERR, to the system log.
void ReportCause(std::string_view line);

}  // namespace linuxsys
