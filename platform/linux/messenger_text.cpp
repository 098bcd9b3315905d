#include "platform/linux/messenger_text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace linuxsys {

namespace {

struct IconvCloser {
  void operator()(iconv_t cd) const { ::iconv_close(cd); }
};
using Iconv = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

// The length of the UTF-8 sequence that starts with byte `lead` (1 for anything else).
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

bool KnownCharset(const std::string& charset) {
  iconv_t raw = ::iconv_open(charset.c_str(), "UTF-8");
  if (raw == reinterpret_cast<iconv_t>(-1)) return false;
  ::iconv_close(raw);
  return true;
}

std::optional<std::string> EncodeExactly(std::string_view utf8, const std::string& charset,
                                         std::string* missing) {
  // No //TRANSLIT or //IGNORE: a character the charset lacks must fail, not change.
  iconv_t raw = ::iconv_open(charset.c_str(), "UTF-8");
  if (raw == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  Iconv cd(raw);
  std::string out;
  char buffer[1024];
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  for (;;) {
    char* at = buffer;
    std::size_t outLeft = sizeof buffer;
    // A final call with no input flushes a stateful charset's shift sequence.
    std::size_t rc = inLeft ? ::iconv(cd.get(), &in, &inLeft, &at, &outLeft)
                            : ::iconv(cd.get(), nullptr, nullptr, &at, &outLeft);
    out.append(buffer, static_cast<std::size_t>(at - buffer));
    if (rc != static_cast<std::size_t>(-1)) {
      // A positive count is of characters iconv replaced by look-alikes: not the same text.
      if (rc > 0) {
        if (missing) missing->clear();
        return std::nullopt;
      }
      if (inLeft == 0) break;
      continue;
    }
    if (errno == E2BIG) continue;
    if (missing) {
      const std::size_t offset = utf8.size() - inLeft;
      *missing = std::string(utf8.substr(
          offset, std::min(inLeft, SequenceLength(static_cast<unsigned char>(utf8[offset])))));
    }
    return std::nullopt;
  }
  return out;
}

std::size_t MessengerBytes(std::string_view encoded) {
  return encoded.size() +
         static_cast<std::size_t>(std::count(encoded.begin(), encoded.end(), '\n'));
}

}  // namespace linuxsys
