/*
 * Streams the whole file, opened in binary mode so no bytes change, into one string.
 */
#include "platform/linux/file_text.h"

#include <fstream>
#include <sstream>

namespace linuxsys {

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace linuxsys
