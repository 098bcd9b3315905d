// What a messenger message (SMB1 SMBsendstrt / SMBsendtxt / SMBsendend, as Samba's smbclient -M
// sends it) can carry whole. The text travels in the recipient's OEM code page, which Samba calls
// its "dos charset"; smbclient reads at most 1598 bytes of it, a line feed taking two (it sends
// CR LF), and drops the rest without a word.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace linuxsys {

inline constexpr std::size_t kMessengerMaxBytes = 1598;
// Samba's default "dos charset".
inline constexpr const char* kDefaultDosCharset = "CP850";

// Whether iconv converts UTF-8 into `charset`.
bool KnownCharset(const std::string& charset);

// `utf8` in `charset` (an iconv name), exactly: nullopt when it is not valid UTF-8 or has a
// character the charset lacks (then *missing, when given, is the first such character).
std::optional<std::string> EncodeExactly(std::string_view utf8, const std::string& charset,
                                         std::string* missing = nullptr);

// The bytes smbclient makes of encoded text: each line feed counts twice.
std::size_t MessengerBytes(std::string_view encoded);

}  // namespace linuxsys
