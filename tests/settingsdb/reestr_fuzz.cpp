// Reestr on arbitrary file pairs: reads, counts, writes and a whole-tree walk. Besides crashes
// it looks for damage done by a write: every value readable before a write must still read the
// same after it, except the entry written; anything else aborts.
// Input: byte 0 picks the writes (bits 0-6) and whether a journal is given (bit 7); bytes 1-2
// (little-endian) give the index file's length; with a journal, bytes 3-4 give its length. The
// index file's bytes follow, then the journal's, and the rest is the data file. The journal gets
// its checksum appended here, so its contents, not the checksum, are what varies.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/win32/strings.h"
#include "settingsdb/Reestr.h"
#include "settingsdb/ReestrDump.h"

namespace {

struct Files {
  std::string dir;
  std::string dataPath, indexPath, journalPath;
  std::u16string data, index;

  // libFuzzer ends without running destructors, so each run removes the folders of runs
  // whose process is gone and names its own by its process id.
  Files() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    const std::string prefix = "reestr-fuzz-";
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) != 0) continue;
      const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        std::filesystem::remove_all(entry.path(), error);
      }
    }
    dir = (base / (prefix + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(dir, error);
    if (error) std::abort();
    dataPath = dir + "/orvRB.b";
    indexPath = dir + "/orvRB.r";
    journalPath = dataPath + "-journal";
    data = win32::Utf16FromUtf8(dataPath);
    index = win32::Utf16FromUtf8(indexPath);
  }
  ~Files() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Files& Scratch() {
  static Files files;
  return files;
}

void Put(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n <= 0) std::abort();
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// The journal's checksum: 64-bit FNV-1a, little-endian, after the rest.
std::vector<std::uint8_t> Sealed(const std::uint8_t* body, std::size_t size) {
  std::vector<std::uint8_t> out(body, body + size);
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= body[i];
    hash *= 0x100000001b3ull;
  }
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(hash >> (8 * i)));
  return out;
}

template <class Op>
bool Try(Op&& op) {
  try {
    op();
  } catch (Reestr::ErrorCode) {
    return false;
  }
  return true;
}

const char16_t* const kFolders[] = {u"./", u"./orvKestrow/", u"./orvKestrow/Settings/",
                                    u"./orvKestrow/Settings/frmMain/"};
constexpr char16_t kSettings[] = u"./orvKestrow/Settings/";
constexpr char16_t kMain[] = u"./orvKestrow/Settings/frmMain/";

void ReadEverything(Reestr& db) {
  // Exactly the sizes the callers pass, so a write past them is a sanitizer report.
  auto value = std::make_unique<std::uint8_t[]>(4);
  auto name = std::make_unique<char16_t[]>(128);
  std::int32_t length, type;
  for (const char16_t* folder : kFolders) {
    Try([&] { db.CountEntries(folder); });
    for (int i = 1; i <= 3; ++i) {
      Try([&] { db.ReadValue(folder, name.get(), value.get(), 4, &length, &type, i); });
    }
    Try([&] { db.ReadValue(folder, u"Height", value.get(), 4, &length, &type, 0); });
    Try([&] { db.ReadValue(folder, u"Settings", value.get(), 4, &length, &type, 0); });
  }
}

// ---- what a write must leave alone ----

struct Entry {
  std::u16string name;
  std::int32_t type = 0;
  std::int32_t length = 0;
  std::vector<std::uint8_t> data;
  bool operator==(const Entry&) const = default;
};

// The entry at `index` (1-based) in the folder, or by name with index 0.
std::optional<Entry> ReadEntry(Reestr& db, const std::u16string& folder, const char16_t* name,
                               std::int32_t index) {
  Entry e;
  char16_t found[Reestr::kNameUnits] = {};
  std::uint8_t bytes[Reestr::kDataSize];
  const bool ok = Try([&] {
    if (index == 0) {
      db.ReadValue(folder.c_str(), name, bytes, sizeof bytes, &e.length, &e.type, 0);
    } else {
      db.ReadValue(folder.c_str(), found, bytes, sizeof bytes, &e.length, &e.type, index);
    }
  });
  if (!ok) return std::nullopt;
  e.name = index == 0 ? std::u16string(name) : std::u16string(found);
  // Top-level folders deliver no data.
  if (folder != u"./") e.data.assign(bytes, bytes + e.length);
  return e;
}

// Every entry readable by its place, folder by folder, within bounds that keep a run quick.
using Snapshot = std::map<std::u16string, std::vector<Entry>>;

