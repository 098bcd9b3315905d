/*
 * Reads Samba's server state from two sources: the JSON that smbstatus writes, streamed through a
 * SAX reader that keeps only the wanted members of the "sessions" or "tcons" records, and the
 * locking.tdb and brlock.tdb databases, whose binary records are decoded here. Fail throws
 * BadOutput from deep inside the decoding. Each public entry point catches it and turns it into a
 * false return or a LockingDbResult with a one-line reason. On failure it also clears its output,
 * so callers never see part of a result. Database records are read without locks and are decoded
 * again when they fail, and entries of processes that are no longer alive are dropped.
 */
#include "platform/linux/samba_status.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <tdb.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <istream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <streambuf>
#include <unordered_map>

#include "platform/linux/ascii.h"

namespace linuxsys {

namespace {

using Json = nlohmann::json;

// One member of a record as smbstatus wrote it: only scalars are kept.
struct Scalar {
  // kOther covers null, booleans, floats and binary values, whose content is dropped. Only the
  // member that matches `kind` holds a value.
  enum Kind { kString, kUnsigned, kSigned, kOther } kind = kOther;
  std::string text;
  std::uint64_t u = 0;
  std::int64_t i = 0;
};

// A record's members, by their path inside the record ("server_id.pid").
class Fields {
 public:
  void Clear() { fields_.clear(); }
  // A member named twice counts with its last value, as in a JSON object read whole.
  void Add(std::string path, Scalar value) {
    // A linear search is enough because Wanted keeps at most 11 paths per record: 4 server id
    // members and 7 session members.
    for (auto& [p, v] : fields_) {
      if (p == path) {
        v = std::move(value);
        return;
      }
    }
    fields_.emplace_back(std::move(path), std::move(value));
  }
  const Scalar* Find(std::string_view path) const {
    for (const auto& [p, v] : fields_)
      if (p == path) return &v;
    return nullptr;
  }

 private:
  // Paths in the order they first appeared. Clear empties the list between records.
  std::vector<std::pair<std::string, Scalar>> fields_;
};

// Not derived from std::exception, so it is caught by name: in end_object, Decoded, PathOf,
// DecodeShareModeRecord and ReadLockingDb.
struct BadOutput {
  std::string why;
};

[[noreturn]] void Fail(std::string why) {
  throw BadOutput{std::move(why)};
}

const Scalar& Member(const Fields& f, std::string_view name) {
  const Scalar* v = f.Find(name);
  if (!v) Fail("missing " + std::string(name));
  return *v;
}

std::string String(const Fields& f, std::string_view name) {
  const Scalar& v = Member(f, name);
  if (v.kind != Scalar::kString) Fail(std::string(name) + " is not a string");
  return v.text;
}

const std::string* OptionalString(const Fields& f, std::string_view name) {
  const Scalar* v = f.Find(name);
  return v && v->kind == Scalar::kString ? &v->text : nullptr;
}

// Samba writes 64-bit numbers as strings and small ones as numbers; both are accepted.
std::uint64_t Unsigned(const Scalar& v, std::string_view name, std::uint64_t max = UINT64_MAX) {
  // Example: "0x1F" is read in base 16 as 31. "0x" alone is too short for the prefix, so it is
  // read in base 10 and fails on the 'x'.
  std::uint64_t n = 0;
  if (v.kind == Scalar::kUnsigned) {
    n = v.u;
  } else if (v.kind == Scalar::kSigned) {
    if (v.i < 0) Fail(std::string(name) + " is negative");
    n = static_cast<std::uint64_t>(v.i);
  } else if (v.kind == Scalar::kString) {
    int base = 10;
    std::string_view digits(v.text);
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      base = 16;
      digits.remove_prefix(2);
    }
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, base);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
      Fail(std::string(name) + " is not a number");
  } else {
    Fail(std::string(name) + " is not a number");
  }
  // Example: a pid of 4294967296 exceeds the UINT32_MAX that ServerId passes and fails here.
  if (n > max) Fail(std::string(name) + " out of range");
  return n;
}

