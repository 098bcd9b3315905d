#include "lang/DictionaryFile.h"

#include <memory>

#include "platform/win32/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/strings.h"

namespace lang {

namespace {

// Dictionaries are small; a file past this is read only up to it.
constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;

}  // namespace

void SplitDictionaryText(std::string_view bytes, size_t longestLine,
                         const std::function<void(std::string_view)>& onLine) {
  if (auto eof = bytes.find('\x1a'); eof != std::string_view::npos) bytes = bytes.substr(0, eof);
  while (!bytes.empty()) {
    size_t lf = bytes.find('\n');
    std::string_view line = bytes.substr(0, lf);
    bytes = lf == std::string_view::npos ? std::string_view() : bytes.substr(lf + 1);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > longestLine) return;
    if (auto nul = line.find('\0'); nul != std::string_view::npos) line = line.substr(0, nul);
    onLine(line);
  }
}

void ReadDictionaryLines(const std::string& path, size_t longestLine,
                         const std::function<void(std::string_view)>& onLine) {
  // The path is in the ANSI code page; the file system's own names are reached through UTF-16.
  std::u16string widePath;
  if (!win32::AnsiToUtf16(path, widePath)) return;
  HANDLE file = CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;  // missing, unreadable, or a directory
  std::unique_ptr<void, decltype(&CloseHandle)> closer(file, &CloseHandle);
  std::string bytes;
  char chunk[65536];
  DWORD read = 0;
  while (bytes.size() < kMaxFileBytes && ReadFile(file, chunk, sizeof chunk, &read, nullptr) &&
         read > 0)
    bytes.append(chunk, read);
  if (bytes.size() > kMaxFileBytes) bytes.resize(kMaxFileBytes);
  SplitDictionaryText(bytes, longestLine, onLine);
}

}  // namespace lang
