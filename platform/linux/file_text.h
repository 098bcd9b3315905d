// Whole small files (/proc entries, configuration files) read into memory.
#pragma once

#include <optional>
#include <string>

namespace linuxsys {

// The file's bytes; nullopt when it cannot be opened.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace linuxsys