std::int64_t Signed(const Scalar& v, std::string_view name) {
  // Unlike Unsigned, a string is not accepted here, so a quoted uid makes the whole record fail.
  if (v.kind == Scalar::kSigned) return v.i;
  if (v.kind == Scalar::kUnsigned) {
    if (v.u > static_cast<std::uint64_t>(INT64_MAX)) Fail(std::string(name) + " out of range");
    return static_cast<std::int64_t>(v.u);
  }
  Fail(std::string(name) + " is not an integer");
}

SambaServerId ServerId(const Fields& f) {
  SambaServerId id;
  id.pid = Unsigned(Member(f, "server_id.pid"), "pid", UINT32_MAX);
  if (id.pid == 0) Fail("pid 0");
  id.uniqueId = Unsigned(Member(f, "server_id.unique_id"), "unique_id");
  // task_id and vnn are optional and are cut to their low 32 bits instead of being range-checked.
  // For example, 0x100000005 becomes 5.
  if (const Scalar* t = f.Find("server_id.task_id"))
    id.taskId = static_cast<std::uint32_t>(Unsigned(*t, "task_id") & UINT32_MAX);
  if (const Scalar* v = f.Find("server_id.vnn"))
    id.vnn = static_cast<std::uint32_t>(Unsigned(*v, "vnn") & UINT32_MAX);
  return id;
}

SambaSessionRecord Session(std::string key, const Fields& f) {
  SambaSessionRecord r;
  // The record's key inside "sessions" becomes its session id.
  r.sessionId = std::move(key);
  r.server = ServerId(f);
  // A uid of kind kOther (null, bool or float) leaves the default uid in place instead of failing
  // the record.
  if (const Scalar* uid = f.Find("uid"); uid && uid->kind != Scalar::kOther)
    r.uid = Signed(*uid, "uid");
  r.username = String(f, "username");
  r.remoteMachine = String(f, "remote_machine");
  r.hostname = String(f, "hostname");
  r.dialect = String(f, "session_dialect");
  if (const std::string* d = OptionalString(f, "encryption.degree")) r.encryptionDegree = *d;
  // A creation_time that ParseIsoTime rejects becomes nullopt, and the record is still kept.
  if (const std::string* c = OptionalString(f, "creation_time")) r.creationTime = ParseIsoTime(*c);
  return r;
}

SambaTconRecord Tcon(const Fields& f) {
  SambaTconRecord r;
  // session_id and the server id are required. service and connected_at are kept only when they
  // are strings.
  r.sessionId = String(f, "session_id");
  r.server = ServerId(f);
  if (const std::string* s = OptionalString(f, "service")) r.service = *s;
  if (const std::string* c = OptionalString(f, "connected_at")) r.connectedAt = ParseIsoTime(*c);
  return r;
}

// The members kept of each kind of record; everything else is passed over as it streams by.
bool Wanted(SambaListing listing, std::string_view path) {
  // Both listings keep the server id members. The others are checked per listing.
  static constexpr std::string_view kServerId[] = {"server_id.pid", "server_id.unique_id",
                                                   "server_id.task_id", "server_id.vnn"};
  for (auto p : kServerId)
    if (path == p) return true;
  if (listing == SambaListing::kSessions) {
    for (std::string_view p : {"uid", "username", "remote_machine", "hostname", "session_dialect",
                               "encryption.degree", "creation_time"})
      if (path == p) return true;
    return false;
  }
  for (std::string_view p : {"session_id", "service", "connected_at"})
    if (path == p) return true;
  return false;
}

// Caps on the records in one listing and on the length of any string or key. Going past either
// stops the parse with a reason.
constexpr std::size_t kMaxRecords = 1u << 20;
constexpr std::size_t kMaxString = 64u << 10;

// The SAX reader of one listing: { ..., "sessions": { KEY: { record }, ... }, ... }.
class StatusReader : public nlohmann::json_sax<Json> {
 public:
  StatusReader(SambaListing listing, SambaStatus& out) : listing_(listing), out_(out) {}