void Take(Reestr& db, const std::u16string& folder, int depth, Snapshot& out) {
  constexpr int kPerFolder = 16;
  constexpr std::size_t kFolderLimit = 24;
  constexpr int kDepth = 4;
  if (out.size() >= kFolderLimit || out.count(folder)) return;
  auto& entries = out[folder];
  for (int i = 1; i <= kPerFolder; ++i) {
    auto e = ReadEntry(db, folder, nullptr, i);
    if (!e) break;
    entries.push_back(std::move(*e));
  }
  if (depth == kDepth) return;
  const std::vector<Entry> here = entries;
  for (std::size_t i = 0; i < here.size(); ++i) {
    const auto& name = here[i].name;
    // Paths find the first entry of a name; one holding "/" is no path at all.
    const bool first = std::none_of(here.begin(), here.begin() + static_cast<std::ptrdiff_t>(i),
                                    [&](const Entry& e) { return e.name == name; });
    if (first && name.find(u'/') == std::u16string::npos) {
      Take(db, folder + name + u"/", depth + 1, out);
    }
  }
}

[[noreturn]] void Damage(const std::u16string& folder, std::size_t index, const char* what) {
  std::fprintf(stderr, "a write damaged %s, entry %zu of %s\n", what, index + 1,
               win32::Utf8FromUtf16(folder).c_str());
  std::abort();
}

// A write of (folder, name): every entry of the snapshot reads the same afterwards, unless it
// is the entry written (an entry that read like it before and reads like it now is the same
// record, reached on another path).
void WriteAndCheck(Reestr& db, const Snapshot& before, const std::u16string& folder,
                   const char16_t* name, const std::function<void()>& write) {
  const std::u16string target(
      name, std::min<std::size_t>(std::u16string_view(name).size(), Reestr::kMaxNameLength));
  const auto targetBefore = ReadEntry(db, folder, target.c_str(), 0);
  Try(write);
  const auto targetAfter = ReadEntry(db, folder, target.c_str(), 0);
  for (const auto& [path, entries] : before) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto now = ReadEntry(db, path, nullptr, static_cast<std::int32_t>(i) + 1);
      if (!now) Damage(path, i, "the reading");
      if (*now == entries[i]) continue;
      if (targetBefore && entries[i] == *targetBefore && targetAfter && *now == *targetAfter) {
        continue;
      }
      Damage(path, i, "the value");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 3) return 0;
  const unsigned writes = input[0] & 0x7F;
  const bool withJournal = input[0] & 0x80;
  std::size_t at = 3;
  std::size_t journalSize = 0;
  if (withJournal) {
    if (size < 5) return 0;
    journalSize = input[3] | (input[4] << 8);
    at = 5;
  }
  const std::size_t indexSize = std::min<std::size_t>(input[1] | (input[2] << 8), size - at);
  journalSize = std::min(journalSize, size - at - indexSize);
  Files& files = Scratch();
  Put(files.indexPath, input + at, indexSize);
  at += indexSize;
  if (withJournal) {
    const auto journal = Sealed(input + at, journalSize);
    Put(files.journalPath, journal.data(), journal.size());
    at += journalSize;
  } else {
    std::error_code ignored;
    std::filesystem::remove(files.journalPath, ignored);
  }
  Put(files.dataPath, input + at, size - at);
  try {
    Reestr db(files.data.c_str(), files.index.c_str(), 1);
    ReadEverything(db);
    const std::uint8_t one = 1;
    const std::int32_t four = 600;
    static const std::uint8_t wide[600] = {};
    const struct {
      const char16_t* folder;
      const char16_t* name;
      std::function<void()> write;
    } steps[] = {
        {kSettings, u"frmMain",
         [&] { db.WriteValue(kSettings, u"frmMain", &one, 1, Reestr::Folder, 0); }},
        {kMain, u"Height", [&] { db.WriteValue(kMain, u"Height", &four, 4, Reestr::Binary, 0); }},
        {kMain, u"Width", [&] { db.WriteValue(kMain, u"Width", &four, 4, Reestr::Binary, 0); }},
        {u"./", u"orvKestrow",
         [&] { db.WriteValue(u"./", u"orvKestrow", nullptr, 0, Reestr::Folder, 0); }},
        {u"./", u"Other", [&] { db.WriteValue(u"./", u"Other", &one, 1, Reestr::Folder, 0); }},
        {kSettings, u"Wide",
         [&] { db.WriteValue(kSettings, u"Wide", wide, 600, Reestr::Binary, 0); }},
        {u"./orvKestrow/", u"Settings",
         [&] { db.WriteValue(u"./orvKestrow/", u"Settings", nullptr, 0, 0, 0); }},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      if (!(writes & (1u << i))) continue;
      Snapshot before;
      Take(db, u"./", 0, before);
      WriteAndCheck(db, before, steps[i].folder, steps[i].name, steps[i].write);
    }
    if (writes) ReadEverything(db);
    std::ostringstream sink;
    PrintReestr(db, sink);
  } catch (Reestr::ErrorCode) {
  }
  return 0;
}
