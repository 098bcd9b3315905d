// smbstatus output, locking.tdb records and /proc text are outside bytes: the
// readers must reject anything they do not understand without crashing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/samba_process.h"
#include "platform/linux/samba_status.h"

// Feeds the same bytes to each of these readers: as smbstatus JSON in both listings, as a share
// mode record, as a time, and as an endpoint with a /proc table. The return values are ignored,
// since only a crash or sanitizer report counts as a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  linuxsys::SambaStatus status;
  if (linuxsys::ParseSambaStatusJson(text, status)) {
    for (const auto& s : status.sessions) {
      // The flag is true unless the family is 2 (AF_INET on Linux), so endpoints from parsed
      // sessions reach the IPv6 table reader too.
      if (auto e = linuxsys::ParseClientEndpoint(s.hostname))
        linuxsys::FindServerEndpoint(text, e->family != 2, *e, {1, 2, 3});
    }
  }
  linuxsys::ParseSambaStatusJson(text, status, nullptr, linuxsys::SambaListing::kTcons);
  std::vector<linuxsys::SambaShareModeEntry> entries;
  std::string path;
  linuxsys::DecodeShareModeRecord(text, entries, &path);
  linuxsys::ParseIsoTime(text);
  if (auto e = linuxsys::ParseClientEndpoint(text)) {
    linuxsys::FindServerEndpoint(text, false, *e, {0});
    linuxsys::FindServerEndpoint(text, true, *e, {0});
  }
  return 0;
}