  // Null, bool, float and binary values still go through Scalar_, so they use up their pending key
  // and get the same position checks.
  bool null() override { return Scalar_({}); }
  bool boolean(bool) override { return Scalar_({}); }
  bool number_integer(number_integer_t v) override {
    Scalar s;
    s.kind = Scalar::kSigned;
    s.i = v;
    return Scalar_(std::move(s));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Scalar s;
    s.kind = Scalar::kUnsigned;
    s.u = v;
    return Scalar_(std::move(s));
  }
  bool number_float(number_float_t, const string_t&) override { return Scalar_({}); }
  bool string(string_t& v) override {
    Scalar s;
    s.kind = Scalar::kString;
    if (v.size() > kMaxString) return Error("a string of " + std::to_string(v.size()) + " bytes");
    s.text = std::move(v);
    return Scalar_(std::move(s));
  }
  bool binary(binary_t&) override { return Scalar_({}); }

  bool start_object(std::size_t) override {
    const std::size_t depth = path_.size();
    // Depth counts open containers: 0 is before the root, 1 is inside the root, 2 is inside the
    // listing and 3 or more is inside a record.
    if (depth == 0) {
      if (sawRoot_) return Error("more than one JSON value");
      sawRoot_ = true;
    } else if (depth == 1 && pendingKey_ == ListingName()) {
      // listed_ lets Finish tell a listing that is missing from one that is empty.
      listed_ = true;
    } else if (depth == 2 && InListing()) {
      // A new record: it is counted against kMaxRecords, and fields_ is cleared so the previous
      // record's members cannot carry over.
      if (++records_ > kMaxRecords)
        return Error("more than " + std::to_string(kMaxRecords) + " records");
      fields_.Clear();
    }
    // The root pushes an empty key, so path_[1] names the listing and path_[2] the record key.
    path_.push_back(pendingKey_);
    pendingKey_.clear();
    return true;
  }
  bool end_object() override {
    std::string key = std::move(path_.back());
    path_.pop_back();
    // After the pop, a size of 2 inside the listing means a record just closed, and `key` is its
    // name.
    if (path_.size() == 2 && InListing()) {
      // A record that Session or Tcon rejects becomes a SAX error, which stops the whole parse.
      try {
        if (listing_ == SambaListing::kSessions) {
          out_.sessions.push_back(Session(std::move(key), fields_));
        } else {
          out_.tcons.push_back(Tcon(fields_));
        }
      } catch (const BadOutput& bad) {
        return Error(bad.why);
      }
    }
    return true;
  }
  bool start_array(std::size_t) override {
    const std::size_t depth = path_.size();
    if (depth == 0) return Error("not a JSON object");
    if (depth == 1 && pendingKey_ == ListingName())
      return Error(std::string(ListingName()) + " is not an object");
    if (depth == 2 && InListing()) return Error("a record is not an object");
    // Other arrays are allowed but counted in arrays_, so any scalar inside them is passed over.
    path_.push_back(pendingKey_);
    pendingKey_.clear();
    ++arrays_;
    return true;
  }
  bool end_array() override {
    path_.pop_back();
    --arrays_;
    return true;
  }
  bool key(string_t& k) override {
    if (k.size() > kMaxString) return Error("a key of " + std::to_string(k.size()) + " bytes");
    pendingKey_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& e) override {
    // Only the first reason is kept. Returning false ends sax_parse.
    if (why_.empty()) why_ = "not JSON at byte " + std::to_string(position) + ": " + e.what();
    return false;
  }

  bool Finish(std::string* why) {
    // These checks run after the parse: no root object, or no listing member at all, is a failure
    // even though the JSON was valid.
    if (why_.empty() && !sawRoot_) why_ = "not a JSON object";
    if (why_.empty() && !listed_) why_ = std::string("no ") + ListingName() + " member";
    if (why && !why_.empty()) *why = why_;
    return why_.empty();
  }

 private:
  const char* ListingName() const {
    return listing_ == SambaListing::kSessions ? "sessions" : "tcons";
  }
  bool InListing() const { return path_.size() >= 2 && path_[1] == ListingName(); }

