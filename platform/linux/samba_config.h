// Which Samba instance this machine's server calls go to, and the [global] parameters of its
// smb.conf. The instance is the one whose smb.conf is, in this order: the path given to
// SetSambaConfigPath, the environment variable SMB_CONF (when not empty), the system's one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linuxsys {

inline constexpr const char* kSystemSambaConfig = "/etc/samba/smb.conf";
inline constexpr const char* kSambaConfigVariable = "SMB_CONF";

// An empty path drops the choice, so the variable or the system's path applies again.
void SetSambaConfigPath(std::string path);
std::string SambaConfigPath();
// A parameter of the [global] section (names compared as Samba does: case and blanks ignored),
// following "include =" lines. Empty when the file or the parameter is missing.
std::optional<std::string> SambaGlobalParameter(std::string_view name);
// Parses smb.conf text; exposed for tests.
std::optional<std::string> SambaGlobalParameterIn(std::string_view text, std::string_view name);

// The smb.conf that an smbd command line (argv, program first) names: -s / --configfile, else
// Samba's compiled-in default.
std::string SambaConfigOfCommandLine(const std::vector<std::string>& args);

}  // namespace linuxsys
