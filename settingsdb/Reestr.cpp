#include "settingsdb/Reestr.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/win32/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/lasterror.h"
#include "platform/win32/strings.h"
#include "platform/win32/winerror.h"

namespace {

constexpr std::int32_t kNone = -1;
// "./" whose header cannot be read: no record lies here, so the caller's next read fails.
constexpr std::int32_t kUnreadable = -2;
// The whole of Lock() waits at most this long, about what 20 attempts 100 ms apart took.
constexpr std::chrono::milliseconds kLockWait{2000};
// Queued waiters hold this byte of the data file while they wait for byte 0.
constexpr DWORD kTurnByte = 1;
constexpr std::uint8_t kSignature[8] = {0x52, 0x00, 0x67, 0x00, 0x42, 0x00, 0x00, 0x00};

std::string g_stopAt;

void Checkpoint(const char* step) {
  if (!g_stopAt.empty() && g_stopAt == step) std::_Exit(settingsdb::testing::kStopped);
}

void Put16(std::uint8_t* p, std::int16_t value) {
  auto v = static_cast<std::uint16_t>(value);
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::int16_t Get16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

std::int32_t Get32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return static_cast<std::int32_t>(v);
}

void EncodeRecord(const Reestr::Record& r, std::uint8_t* out) {
  Put16(out + 0, r.type);
  Put16(out + 2, r.attribute);
  for (int i = 0; i < Reestr::kNameUnits; ++i) {
    Put16(out + 4 + 2 * i, static_cast<std::int16_t>(r.name[i]));
  }
  Put32(out + 260, r.prev);
  Put32(out + 264, r.next);
  Put32(out + 268, r.child);
  Put32(out + 272, r.reserved);
  Put16(out + 276, r.length);
}

void DecodeRecord(const std::uint8_t* in, Reestr::Record& r) {
  r.type = Get16(in + 0);
  r.attribute = Get16(in + 2);
  for (int i = 0; i < Reestr::kNameUnits; ++i) {
    r.name[i] = static_cast<char16_t>(static_cast<std::uint16_t>(Get16(in + 4 + 2 * i)));
  }
  r.prev = Get32(in + 260);
  r.next = Get32(in + 264);
  r.child = Get32(in + 268);
  r.reserved = Get32(in + 272);
  r.length = Get16(in + 276);
}

std::u16string_view NameOf(const Reestr::Record& r) {
  const auto* end = std::find(r.name.begin(), r.name.end(), u'\0');
  return {r.name.data(), static_cast<std::size_t>(end - r.name.begin())};
}

bool HasTerminator(const Reestr::Record& r) {
  return std::find(r.name.begin(), r.name.end(), u'\0') != r.name.end();
}

bool IsRoot(LPCWSTR path) {
  return path && path[0] == u'.' && path[1] == u'/' && path[2] == 0;
}

bool OnSlot(Reestr::File file, std::int64_t offset) {
  if (file == Reestr::File::Data) return offset >= 0 && offset % Reestr::kSlotSize == 0;
  return offset >= Reestr::kHeaderSize && (offset - Reestr::kHeaderSize) % Reestr::kRecordSize == 0;
}

std::int64_t SlotSize(Reestr::File file) {
  return file == Reestr::File::Data ? Reestr::kSlotSize : Reestr::kRecordSize;
}

// The first slot boundary at or after the end of a file: a torn slot left by a failed write is
// never overwritten nor addressed off its boundary.
std::int64_t AlignUp(Reestr::File file, std::int64_t end) {
  const std::int64_t base = file == Reestr::File::Data ? 0 : Reestr::kHeaderSize;
  if (end <= base) return base;
  const std::int64_t size = SlotSize(file);
  return base + (end - base + size - 1) / size * size;
}

// ---- the journal ----
//
// "RgBjrnl1", the number of regions (32-bit), the lengths of the data and the index file before
// the write (64-bit each), then per region its file (1 byte: 0 data, 1 index), offset (64-bit),
// length (32-bit) and original bytes; last a 64-bit FNV-1a checksum of everything before it.

constexpr std::uint8_t kJournalMagic[8] = {'R', 'g', 'B', 'j', 'r', 'n', 'l', '1'};
constexpr std::size_t kJournalHead = 8 + 4 + 8 + 8;
constexpr std::size_t kRegionHead = 1 + 8 + 4;
// A write journals a slot or two, or, when it stores the first folder of an empty database, what
// both files held; a bigger file is not a journal of ours.
constexpr std::int64_t kJournalLimit = std::int64_t{1} << 26;

struct Region {
  Reestr::File file;
  std::int64_t offset;
  std::vector<std::uint8_t> bytes;
};

struct Journal {
  std::int64_t sizes[2] = {};  // data, index
  std::vector<Region> regions;
};

int Slot(Reestr::File file) {
  return file == Reestr::File::Data ? 0 : 1;
}

std::uint64_t Fnv1a(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t Get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

std::vector<std::uint8_t> EncodeJournal(const Journal& journal) {
  std::vector<std::uint8_t> out(kJournalHead);
  std::memcpy(out.data(), kJournalMagic, sizeof kJournalMagic);
  Put32(out.data() + 8, static_cast<std::int32_t>(journal.regions.size()));
  Put64(out.data() + 12, static_cast<std::uint64_t>(journal.sizes[0]));
  Put64(out.data() + 20, static_cast<std::uint64_t>(journal.sizes[1]));
  for (const Region& r : journal.regions) {
    std::uint8_t head[kRegionHead];
    head[0] = static_cast<std::uint8_t>(Slot(r.file));
    Put64(head + 1, static_cast<std::uint64_t>(r.offset));
    Put32(head + 9, static_cast<std::int32_t>(r.bytes.size()));
    out.insert(out.end(), head, head + kRegionHead);
    out.insert(out.end(), r.bytes.begin(), r.bytes.end());
  }
  std::uint8_t sum[8];
  Put64(sum, Fnv1a(out.data(), out.size()));
  out.insert(out.end(), sum, sum + 8);
  return out;
}

// Only a whole journal decodes: the checksum matches, every region lies inside its file as it
// was, and the whole file is used.
bool DecodeJournal(const std::vector<std::uint8_t>& in, Journal& journal) {
  if (in.size() < kJournalHead + 8) return false;
  const std::size_t body = in.size() - 8;
  if (std::memcmp(in.data(), kJournalMagic, sizeof kJournalMagic) != 0) return false;
  if (Get64(in.data() + body) != Fnv1a(in.data(), body)) return false;
  const std::int32_t count = Get32(in.data() + 8);
  journal.sizes[0] = static_cast<std::int64_t>(Get64(in.data() + 12));
  journal.sizes[1] = static_cast<std::int64_t>(Get64(in.data() + 20));
  for (std::int64_t size : journal.sizes) {
    if (size < 0 || size > std::numeric_limits<std::int32_t>::max()) return false;
  }
  journal.regions.clear();
  std::size_t at = kJournalHead;
  for (std::int32_t i = 0; i < count; ++i) {
    if (body - at < kRegionHead) return false;
    const std::uint8_t file = in[at];
    const auto offset = static_cast<std::int64_t>(Get64(in.data() + at + 1));
    const std::int32_t length = Get32(in.data() + at + 9);
    at += kRegionHead;
    if (file > 1 || offset < 0 || length <= 0 || static_cast<std::size_t>(length) > body - at) {
      return false;
    }
    if (offset > journal.sizes[file] - length) return false;
    Region region{file == 0 ? Reestr::File::Data : Reestr::File::Index, offset, {}};
    region.bytes.assign(in.begin() + static_cast<std::ptrdiff_t>(at),
                        in.begin() + static_cast<std::ptrdiff_t>(at) + length);
    journal.regions.push_back(std::move(region));
    at += static_cast<std::size_t>(length);
  }
  return count >= 0 && at == body;
}

std::filesystem::path FsPath(const std::u16string& path) {
  return std::filesystem::path(win32::Utf8FromUtf16(path));
}

Reestr::Record NewRecord(LPCWSTR name, std::int16_t type, std::int16_t attribute,
                         std::int16_t length) {
  Reestr::Record r;
  r.type = type;
  r.attribute = attribute;
  for (int i = 0; i < Reestr::kMaxNameLength && name[i] != 0; ++i) r.name[i] = name[i];
  r.length = length;
  return r;
}

}  // namespace

// ---- handles and raw file access ----

Reestr::Handle::~Handle() {
  if (valid()) CloseHandle(handle_);
}

void Reestr::Handle::reset(HANDLE handle) {
  if (valid()) CloseHandle(handle_);
  handle_ = handle;
}

bool Reestr::Handle::valid() const {
  return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
}

class Reestr::LockGuard {
 public:
  explicit LockGuard(Reestr& db) : db_(db) { db_.Lock(); }
  ~LockGuard() { db_.Unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Reestr& db_;
};

HANDLE Reestr::Of(File file) const {
  return file == File::Data ? FDataFile.get() : FIndexFile.get();
}

bool Reestr::Seek(HANDLE file, std::int64_t offset) {
  if (offset < 0) return false;
  LONG high = static_cast<LONG>(offset >> 32);
  DWORD low = SetFilePointer(file, static_cast<LONG>(static_cast<std::uint32_t>(offset)), &high,
                             FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

bool Reestr::ReadAt(HANDLE file, std::int64_t offset, void* buffer, DWORD size) {
  DWORD done = 0;
  return Seek(file, offset) && ReadFile(file, buffer, size, &done, nullptr) && done == size;
}

bool Reestr::WriteAt(HANDLE file, std::int64_t offset, const void* buffer, DWORD size) {
  DWORD done = 0;
  return Seek(file, offset) && WriteFile(file, buffer, size, &done, nullptr) && done == size;
}

bool Reestr::FileEnd(HANDLE file, std::int64_t& end) {
  LONG high = 0;
  DWORD low = SetFilePointer(file, 0, &high, FILE_END);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  end =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low);
  return true;
}

bool Reestr::Truncate(HANDLE file, std::int64_t size) {
  return Seek(file, size) && SetEndOfFile(file);
}

bool Reestr::LoadHeader(Header& header) {
  std::uint8_t bytes[kHeaderSize];
  if (!ReadAt(FIndexFile.get(), 0, bytes, kHeaderSize)) return false;
  header.count = Get32(bytes + 8);
  header.dataFreeList = Get32(bytes + 12);
  header.indexFreeList = Get32(bytes + 16);
  // A negative count is no count at all: take the header as unreadable.
  return header.count >= 0;
}

bool Reestr::StoreHeader(const Header& header) {
  std::uint8_t bytes[kHeaderSize];
  std::memcpy(bytes, kSignature, sizeof kSignature);
  Put32(bytes + 8, header.count);
  Put32(bytes + 12, header.dataFreeList);
  Put32(bytes + 16, header.indexFreeList);
  return WriteAt(FIndexFile.get(), 0, bytes, kHeaderSize);
}

// A record that is not on a slot boundary, not wholly inside the file, without its name's
// terminator or with a length outside 0..512 cannot be read.
bool Reestr::LoadRecord(File file, std::int32_t offset, Record& record) {
  if (!OnSlot(file, offset)) return false;
  std::uint8_t bytes[kRecordSize];
  if (!ReadAt(Of(file), offset, bytes, kRecordSize)) return false;
  DecodeRecord(bytes, record);
  return HasTerminator(record) && record.length >= 0 && record.length <= kDataSize;
}

// ---- changes, the journal and its playback ----

void Reestr::StageHeader(const Header& header, ErrorCode code, const char* step) {
  std::vector<std::uint8_t> bytes(kHeaderSize);
  std::memcpy(bytes.data(), kSignature, sizeof kSignature);
  Put32(bytes.data() + 8, header.count);
  Put32(bytes.data() + 12, header.dataFreeList);
  Put32(bytes.data() + 16, header.indexFreeList);
  FChanges.push_back({File::Index, 0, std::move(bytes), false, code, step});
}

void Reestr::StageRecord(File file, std::int32_t offset, const Record& record, ErrorCode code,
                         const char* step) {
  if (!OnSlot(file, offset)) throw code;
  std::vector<std::uint8_t> bytes(kRecordSize);
  EncodeRecord(record, bytes.data());
  FChanges.push_back({file, offset, std::move(bytes), false, code, step});
}

// The record and its data area in one write: the value's first `length` bytes, then zeros.
void Reestr::StageSlot(std::int32_t offset, const Record& record, const void* data, ErrorCode code,
                       const char* step) {
  if (!OnSlot(File::Data, offset)) throw code;
  std::vector<std::uint8_t> bytes(kSlotSize);
  EncodeRecord(record, bytes.data());
  if (data && record.length > 0) std::memcpy(bytes.data() + kRecordSize, data, record.length);
  FChanges.push_back({File::Data, offset, std::move(bytes), false, code, step});
}

void Reestr::StageCut(File file, std::int64_t size, ErrorCode code, const char* step) {
  FChanges.push_back({file, size, {}, true, code, step});
}

// Makes the staged changes: first the journal of what they overwrite or cut away, on disk,
// then the changes, on disk, then the journal goes. A change that fails is undone with the
// rest, and its code thrown; a failure before the journal is whole changes nothing.
void Reestr::Commit() {
  if (FChanges.empty()) return;
  const std::vector<Change> changes = std::move(FChanges);
  FChanges.clear();
  const ErrorCode first = changes.front().code;
  Journal journal;
  if (!FileEnd(FDataFile.get(), journal.sizes[0]) || !FileEnd(FIndexFile.get(), journal.sizes[1])) {
    throw first;
  }
  bool touched[2] = {false, false};
  for (const Change& c : changes) {
    touched[Slot(c.file)] = true;
    const std::int64_t size = journal.sizes[Slot(c.file)];
    const std::int64_t end =
        std::min(size, c.cut ? size : c.offset + static_cast<std::int64_t>(c.bytes.size()));
    if (c.offset >= end) continue;
    Region region{c.file, c.offset,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(end - c.offset))};
    if (!ReadAt(Of(c.file), region.offset, region.bytes.data(),
                static_cast<DWORD>(region.bytes.size()))) {
      throw first;
    }
    journal.regions.push_back(std::move(region));
  }
  const std::vector<std::uint8_t> bytes = EncodeJournal(journal);
  {
    Handle file;
    file.reset(CreateFileW(FJournal.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw first;
    if (g_stopAt == "journal-half") {
      WriteAt(file.get(), 0, bytes.data(), static_cast<DWORD>(bytes.size() / 2));
      std::_Exit(settingsdb::testing::kStopped);
    }
    if (!WriteAt(file.get(), 0, bytes.data(), static_cast<DWORD>(bytes.size())) ||
        !FlushFileBuffers(file.get())) {
      file.reset(nullptr);
      std::error_code ignored;
      std::filesystem::remove(FsPath(FJournal), ignored);
      throw first;
    }
  }
  Checkpoint("journal");
  auto undo = [&](ErrorCode code) {
    std::error_code ignored;
    if (Apply(bytes)) std::filesystem::remove(FsPath(FJournal), ignored);
    throw code;
  };
  for (const Change& c : changes) {
    if (g_stopAt == "torn" && !c.cut) {
      WriteAt(Of(c.file), c.offset, c.bytes.data(), static_cast<DWORD>(c.bytes.size() / 2));
      std::_Exit(settingsdb::testing::kStopped);
    }
    const bool done =
        c.cut ? Truncate(Of(c.file), c.offset)
              : WriteAt(Of(c.file), c.offset, c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
    if (!done) undo(c.code);
    Checkpoint(c.step);
  }
  if ((touched[0] && !FlushFileBuffers(FDataFile.get())) ||
      (touched[1] && !FlushFileBuffers(FIndexFile.get()))) {
    undo(first);
  }
  Checkpoint("applied");
  std::error_code error;
  std::filesystem::remove(FsPath(FJournal), error);
  if (error) undo(first);
}

// Puts back the lengths and bytes a journal holds, and flushes both files.
bool Reestr::Apply(const std::vector<std::uint8_t>& bytes) {
  Journal journal;
  if (!DecodeJournal(bytes, journal)) return false;
  for (File file : {File::Data, File::Index}) {
    if (!Truncate(Of(file), journal.sizes[Slot(file)])) return false;
  }
  for (const Region& r : journal.regions) {
    if (!WriteAt(Of(r.file), r.offset, r.bytes.data(), static_cast<DWORD>(r.bytes.size()))) {
      return false;
    }
  }
  return FlushFileBuffers(FDataFile.get()) && FlushFileBuffers(FIndexFile.get());
}

// A journal left by a writer that died: played back when whole, else dropped, as the writer
// changed nothing before its journal was whole on disk. One the files do not fit (cut shorter
// than it could have left them) belongs to other files and is dropped too. Failing to read,
// play back or remove it is ecReadFailed: the database is not used while it is there.
void Reestr::Recover() {
  const std::filesystem::path path = FsPath(FJournal);
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    if (error) throw ecReadFailed;
    return;
  }
  std::vector<std::uint8_t> bytes;
  {
    Handle file;
    file.reset(CreateFileW(FJournal.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      if (GetLastError() == ERROR_FILE_NOT_FOUND) return;
      throw ecReadFailed;
    }
    std::int64_t size = 0;
    if (!FileEnd(file.get(), size)) throw ecReadFailed;
    if (size <= kJournalLimit) {
      bytes.resize(static_cast<std::size_t>(size));
      if (!bytes.empty() &&
          !ReadAt(file.get(), 0, bytes.data(), static_cast<DWORD>(bytes.size()))) {
        throw ecReadFailed;
      }
    }
  }
  // A write only cuts away bytes it journals, so each file is at least as long as it was, or
  // the journal holds its end.
  auto fits = [&](const Journal& journal) {
    for (File file : {File::Data, File::Index}) {
      std::int64_t size = 0;
      if (!FileEnd(Of(file), size)) return false;
      for (const Region& r : journal.regions) {
        if (r.file == file) size = std::max(size, r.offset + std::ssize(r.bytes));
      }
      if (journal.sizes[Slot(file)] > size) return false;
    }
    return true;
  };
  Journal journal;
  if (DecodeJournal(bytes, journal) && fits(journal) && !Apply(bytes)) throw ecReadFailed;
  std::filesystem::remove(path, error);
  if (error) throw ecReadFailed;
}

// No chain can hold more distinct records than the file has slots; a longer walk is a loop.
std::int64_t Reestr::ChainLimit(File file) {
  std::int64_t end = 0;
  if (!FileEnd(Of(file), end)) return 0;
  const std::int64_t base = file == File::Data ? 0 : kHeaderSize;
  return end <= base ? 1 : (end - base) / SlotSize(file) + 1;
}

// Reads the records from `first` along `next` and hands each to visit(offset, record), which
// returns false to stop. False when a record cannot be read or the chain loops.
template <class Visit>
bool Reestr::WalkChain(File file, std::int32_t first, Visit&& visit) {
  const std::int64_t limit = ChainLimit(file);
  std::int32_t offset = first;
  for (std::int64_t step = 0; step < limit; ++step) {
    Record record;
    if (!LoadRecord(file, offset, record)) return false;
    if (!visit(offset, record)) return true;
    if (record.next == kNone) return true;
    offset = record.next;
  }
  return false;
}

Reestr::Match Reestr::FindSibling(File file, std::int32_t first, const char16_t* name) {
  Match match;
  const std::u16string_view wanted(name);
  bool ok = WalkChain(file, first, [&](std::int32_t offset, const Record& record) {
    if (NameOf(record) != wanted) return true;
    match = {Search::Found, offset};
    return false;
  });
  if (!ok) match.status = Search::Failed;
  return match;
}

Reestr::Match Reestr::FindTopLevel(const char16_t* name) {
  Header header;
  if (!LoadHeader(header) || header.count == 0) return {};
  return FindSibling(File::Index, kHeaderSize, name);
}

// ---- construction ----

Reestr::Reestr(LPCWSTR dataPath, LPCWSTR indexPath, std::int32_t openExistingOnly)
    : FOpenExistingOnly(openExistingOnly) {
  if (!dataPath || !indexPath) throw ecOpenFailed;
  FJournal = std::u16string(dataPath) + u"-journal";
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
  constexpr DWORD kShared = FILE_SHARE_READ | FILE_SHARE_WRITE;
  FDataFile.reset(CreateFileW(dataPath, kAccess, kShared, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (FDataFile.valid()) {
    FIndexFile.reset(CreateFileW(indexPath, kAccess, kShared, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!FIndexFile.valid()) throw ecOpenFailed;
    std::uint8_t header[kHeaderSize];
    if (!ReadAt(FIndexFile.get(), 0, header, kHeaderSize)) throw ecOpenFailed;
    if (std::memcmp(header, kSignature, sizeof kSignature) != 0) throw ecOpenFailed;
    return;
  }
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) throw ecOpenFailed;
  if (FOpenExistingOnly) throw ecNoDatabase;

  // The data file's existence is what marks a database, so it is made last: a creation cut
  // short is simply done again by the next opener. Creators hold the index file unshared, so
  // while this one does, no other can make the data file; one that appeared since the test
  // above belongs to a database another process has finished, which is left alone.
  FIndexFile.reset(
      CreateFileW(indexPath, kAccess, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!FIndexFile.valid()) throw ecOpenFailed;
  Handle probe;
  probe.reset(CreateFileW(dataPath, 0, kShared, nullptr, OPEN_EXISTING, 0, nullptr));
  if (probe.valid()) throw ecOpenFailed;
  const DWORD probeError = GetLastError();
  if (probeError != ERROR_FILE_NOT_FOUND && probeError != ERROR_PATH_NOT_FOUND) {
    throw ecOpenFailed;
  }
  // A journal of a database that is gone would spoil the new one.
  std::error_code stale;
  std::filesystem::remove(FsPath(FJournal), stale);
  if (stale) throw ecOpenFailed;
  if (!StoreHeader(Header{})) throw ecHeaderWriteFailed;
  FDataFile.reset(
      CreateFileW(dataPath, kAccess, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!FDataFile.valid()) throw ecOpenFailed;
}

Reestr::~Reestr() {
  Unlock();
  if (FDataFile.valid()) FlushFileBuffers(FDataFile.get());
  if (FIndexFile.valid()) FlushFileBuffers(FIndexFile.get());
}

// ---- locking ----

void Reestr::Lock() {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + kLockWait;
  auto wait = [&](HANDLE file, DWORD byte) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return win32::LockFileWait(file, byte, 0, 1, 0,
                               static_cast<DWORD>(std::max<std::int64_t>(left.count(), 0)));
  };
  // Holding the turn, this waiter alone asks for byte 0; a holder that wants the lock again
  // queues behind those already waiting instead of taking it back before they wake.
  if (!wait(FDataFile.get(), kTurnByte)) throw ecLockTimeout;
  const bool data = wait(FDataFile.get(), 0);
  UnlockFile(FDataFile.get(), kTurnByte, 0, 1, 0);
  if (!data) throw ecLockTimeout;
  if (!wait(FIndexFile.get(), 0)) {
    UnlockFile(FDataFile.get(), 0, 0, 1, 0);
    throw ecLockTimeout;
  }
  try {
    Recover();
  } catch (ErrorCode) {
    Unlock();
    throw;
  }
}

void Reestr::Unlock() {
  if (FDataFile.valid()) UnlockFile(FDataFile.get(), 0, 0, 1, 0);
  if (FIndexFile.valid()) UnlockFile(FIndexFile.get(), 0, 0, 1, 0);
}

// ---- paths ----

// Copies the component at FPos into FComponent and moves past its "/".
Reestr::Component Reestr::NextComponent(LPCWSTR path) {
  if (path[FPos] == 0) return Component::End;
  int n = 0;
  while (path[FPos] != u'/') {
    if (path[FPos] == 0 || n == kMaxNameLength) return Component::Bad;
    FComponent[n++] = path[FPos++];
  }
  FComponent[n] = 0;
  ++FPos;
  return Component::Taken;
}

// The root marker and then components, each ended by "/" and at most 127 characters long.
bool Reestr::ValidPath(LPCWSTR path) {
  if (!path) return false;
  FPos = 0;
  if (NextComponent(path) != Component::Taken || FComponent[0] != u'.') return false;
  Component c;
  while ((c = NextComponent(path)) == Component::Taken) {
  }
  return c == Component::End;
}

std::int32_t Reestr::ResolvePath(LPCWSTR folderPath) {
  if (!ValidPath(folderPath)) throw ecNotFound;
  if (IsRoot(folderPath)) {
    Header header;
    if (!LoadHeader(header)) return kUnreadable;
    return header.count == 0 ? kNone : kHeaderSize;
  }
  FPos = 0;
  NextComponent(folderPath);  // the root marker
  if (NextComponent(folderPath) != Component::Taken) throw ecNotFound;
  Match match = FindTopLevel(FComponent);
  File file = File::Index;
  while (true) {
    if (match.status == Search::NotFound) throw ecNotFound;
    if (match.status == Search::Failed) throw ecReadFailed;
    Record record;
    if (!LoadRecord(file, match.offset, record)) throw ecReadFailed;
    if (NextComponent(folderPath) != Component::Taken) return record.child;
    file = File::Data;
    match = FindSibling(File::Data, record.child, FComponent);
  }
}

// ---- reading and counting ----

void Reestr::ReadValue(LPCWSTR folderPath, LPWSTR name, void* data, DWORD dataSize,
                       std::int32_t* length, std::int32_t* type, std::int32_t index) {
  Read(folderPath, name, name, data, dataSize, length, type, index);
}

void Reestr::ReadValue(LPCWSTR folderPath, LPCWSTR name, void* data, DWORD dataSize,
                       std::int32_t* length, std::int32_t* type, std::int32_t index) {
  Read(folderPath, name, nullptr, data, dataSize, length, type, index);
}

void Reestr::Read(LPCWSTR folderPath, LPCWSTR lookupName, LPWSTR nameOut, void* data,
                  DWORD dataSize, std::int32_t* length, std::int32_t* type, std::int32_t index) {
  LockGuard guard(*this);
  if (index < 0 || (index == 0 && !lookupName)) throw ecNotFound;
  const std::int32_t first = ResolvePath(folderPath);
  const File file = IsRoot(folderPath) ? File::Index : File::Data;
  const std::u16string_view wanted = index == 0 ? std::u16string_view(lookupName) : u"";
  std::int32_t seen = 0;
  std::int32_t foundAt = kNone;
  Record found;
  bool ok = WalkChain(file, first, [&](std::int32_t offset, const Record& record) {
    ++seen;
    if (index == 0 ? NameOf(record) != wanted : seen != index) return true;
    foundAt = offset;
    found = record;
    return false;
  });
  if (!ok) throw ecReadFailed;
  if (foundAt == kNone) throw ecNotFound;
  if (file == File::Data && found.length > 0) {
    if (!data || static_cast<DWORD>(found.length) > dataSize) throw ecReadFailed;
    if (!ReadAt(FDataFile.get(), std::int64_t{foundAt} + kRecordSize, data,
                static_cast<DWORD>(found.length))) {
      throw ecReadFailed;
    }
  }
  if (index > 0 && nameOut) {
    const auto stored = NameOf(found);
    std::copy(stored.begin(), stored.end(), nameOut);
    nameOut[stored.size()] = 0;
  }
  if (length) *length = found.length;
  if (type) *type = found.type;
}

std::int32_t Reestr::CountEntries(LPCWSTR folderPath) {
  LockGuard guard(*this);
  return Count(folderPath);
}

std::int32_t Reestr::Count(LPCWSTR folderPath) {
  const std::int32_t first = ResolvePath(folderPath);
  if (first == kNone) return 0;
  std::int32_t count = 0;
  const File file = IsRoot(folderPath) ? File::Index : File::Data;
  if (!WalkChain(file, first, [&](std::int32_t, const Record&) {
        ++count;
        return true;
      })) {
    throw ecScanFailed;
  }
  return count;
}

// ---- writing ----

void Reestr::WriteValue(LPCWSTR folderPath, LPCWSTR name, const void* data, std::int16_t length,
                        std::int16_t type, std::int16_t attribute) {
  LockGuard guard(*this);
  if (!folderPath || !name) throw ecNotFound;
  const std::int16_t stored =
      data ? static_cast<std::int16_t>(std::clamp<int>(length, 0, kDataSize)) : 0;
  Record record = NewRecord(name, type, attribute, stored);
  FChanges.clear();
  if (IsRoot(folderPath)) {
    WriteTopLevel(record);
  } else if (Count(folderPath) > 0) {
    WriteIntoFolder(folderPath, record, data);
  } else {
    WriteIntoEmptyFolder(folderPath, record, data);
  }
  Commit();
}

void Reestr::WriteTopLevel(Record& record) {
  record.length = 0;
  Match match = FindTopLevel(record.name.data());
  if (match.status == Search::Failed) throw ecReadFailed;
  if (match.status == Search::NotFound) {
    AppendTopLevel(record);
    return;
  }
  Record existing;
  if (!LoadRecord(File::Index, match.offset, existing)) throw ecReadFailed;
  record.type = existing.type;
  record.prev = existing.prev;
  record.next = existing.next;
  record.child = existing.child;
  StageRecord(File::Index, match.offset, record, ecWriteFailed, "update");
}

void Reestr::WriteIntoFolder(LPCWSTR folderPath, Record& record, const void* data) {
  const std::int32_t first = ResolvePath(folderPath);
  Match match = FindSibling(File::Data, first, record.name.data());
  if (match.status == Search::Failed) throw ecReadFailed;
  if (match.status == Search::Found) {
    Record existing;
    if (!LoadRecord(File::Data, match.offset, existing)) throw ecReadFailed;
    record.type = existing.type;
    record.prev = existing.prev;
    record.next = existing.next;
    record.child = existing.child;
    StageSlot(match.offset, record, data, ecWriteFailed, "update");
    return;
  }
  std::int32_t lastAt = kNone;
  Record last;
  if (!WalkChain(File::Data, first, [&](std::int32_t offset, const Record& r) {
        lastAt = offset;
        last = r;
        return true;
      })) {
    throw ecScanFailed;
  }
  record.prev = lastAt;
  const std::int32_t slot = AllocateSlot(record, data);
  last.next = slot;
  StageRecord(File::Data, lastAt, last, ecScanFailed, "link");
}

void Reestr::WriteIntoEmptyFolder(LPCWSTR folderPath, Record& record, const void* data) {
  // Split into the parent path and the folder's own name.
  const std::u16string path(folderPath);
  const auto nameEnd = path.size() - 1;
  const auto nameStart = path.rfind(u'/', nameEnd - 1) + 1;
  const std::u16string parent = path.substr(0, nameStart);
  const std::u16string name = path.substr(nameStart, nameEnd - nameStart);
  const bool parentIsRoot = parent.find(u'/') == parent.size() - 1;

  File file = File::Index;
  Match match;
  if (parentIsRoot) {
    match = FindTopLevel(name.c_str());
  } else {
    file = File::Data;
    match = FindSibling(File::Data, ResolvePath(parent.c_str()), name.c_str());
  }
  if (match.status == Search::NotFound) throw ecNotFound;
  Record folder;
  if (match.status == Search::Failed || !LoadRecord(file, match.offset, folder)) {
    throw ecReadFailed;
  }
  const std::int32_t slot = AllocateSlot(record, data);
  folder.child = slot;
  StageRecord(file, match.offset, folder, ecWriteFailed, "link");
}

// Whether no record reachable from the root lies at the slot or on the free-slot list that
// starts at `list`. A link to the slot counts as a use even when no record can be read there.
bool Reestr::UnusedSlot(File file, std::int64_t slot, std::int64_t list) {
  Header header;
  if (!LoadHeader(header)) return false;
  if (header.count == 0) return true;
  struct Place {
    File file;
    std::int32_t offset;
  };
  std::vector<Place> pending = {{File::Index, kHeaderSize}};
  std::vector<bool> seen[2];
  for (File f : {File::Data, File::Index}) {
    const std::int64_t limit = ChainLimit(f);
    seen[Slot(f)].resize(static_cast<std::size_t>(limit));
  }
  while (!pending.empty()) {
    const Place place = pending.back();
    pending.pop_back();
    if (place.file == file && place.offset == slot) return false;
    Record record;
    if (!LoadRecord(place.file, place.offset, record)) continue;
    const std::int64_t base = place.file == File::Data ? 0 : kHeaderSize;
    const auto index = static_cast<std::size_t>((place.offset - base) / SlotSize(place.file));
    auto& visited = seen[Slot(place.file)];
    if (index >= visited.size() || visited[index]) continue;
    visited[index] = true;
    if (place.file == file && place.offset + SlotSize(file) > list) return false;
    if (record.next != kNone) pending.push_back({place.file, record.next});
    if (record.child != kNone) pending.push_back({File::Data, record.child});
  }
  return true;
}

// Takes the last offset of the file's free-slot list, if the header names one. A list that
// runs past the end of the file, is not whole 32-bit offsets, names an offset off a slot
// boundary or inside the list itself, or a slot still in use, or that lies over a record in
// use, cannot serve. A list already used up (its header field left set by an interrupted
// writer) is cleared.
bool Reestr::TakeFreeSlot(File file, Header& header, std::int64_t& slot) {
  std::int32_t& field = file == File::Data ? header.dataFreeList : header.indexFreeList;
  std::int64_t end = 0;
  if (!FileEnd(Of(file), end)) return false;
  if (field == 0) {
    slot = AlignUp(file, end);
    return true;
  }
  const std::int64_t list = field;
  const std::int64_t base = file == File::Data ? 0 : kHeaderSize;
  if (list < base || list > end || (end - list) % 4 != 0) return false;
  const std::int64_t entries = (end - list) / 4;
  if (entries == 0) {
    field = 0;
    slot = AlignUp(file, end);
    StageHeader(header, ecStoreFailed, "header");
    return true;
  }
  std::uint8_t bytes[4];
  if (!ReadAt(Of(file), end - 4, bytes, 4)) return false;
  slot = Get32(bytes);
  if (!OnSlot(file, slot) || slot + SlotSize(file) > list) return false;
  if (!UnusedSlot(file, slot, list)) return false;
  StageCut(file, end - 4, ecStoreFailed, "free-list");
  if (entries == 1) {
    field = 0;
    StageHeader(header, ecStoreFailed, "header");
  }
  return true;
}

std::int32_t Reestr::AllocateSlot(const Record& record, const void* data) {
  Header header;
  std::int64_t slot = 0;
  if (!LoadHeader(header) || !TakeFreeSlot(File::Data, header, slot)) throw ecStoreFailed;
  if (slot > std::numeric_limits<std::int32_t>::max() - kSlotSize) throw ecStoreFailed;
  const auto offset = static_cast<std::int32_t>(slot);
  StageSlot(offset, record, data, ecStoreFailed, "record");
  return offset;
}

void Reestr::AppendTopLevel(Record& record) {
  Header header;
  if (!LoadHeader(header) || header.count == std::numeric_limits<std::int32_t>::max()) {
    throw ecStoreFailed;
  }
  std::int32_t chain = 0;
  if (header.count == 0) {
    header.dataFreeList = 0;
    header.indexFreeList = 0;
    StageCut(File::Index, kHeaderSize, ecStoreFailed, "reset");
    StageCut(File::Data, 0, ecStoreFailed, "reset");
    record.prev = kNone;
    record.next = kNone;
    StageRecord(File::Index, kHeaderSize, record, ecStoreFailed, "record");
  } else {
    std::int32_t lastAt = kNone;
    Record last;
    if (!WalkChain(File::Index, kHeaderSize, [&](std::int32_t offset, const Record& r) {
          lastAt = offset;
          last = r;
          ++chain;
          return true;
        })) {
      throw ecStoreFailed;
    }
    record.prev = lastAt;
    record.next = kNone;
    std::int64_t slot = 0;
    if (!TakeFreeSlot(File::Index, header, slot) ||
        slot > std::numeric_limits<std::int32_t>::max() - kRecordSize) {
      throw ecStoreFailed;
    }
    StageRecord(File::Index, static_cast<std::int32_t>(slot), record, ecStoreFailed, "record");
    last.next = static_cast<std::int32_t>(slot);
    StageRecord(File::Index, lastAt, last, ecStoreFailed, "link");
  }
  // Counted from the chain, which also mends a count an older writer left short.
  header.count = chain + 1;
  StageHeader(header, ecStoreFailed, "header");
}

// ---- inspection ----

Reestr::Header Reestr::InspectHeader() {
  Header header;
  if (!LoadHeader(header)) throw ecReadFailed;
  return header;
}

Reestr::Record Reestr::InspectRecord(File file, std::int32_t offset) {
  Record record;
  if (!LoadRecord(file, offset, record)) throw ecReadFailed;
  return record;
}

std::vector<std::uint8_t> Reestr::InspectData(std::int32_t offset, std::int16_t length) {
  if (!OnSlot(File::Data, offset) || length < 0 || length > kDataSize) throw ecReadFailed;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  if (length > 0 && !ReadAt(FDataFile.get(), std::int64_t{offset} + kRecordSize, bytes.data(),
                            static_cast<DWORD>(length))) {
    throw ecReadFailed;
  }
  return bytes;
}

std::vector<std::int32_t> Reestr::InspectFreeList(File file) {
  Header header = InspectHeader();
  const std::int64_t list = file == File::Data ? header.dataFreeList : header.indexFreeList;
  std::vector<std::int32_t> offsets;
  if (list == 0) return offsets;
  std::int64_t end = 0;
  const std::int64_t base = file == File::Data ? 0 : kHeaderSize;
  if (!FileEnd(Of(file), end) || list < base || list > end || (end - list) % 4 != 0) {
    throw ecStoreFailed;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - list));
  if (!bytes.empty() && !ReadAt(Of(file), list, bytes.data(), static_cast<DWORD>(bytes.size()))) {
    throw ecStoreFailed;
  }
  for (std::size_t i = 0; i < bytes.size(); i += 4) offsets.push_back(Get32(bytes.data() + i));
  return offsets;
}

void settingsdb::testing::StopAt(const char* step) {
  g_stopAt = step ? step : "";
}