  bool Scalar_(Scalar value) {
    const std::size_t depth = path_.size();
    // The key is used up here, so an array element, which has no key, sees an empty one.
    std::string key = std::move(pendingKey_);
    pendingKey_.clear();
    if (depth == 0) return Error("not a JSON object");
    if (depth == 1) {
      if (key == ListingName()) return Error(std::string(ListingName()) + " is not an object");
      // The top-level "version" member is kept when it is a string. Every other top-level scalar
      // is ignored.
      if (key == "version" && value.kind == Scalar::kString) out_.version = std::move(value.text);
      return true;
    }
    // Scalars outside the wanted listing, or inside any array, are passed over.
    if (!InListing() || arrays_ > 0) return true;
    if (depth == 2) return Error("a record is not an object");
    std::string path;
    // Example: path_ {"", "sessions", "1234", "server_id"} with key "pid" gives the path
    // "server_id.pid".
    for (std::size_t i = 3; i < depth; ++i) path += path_[i] + ".";
    path += key;
    if (Wanted(listing_, path)) fields_.Add(std::move(path), std::move(value));
    return true;
  }

  bool Error(std::string why) {
    if (why_.empty()) why_ = std::move(why);
    return false;
  }

  SambaListing listing_;
  SambaStatus& out_;
  std::vector<std::string> path_;  // keys of the open objects and arrays, "" for the root
  // The key read by key() and waiting for its value or container.
  std::string pendingKey_;
  Fields fields_;
  // Arrays open at any depth. While it is above zero, scalars are not kept.
  int arrays_ = 0;
  // Records started in the listing so far, checked against kMaxRecords.
  std::size_t records_ = 0;
  bool sawRoot_ = false;
  bool listed_ = false;
  std::string why_;
};

// A string as a stream, without copying it.
class ViewBuffer : public std::streambuf {
 public:
  // Only a get area is set, and the stream only reads from it. The const_cast is needed only for
  // setg's signature, and `text` must outlive the stream.
  explicit ViewBuffer(std::string_view text) {
    char* p = const_cast<char*>(text.data());
    setg(p, p, p + text.size());
  }
};

// n decimal digits, taken off the front of s.
std::optional<int> Digits(std::string_view& s, std::size_t n) {
  // On a short input or a non-digit, it fails without taking anything off s.
  if (s.size() < n) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  s.remove_prefix(n);
  return v;
}

bool Expect(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// kMaxOpens caps each output list. A share-mode entry takes kEntrySize bytes, and a byte-range
// lock record in brlock.tdb takes kLockSize bytes.
constexpr std::size_t kMaxOpens = 4u << 20;
constexpr std::size_t kEntrySize = 132;
constexpr std::size_t kLockSize = 72;

std::uint32_t U32(std::string_view v, std::size_t at) {
  // The check is written so that at + 4 cannot wrap. Reading past the end throws "short".
  if (at > v.size() || v.size() - at < 4) Fail("short");
  std::uint32_t n = 0;
  // Little-endian: the bytes 01 00 00 00 give 1.
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v[at + i]);
  return n;
}

std::uint64_t U64(std::string_view v, std::size_t at) {
  // The low 32 bits come first.
  return U32(v, at) | (std::uint64_t{U32(v, at + 4)} << 32);
}

// Where the share_mode_data blob starts and where the entries after it start. The shared
// holders of the g_lock header are 24 bytes each, or 28 in other builds: the size that leaves
// whole entries after the blob is the one.
std::pair<std::size_t, std::size_t> Layout(std::string_view v) {
  // Example: with 1 shared holder and size 24, at is 72 and head is 76. A blob length of 200 gives
  // first = 276, and a value of 540 bytes leaves 264 bytes, which is exactly two entries. Size 24
  // wins whenever both sizes fit.
  const std::uint64_t shared = U32(v, 44);
  for (std::uint64_t size : {24, 28}) {
    const std::uint64_t at = 48 + size * shared;
    if (at + 4 > v.size()) continue;
    const std::uint64_t head = at + 4;
    const std::uint64_t first = head + U32(v, at);
    if (first <= v.size() && (v.size() - first) % kEntrySize == 0) return {head, first};
  }
  Fail("no layout");
}

