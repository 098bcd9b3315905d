// Why a call to the Samba backend failed, in one line: which smb.conf, which tool, what it said,
// and what to do. Also the checks that the tools see the configured instance and no other.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/samba_backend.h"
#include "platform/linux/subprocess.h"

namespace linuxsys {

struct SambaFailure {
  std::vector<std::string> command;  // the last tool run, empty when none ran
  ProcessResult result;
  std::string detail;  // what the backend found itself; when set, it is the cause
};

// "<operation> failed: <cause>; <what to do>", for `conf`.
std::string DescribeSambaFailure(std::string_view operation, SmbStatus status,
                                 const std::string& conf, const SambaFailure& failure);

// What a tool printed, for quoting: its first lines of stderr (else stdout) that say something,
// joined with "; ", at most about 300 bytes.
std::string ToolSaid(const ProcessResult& result);

// Whether smbd process `pid` was started with the smb.conf `conf` (the same file, seen from
// the process's root and working folder). *theirs is the path it uses. kUnknown: the process is
// gone or is not an smbd.
enum class ConfigMatch { kSame, kOther, kUnknown };
ConfigMatch SmbdConfigMatches(pid_t pid, const std::string& conf, std::string* theirs = nullptr);

}  // namespace linuxsys