// An NDR string (size, offset, length, the bytes with their NUL) at `at`; `at` moves past it,
// aligned to 4 from the blob's start.
std::string_view NdrString(std::string_view v, std::size_t head, std::size_t& at, std::size_t end) {
  // The string is rejected when its offset is nonzero, its length differs from its size or is 0,
  // it runs past `end`, or its last byte is not NUL.
  const std::uint32_t size = U32(v, at), offset = U32(v, at + 4), length = U32(v, at + 8);
  const std::uint64_t stop = std::uint64_t{at} + 12 + length;
  if (offset || length != size || !length || stop > end || v[stop - 1] != '\0') Fail("string");
  std::string_view s = v.substr(at + 12, length - 1);
  // Example: at = head+100 with length 6 gives stop = head+118, so the next string starts at
  // head+120.
  at = head + ((stop - head + 3) & ~std::uint64_t{3});
  return s;
}

// A nonzero `stream` adds a third string straight after the name, with no separator.
std::string PathOf(std::string_view v, std::size_t head, std::size_t end) {
  const std::uint32_t stream = U32(v, head + 20), tokens = U32(v, head + 24);
  // Delete tokens come before the strings; where they end is found by trying.
  for (std::size_t start = head + 72; tokens == 0 ? start == head + 72 : start + 12 < end;
       start += 4) {
    // With no delete tokens, only head+72 is tried. Otherwise every 4-byte step is tried, and any
    // string that fails to decode just moves on to the next step.
    try {
      std::size_t at = start;
      std::string_view service = NdrString(v, head, at, end);
      std::string path(service);
      path += '/';
      path += NdrString(v, head, at, end);
      if (stream) path += NdrString(v, head, at, end);
      // An attempt counts only when its first string starts with '/'.
      if (service.starts_with('/')) return path;
    } catch (const BadOutput&) {
    }
  }
  Fail("no path");
}

std::vector<SambaShareModeEntry> Entries(std::string_view v, std::size_t first) {
  std::vector<SambaShareModeEntry> found;
  found.reserve((v.size() - first) / kEntrySize);
  // Layout has already checked that the bytes after `first` are whole entries, so each step reads
  // a full kEntrySize bytes.
  for (std::size_t e = first; e < v.size(); e += kEntrySize) {
    SambaShareModeEntry x;
    x.server.pid = U64(v, e);
    x.server.taskId = U32(v, e + 8);
    x.server.vnn = U32(v, e + 12);
    x.server.uniqueId = U64(v, e + 16);
    x.accessMask = U32(v, e + 72);
    x.shareFileId = U64(v, e + 100);
    x.uid = U32(v, e + 108);
    found.push_back(x);
  }
  return found;
}

struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<unsigned char, FreeDeleter>;

// A datum tdb allocated, owned.
struct Datum {
  // Frees the buffer tdb returned with std::free. A move-assignment frees the previous buffer.
  Bytes bytes;
  std::size_t size = 0;
  explicit Datum(TDB_DATA d) : bytes(d.dptr), size(d.dsize) {}
  bool Null() const { return !bytes; }
  std::string_view View() const { return {reinterpret_cast<const char*>(bytes.get()), size}; }
  TDB_DATA Tdb() const { return {bytes.get(), size}; }
};

struct TdbCloser {
  void operator()(TDB_CONTEXT* t) const { ::tdb_close(t); }
};
using Tdb = std::unique_ptr<TDB_CONTEXT, TdbCloser>;

class LockingDbReader {
 public:
  LockingDbReader(const std::string& dir, const std::function<bool(std::uint64_t)>& alive)
      : dir_(dir), alive_(alive) {}

  // Calls visit(db, key, value) once for each record of `name`, if the database exists.
  template <class Visit>
  void Records(const char* name, Visit&& visit) {
    const std::string path = dir_ + "/" + name;
    // The database is opened read-only.
    Tdb db(::tdb_open(path.c_str(), 0, TDB_DEFAULT, O_RDONLY, 0));
    if (!db) {
      const int e = errno;
      // A database that does not exist yields no records rather than an error.
      if (e == ENOENT) return;
      // result_ is set before Fail, so ReadLockingDb can report access as the cause and not just a
      // bad record.
      result_ =
          e == EACCES || e == EPERM ? LockingDbResult::kAccessDenied : LockingDbResult::kFailed;
      Fail("cannot open " + path + ": " + std::strerror(e));
    }
    // A key that the traversal yields twice is visited once.
    std::set<std::string, std::less<>> seen;
    // The next key is fetched using the old key before the assignment frees it.
    for (Datum key(::tdb_firstkey(db.get())); !key.Null();
         key = Datum(::tdb_nextkey(db.get(), key.Tdb()))) {
      if (!seen.emplace(key.View()).second) continue;
      Datum value(::tdb_fetch(db.get(), key.Tdb()));
      // A record that vanished between reading its key and fetching its value is skipped.
      if (!value.Null()) visit(db.get(), key, std::move(value));
    }
  }

  // decode(value) as a record of `db`; without locks a record may be caught while smbd
  // rewrites it: it is read again. False for a record gone meanwhile.
  template <class Decode>
  bool Decoded(TDB_CONTEXT* db, const Datum& key, Datum value, Decode&& decode) {
    // The value is decoded up to three times, fetching it again after each failure. A record still
    // present after the third failed decode is reported.
    for (int attempt = 0; attempt < 3; ++attempt) {
      try {
        decode(value.View());
        return true;
      } catch (const BadOutput&) {
        value = Datum(::tdb_fetch(db, key.Tdb()));
        if (value.Null()) return false;
      }
    }
    result_ = LockingDbResult::kBadRecord;
    std::string hex;
    // Each key byte becomes two lowercase hex digits; for example, byte 0x2A becomes "2a".
    for (char c : key.View()) {
      static constexpr char kDigits[] = "0123456789abcdef";
      hex += kDigits[static_cast<unsigned char>(c) >> 4];
      hex += kDigits[c & 15];
    }
    Fail("a record of the locking database that is not understood (key " + hex + ")");
  }

  bool Live(std::uint64_t pid) {
    // Each pid is checked at most once per read. Later calls use the cached answer.
    auto [it, added] = alive_cache_.try_emplace(pid, false);
    if (added) {
      if (alive_) {
        it->second = alive_(pid);
      } else {
        // Without a callback, a pid counts as alive while /proc/<pid> exists.
        struct stat st {};
        it->second = ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
      }
    }
    return it->second;
  }

  // Stays kOk unless Records or Decoded sets a cause before failing.
  LockingDbResult result_ = LockingDbResult::kOk;

 private:
  std::string dir_;
  // A reference to the caller's function, so the reader must not outlive it.
  const std::function<bool(std::uint64_t)>& alive_;
  std::unordered_map<std::uint64_t, bool> alive_cache_;
};

SambaFileId FileIdOf(const Datum& key) {
  std::string_view k = key.View();
  // A key that is not exactly 24 bytes fails. Otherwise it is read as three little-endian 64-bit
  // values in order.
  if (k.size() != 24) Fail("a key that is no file id");
  return {U64(k, 0), U64(k, 8), U64(k, 16)};
}

void AppendReplacement(std::string& out) {
  out += "\xEF\xBF\xBD";
}

// The length of the valid UTF-8 sequence at the start of s, or 0.
std::size_t Utf8Sequence(std::string_view s) {
  // s must not be empty, which DecodeUtf8's loop guarantees.
  const auto c = static_cast<unsigned char>(s[0]);
  std::size_t need;
  char32_t cp;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    need = 1;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    need = 2;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    need = 3;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of s is invalid.
  if (s.size() <= need) return 0;
  for (std::size_t j = 1; j <= need; ++j) {
    const auto d = static_cast<unsigned char>(s[j]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // Overlong forms, surrogates and code points above 0x10FFFF are rejected. For example, C0 80
  // decodes to 0, which is below 0x80.
  if (cp < kMin[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return need + 1;
}

// UTF-8 with each byte that is not part of a valid sequence as U+FFFD.
std::string DecodeUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  while (!in.empty()) {
    std::size_t n = Utf8Sequence(in);
    // An invalid byte is replaced and only that byte is skipped. For example, C0 80 becomes two
    // replacement characters.
    if (n == 0) {
      AppendReplacement(out);
      n = 1;
    } else {
      out.append(in.data(), n);
    }
    in.remove_prefix(n);
  }
  return out;
}

}  // namespace

// Accepts YYYY-MM-DDTHH:MM:SS, then an optional fraction, then Z or ±HH[:]MM, with nothing after
// it. It returns Unix seconds.
std::optional<std::int64_t> ParseIsoTime(std::string_view s) {
  auto year = Digits(s, 4);
  if (!year || !Expect(s, '-')) return std::nullopt;
  auto month = Digits(s, 2);
  if (!month || !Expect(s, '-')) return std::nullopt;
  auto day = Digits(s, 2);
  if (!day || !Expect(s, 'T')) return std::nullopt;
  auto hour = Digits(s, 2);
  if (!hour || !Expect(s, ':')) return std::nullopt;
  auto minute = Digits(s, 2);
  if (!minute || !Expect(s, ':')) return std::nullopt;
  auto second = Digits(s, 2);
  // The day is not checked against the month, and a second of 60 is allowed. timegm normalizes
  // both into later fields.
  if (!second || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60)
    return std::nullopt;
  // Fraction digits are skipped, so the result is whole seconds.
  if (Expect(s, '.')) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    s.remove_prefix(n);
  }
  int offset = 0;
  if (Expect(s, 'Z')) {
  } else if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    // The colon in the offset is optional. Example: "+05:30" gives 19800, which is subtracted to
    // reach UTC.
    int sign = s.front() == '-' ? -1 : 1;
    s.remove_prefix(1);
    auto oh = Digits(s, 2);
    Expect(s, ':');
    auto om = Digits(s, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset = sign * (*oh * 3600 + *om * 60);
  } else {
    return std::nullopt;
  }
  if (!s.empty()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  return static_cast<std::int64_t>(::timegm(&tm)) - offset;
}

bool ParseSambaStatusJson(std::istream& in, SambaStatus& out, std::string* why,
                          SambaListing listing) {
  // out starts empty, and it is emptied again on every failure.
  out = SambaStatus{};
  StatusReader reader(listing, out);
  bool parsed = false;
  try {
    // Strict parsing rejects anything after the root value.
    parsed = Json::sax_parse(in, &reader, Json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {  // the stream itself failing
    if (why) *why = e.what();
    out = SambaStatus{};
    return false;
  }
  // Success needs both the parse and Finish's checks to pass.
  if (reader.Finish(why) && parsed) return true;
  if (parsed && why && why->empty()) *why = "not smbstatus's JSON";
  out = SambaStatus{};
  return false;
}

bool ParseSambaStatusJson(std::string_view text, SambaStatus& out, std::string* why,
                          SambaListing listing) {
  // The text is read in place through ViewBuffer. It must stay alive until the call returns.
  ViewBuffer buffer(text);
  std::istream in(&buffer);
  return ParseSambaStatusJson(in, out, why, listing);
}

// True when smbstatus's error output shows it failed to add a member to its JSON.
bool SmbstatusDroppedRecords(std::string_view err) {
  // "json_add_string: Unable to add string [filename], could not create string object"
  return err.find("Unable to add") != std::string_view::npos ||
         err.find("json_add_") != std::string_view::npos;
}

bool DecodeShareModeRecord(std::string_view value, std::vector<SambaShareModeEntry>& entries,
                           std::string* path) {
  // On failure, entries stays empty and *path is untouched. The path is decoded only when it is
  // asked for.
  entries.clear();
  try {
    auto [head, first] = Layout(value);
    std::string p = path ? PathOf(value, head, first) : std::string();
    entries = Entries(value, first);
    if (path) *path = std::move(p);
    return true;
  } catch (const BadOutput&) {
    return false;
  }
}

LockingDbResult ReadLockingDb(const std::string& lockDirectory, const LockingDbQuery& query,
                              SambaStatus& out, std::string* why,
                              const std::function<bool(std::uint64_t pid)>& alive) {
  // The outputs are cleared first, so a failed or partial read leaves nothing behind.
  out.opens.clear();
  out.locks.clear();
  out.openCounts.clear();
  LockingDbReader reader(lockDirectory, alive);
  try {
    if (query.read == LockingDbRead::kCounts) {
      // Maps each (pid, uid) pair to its position in openCounts.
      std::map<std::pair<std::uint64_t, std::uint32_t>, std::size_t> index;
      reader.Records("locking.tdb", [&](TDB_CONTEXT* db, const Datum& key, Datum value) {
        std::vector<SambaShareModeEntry> found;
        if (!reader.Decoded(db, key, std::move(value),
                            [&](std::string_view v) { found = Entries(v, Layout(v).second); }))
          return;
        for (const auto& e : found) {
          if (!reader.Live(e.server.pid)) continue;
          auto [it, added] = index.try_emplace({e.server.pid, e.uid}, out.openCounts.size());
          if (added) {
            // The cap counts distinct (pid, uid) pairs, not opens.
            if (out.openCounts.size() >= kMaxOpens) Fail("too many open counts");
            out.openCounts.push_back({e.server.pid, e.uid, 0});
          }
          ++out.openCounts[it->second].count;
        }
      });
      // Counting reads only locking.tdb and decodes no paths.
      return LockingDbResult::kOk;
    }
    // With kOpen and a nonzero pid, only the entries matching both pid and shareFileId are kept.
    const bool one = query.read == LockingDbRead::kOpen && query.pid != 0;
    reader.Records("locking.tdb", [&](TDB_CONTEXT* db, const Datum& key, Datum value) {
      std::vector<SambaShareModeEntry> found;
      std::string path;
      if (!reader.Decoded(db, key, std::move(value), [&](std::string_view v) {
            auto [head, first] = Layout(v);
            found = Entries(v, first);
            // Filtering happens inside the decode, so records with no matching entry never need
            // their path decoded.
            if (one)
              std::erase_if(found, [&](const SambaShareModeEntry& e) {
                return e.server.pid != query.pid || e.shareFileId != query.shareFileId;
              });
            if (!found.empty()) path = PathOf(v, head, first);
          }))
        return;
      if (found.empty()) return;
      // This is outside Decoded, so a key that is not a file id ends the whole read with
      // kBadRecord.
      const SambaFileId fileId = FileIdOf(key);
      // Invalid UTF-8 in the path becomes U+FFFD before the path is stored.
      path = ValidUtf8(path);
      for (const auto& e : found) {
        if (!reader.Live(e.server.pid)) continue;
        if (out.opens.size() >= kMaxOpens)
          Fail("more than " + std::to_string(kMaxOpens) + " opens");
        out.opens.push_back({path, fileId, e.server, static_cast<std::int64_t>(e.uid),
                             e.shareFileId, e.accessMask});
      }
    });
    // Only kFiles also reads byte-range locks from brlock.tdb.
    if (query.read == LockingDbRead::kFiles) {
      std::map<std::pair<std::string, std::uint64_t>, std::size_t> index;
      reader.Records("brlock.tdb", [&](TDB_CONTEXT* db, const Datum& key, Datum value) {
        std::vector<std::uint64_t> pids;
        if (!reader.Decoded(db, key, std::move(value), [&](std::string_view v) {
              if (v.size() % kLockSize) Fail("not whole locks");
              // The vector is cleared because a failed attempt may have pushed some pids before it
              // threw.
              pids.clear();
              // Each lock's pid is read as a 64-bit value at offset 16.
              for (std::size_t at = 0; at < v.size(); at += kLockSize)
                pids.push_back(U64(v, at + 16));
            }))
          return;
        for (std::uint64_t pid : pids) {
          if (!reader.Live(pid)) continue;
          // Locks are counted per raw key bytes and pid. FileIdOf runs only when a pair is first
          // added.
          auto [it, added] = index.try_emplace({std::string(key.View()), pid}, out.locks.size());
          if (added) {
            if (out.locks.size() >= kMaxOpens)
              Fail("more than " + std::to_string(kMaxOpens) + " locks");
            out.locks.push_back({FileIdOf(key), pid, 0});
          }
          ++out.locks[it->second].count;
        }
      });
    }
    return LockingDbResult::kOk;
  } catch (const BadOutput& bad) {
    if (why) *why = bad.why;
  }
  out.opens.clear();
  out.locks.clear();
  out.openCounts.clear();
  // Failures that set no cause, such as going past a cap or a bad file id, are reported as
  // kBadRecord.
  return reader.result_ == LockingDbResult::kOk ? LockingDbResult::kBadRecord : reader.result_;
}

// Bytes that are not valid UTF-8 each become U+FFFD, as DecodeUtf8 does.
std::string ValidUtf8(std::string_view bytes) {
  return DecodeUtf8(bytes);
}

}  // namespace linuxsys
