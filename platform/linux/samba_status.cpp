#include "platform/linux/samba_status.h"

#include <cerrno>
#include <charconv>
#include <ctime>
#include <istream>
#include <memory>
#include <nlohmann/json.hpp>
#include <streambuf>

#include "platform/linux/ascii.h"

namespace linuxsys {

namespace {

using Json = nlohmann::json;

// One member of a record as smbstatus wrote it: only scalars are kept.
struct Scalar {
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
  std::vector<std::pair<std::string, Scalar>> fields_;
};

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
  if (n > max) Fail(std::string(name) + " out of range");
  return n;
}

std::int64_t Signed(const Scalar& v, std::string_view name) {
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
  if (const Scalar* t = f.Find("server_id.task_id"))
    id.taskId = static_cast<std::uint32_t>(Unsigned(*t, "task_id") & UINT32_MAX);
  if (const Scalar* v = f.Find("server_id.vnn"))
    id.vnn = static_cast<std::uint32_t>(Unsigned(*v, "vnn") & UINT32_MAX);
  return id;
}

SambaSessionRecord Session(std::string key, const Fields& f) {
  SambaSessionRecord r;
  r.sessionId = std::move(key);
  r.server = ServerId(f);
  if (const Scalar* uid = f.Find("uid"); uid && uid->kind != Scalar::kOther)
    r.uid = Signed(*uid, "uid");
  r.username = String(f, "username");
  r.remoteMachine = String(f, "remote_machine");
  r.hostname = String(f, "hostname");
  r.dialect = String(f, "session_dialect");
  if (const std::string* d = OptionalString(f, "encryption.degree")) r.encryptionDegree = *d;
  if (const std::string* c = OptionalString(f, "creation_time")) r.creationTime = ParseIsoTime(*c);
  return r;
}

SambaTconRecord Tcon(const Fields& f) {
  SambaTconRecord r;
  r.sessionId = String(f, "session_id");
  r.server = ServerId(f);
  if (const std::string* s = OptionalString(f, "service")) r.service = *s;
  if (const std::string* c = OptionalString(f, "connected_at")) r.connectedAt = ParseIsoTime(*c);
  return r;
}

// The members kept of each kind of record; everything else is passed over as it streams by.
bool Wanted(SambaListing listing, std::string_view path) {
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

constexpr std::size_t kMaxRecords = 1u << 20;
constexpr std::size_t kMaxString = 64u << 10;

// The SAX reader of one listing: { ..., "sessions": { KEY: { record }, ... }, ... }.
class StatusReader : public nlohmann::json_sax<Json> {
 public:
  StatusReader(SambaListing listing, SambaStatus& out) : listing_(listing), out_(out) {}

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
    if (depth == 0) {
      if (sawRoot_) return Error("more than one JSON value");
      sawRoot_ = true;
    } else if (depth == 1 && pendingKey_ == ListingName()) {
      listed_ = true;
    } else if (depth == 2 && InListing()) {
      if (++records_ > kMaxRecords)
        return Error("more than " + std::to_string(kMaxRecords) + " records");
      fields_.Clear();
    }
    path_.push_back(pendingKey_);
    pendingKey_.clear();
    return true;
  }
  bool end_object() override {
    std::string key = std::move(path_.back());
    path_.pop_back();
    if (path_.size() == 2 && InListing()) {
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
    if (why_.empty()) why_ = "not JSON at byte " + std::to_string(position) + ": " + e.what();
    return false;
  }

  bool Finish(std::string* why) {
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
    std::string key = std::move(pendingKey_);
    pendingKey_.clear();
    if (depth == 0) return Error("not a JSON object");
    if (depth == 1) {
      if (key == ListingName()) return Error(std::string(ListingName()) + " is not an object");
      if (key == "version" && value.kind == Scalar::kString) out_.version = std::move(value.text);
      return true;
    }
    if (!InListing() || arrays_ > 0) return true;
    if (depth == 2) return Error("a record is not an object");
    std::string path;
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
  std::string pendingKey_;
  Fields fields_;
  int arrays_ = 0;
  std::size_t records_ = 0;
  bool sawRoot_ = false;
  bool listed_ = false;
  std::string why_;
};

// A string as a stream, without copying it.
class ViewBuffer : public std::streambuf {
 public:
  explicit ViewBuffer(std::string_view text) {
    char* p = const_cast<char*>(text.data());
    setg(p, p, p + text.size());
  }
};

// n decimal digits, taken off the front of s.
std::optional<int> Digits(std::string_view& s, std::size_t n) {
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

// The record layouts are those of Samba 4.17:
// - locking.tdb, key: the file id (device, inode, extid: 3 x 8 bytes); value: a g_lock header
//   (the exclusive holder and two epochs, 44 bytes; the number of shared holders, 4 bytes; the
//   shared holders), the length of the share_mode_data blob (4 bytes), the blob (NDR: epoch,
//   flags, pointers to the service path, base name and stream name, delete tokens, write times
//   and file id: 72 bytes of scalars, then the strings), then 132-byte share_mode_entry
//   records: server id (pid 8, task id 4, vnn 4, unique id 8) at 0, access mask at 72, share
//   file id at 100 (8), uid at 108.
// - brlock.tdb, key: the file id; value: 72-byte lock records, the server id's pid at 16.
constexpr const char* kLockingDbScript = R"(import os, struct, sys, tdb
conf, lockdir, mode = sys.argv[1:4]
if not lockdir:
    import samba.param
    lp = samba.param.LoadParm()
    lp.load(conf)
    lockdir = lp.get('lock directory')
out = sys.stdout.buffer
write = out.write
ESCAPES = ((b'\\', b'\\\\'), (b'\t', b'\\t'), (b'\n', b'\\n'))
def escaped(b):
    for c, e in ESCAPES:
        b = b.replace(c, e)
    return b
write(b'samba\t%s\n' % escaped(os.fsencode(lockdir)))
alive = {}
def live(pid):
    if pid not in alive:
        alive[pid] = os.path.exists('/proc/%d' % pid)
    return alive[pid]
def records(name):
    try:
        db = tdb.Tdb(os.path.join(lockdir, name), 0, tdb.DEFAULT, os.O_RDONLY)
    except FileNotFoundError:
        return
    seen = set()
    key = db.firstkey()
    while key is not None:
        if key not in seen:
            seen.add(key)
            value = db.get(key)
            if value is not None:
                yield db, key, value
        key = db.nextkey(key)
U32, U32X2 = struct.Struct('<I'), struct.Struct('<II')
STRING = struct.Struct('<III')
ENTRY = struct.Struct('<QIIQ48xI24xQI')
FILE_ID = struct.Struct('<QQQ')
def ndr_string(v, head, at, end):
    size, offset, length = STRING.unpack_from(v, at)
    stop = at + 12 + length
    if offset or length != size or not length or stop > end or v[stop - 1]:
        raise ValueError
    return v[at + 12:stop - 1], head + ((stop - head + 3) & ~3)
def path_of(v, head, end):
    stream, tokens = U32X2.unpack_from(v, head + 20)
    # Delete tokens come before the strings; where they end is found by trying.
    for at in [head + 72] if tokens == 0 else range(head + 72, end - 12, 4):
        try:
            service, at = ndr_string(v, head, at, end)
            base, at = ndr_string(v, head, at, end)
            if stream:
                base += ndr_string(v, head, at, end)[0]
        except (ValueError, struct.error):
            continue
        if service.startswith(b'/'):
            return service + b'/' + base
    raise ValueError
def layout(v):
    shared, = U32.unpack_from(v, 44)
    for size in (24, 28):
        at = 48 + size * shared
        if at + 4 > len(v):
            continue
        head = at + 4
        first = head + U32.unpack_from(v, at)[0]
        if first <= len(v) and (len(v) - first) % 132 == 0:
            return head, first
    raise ValueError
def decoded(db, key, value, decode):
    # Without locks a record may be caught while smbd rewrites it: read it again.
    for attempt in range(3):
        try:
            return decode(value)
        except (ValueError, struct.error):
            value = db.get(key)
            if value is None:
                return None
    write(b'bad\t%s\n' % key.hex().encode())
    return None
def opens(v):
    head, first = layout(v)
    found = [ENTRY.unpack_from(v, e) for e in range(first, len(v), 132)]
    return found, head, first
count = 0
if mode == 'counts':
    counts = {}
    for db, key, value in records('locking.tdb'):
        found = decoded(db, key, value, opens)
        for e in found[0] if found else ():
            if live(e[0]):
                counts[e[0], e[6]] = counts.get((e[0], e[6]), 0) + 1
    for (pid, uid), n in counts.items():
        write(b'c\t%d\t%d\t%d\n' % (pid, uid, n))
        count += 1
else:
    pid_wanted = int(sys.argv[4]) if mode == 'open' else 0
    sfid_wanted = int(sys.argv[5]) if mode == 'open' else 0
    for db, key, value in records('locking.tdb'):
        def decode(v):
            found, head, first = opens(v)
            if pid_wanted:
                found = [e for e in found if e[0] == pid_wanted and e[5] == sfid_wanted]
            return (found, path_of(v, head, first)) if found else None
        found = decoded(db, key, value, decode)
        if not found:
            continue
        dev, ino, ext = FILE_ID.unpack(key)
        path = escaped(found[1])
        for pid, task, vnn, unique, access, sfid, uid in found[0]:
            if live(pid):
                write(b'o\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%s\n' % (
                    pid, task, vnn, unique, dev, ino, ext, sfid, uid, access, path))
                count += 1
    if mode == 'files':
        locks = {}
        for db, key, value in records('brlock.tdb'):
            def decode(v):
                if len(v) % 72:
                    raise ValueError
                return [struct.unpack_from('<Q', v, at + 16)[0] for at in range(0, len(v), 72)]
            for pid in decoded(db, key, value, decode) or ():
                if live(pid):
                    locks[key, pid] = locks.get((key, pid), 0) + 1
        for (key, pid), n in locks.items():
            write(b'l\t%d\t%d\t%d\t%d\t%d\n' % ((pid,) + FILE_ID.unpack(key) + (n,)))
write(b'end\t%d\n' % count)
)";

constexpr std::size_t kMaxLine = 64u << 10;
constexpr std::size_t kMaxOpens = 4u << 20;

// The next line of `in` without its '\n'; false at the end, or for a line without '\n' or
// longer than kMaxLine (*cut set).
bool ReadLine(std::streambuf& in, std::string& line, bool& cut) {
  line.clear();
  for (;;) {
    int c = in.sbumpc();
    if (c == std::char_traits<char>::eof()) {
      cut = !line.empty();
      return false;
    }
    if (c == '\n') return true;
    if (line.size() >= kMaxLine) {
      cut = true;
      return false;
    }
    line.push_back(static_cast<char>(c));
  }
}

class FieldReader {
 public:
  explicit FieldReader(std::string_view line) : rest_(line) {}
  std::string_view Next() {
    if (done_) Fail("too few fields");
    auto tab = rest_.find('\t');
    std::string_view field = rest_.substr(0, tab);
    if (tab == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(tab + 1);
    }
    return field;
  }
  template <class T>
  T Number(const char* name) {
    std::string_view f = Next();
    T n{};
    auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), n);
    if (ec != std::errc() || end != f.data() + f.size() || f.empty())
      Fail(std::string(name) + " is not a number");
    return n;
  }
  void End() {
    if (!done_) Fail("too many fields");
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out.push_back(s[i]);
      continue;
    }
    if (++i == s.size()) Fail("a lone backslash");
    switch (s[i]) {
      case '\\':
        out.push_back('\\');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'n':
        out.push_back('\n');
        break;
      default:
        Fail("an unknown escape");
    }
  }
  return out;
}

void AppendReplacement(std::string& out) {
  out += "\xEF\xBF\xBD";
}

// The length of the valid UTF-8 sequence at the start of s, or 0.
std::size_t Utf8Sequence(std::string_view s) {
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
  if (s.size() <= need) return 0;
  for (std::size_t j = 1; j <= need; ++j) {
    const auto d = static_cast<unsigned char>(s[j]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return need + 1;
}

// UTF-8 with each byte that is not part of a valid sequence as U+FFFD.
std::string DecodeUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  while (!in.empty()) {
    std::size_t n = Utf8Sequence(in);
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
  if (!second || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60)
    return std::nullopt;
  if (Expect(s, '.')) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    s.remove_prefix(n);
  }
  int offset = 0;
  if (Expect(s, 'Z')) {
  } else if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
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
  out = SambaStatus{};
  StatusReader reader(listing, out);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(in, &reader, Json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {  // the stream itself failing
    if (why) *why = e.what();
    out = SambaStatus{};
    return false;
  }
  if (reader.Finish(why) && parsed) return true;
  if (parsed && why && why->empty()) *why = "not smbstatus's JSON";
  out = SambaStatus{};
  return false;
}

bool ParseSambaStatusJson(std::string_view text, SambaStatus& out, std::string* why,
                          SambaListing listing) {
  ViewBuffer buffer(text);
  std::istream in(&buffer);
  return ParseSambaStatusJson(in, out, why, listing);
}

bool SmbstatusDroppedRecords(std::string_view err) {
  // "json_add_string: Unable to add string [filename], could not create string object"
  return err.find("Unable to add") != std::string_view::npos ||
         err.find("json_add_") != std::string_view::npos;
}

const char* LockingDbScript() {
  return kLockingDbScript;
}

bool ReadLockingDbOutput(std::istream& in, SambaStatus& out, SambaLockingDb& where,
                         std::string* why) {
  out.opens.clear();
  out.locks.clear();
  out.openCounts.clear();
  std::streambuf& buffer = *in.rdbuf();
  std::string line;
  bool cut = false, header = false, ended = false;
  std::size_t records = 0;
  try {
    while (ReadLine(buffer, line, cut)) {
      if (ended) Fail("lines after the end");
      FieldReader f(line);
      const std::string_view kind = f.Next();
      if (!header) {
        if (kind != "samba") Fail("no header");
        where.lockDirectory = Unescape(f.Next());
        f.End();
        header = true;
      } else if (kind == "o") {
        if (out.opens.size() >= kMaxOpens)
          Fail("more than " + std::to_string(kMaxOpens) + " opens");
        SambaOpenRecord o;
        o.server.pid = f.Number<std::uint64_t>("pid");
        o.server.taskId = f.Number<std::uint32_t>("task id");
        o.server.vnn = f.Number<std::uint32_t>("vnn");
        o.server.uniqueId = f.Number<std::uint64_t>("unique id");
        o.fileId.devid = f.Number<std::uint64_t>("device");
        o.fileId.inode = f.Number<std::uint64_t>("inode");
        o.fileId.extid = f.Number<std::uint64_t>("extid");
        o.shareFileId = f.Number<std::uint64_t>("share file id");
        o.uid = f.Number<std::uint32_t>("uid");
        o.accessMask = f.Number<std::uint32_t>("access mask");
        o.path = ValidUtf8(Unescape(f.Next()));
        f.End();
        if (o.server.pid == 0) Fail("pid 0");
        out.opens.push_back(std::move(o));
        ++records;
      } else if (kind == "l") {
        if (out.locks.size() >= kMaxOpens)
          Fail("more than " + std::to_string(kMaxOpens) + " locks");
        SambaLockCount l;
        l.pid = f.Number<std::uint64_t>("pid");
        l.fileId.devid = f.Number<std::uint64_t>("device");
        l.fileId.inode = f.Number<std::uint64_t>("inode");
        l.fileId.extid = f.Number<std::uint64_t>("extid");
        l.count = f.Number<std::uint32_t>("lock count");
        f.End();
        out.locks.push_back(l);
      } else if (kind == "c") {
        if (out.openCounts.size() >= kMaxOpens) Fail("too many open counts");
        SambaOpenCount c;
        c.pid = f.Number<std::uint64_t>("pid");
        c.uid = f.Number<std::uint32_t>("uid");
        c.count = f.Number<std::uint32_t>("open count");
        f.End();
        out.openCounts.push_back(c);
        ++records;
      } else if (kind == "bad") {
        std::string key(f.Next());
        Fail("a record of the locking database that is not understood (key " + key + ")");
      } else if (kind == "end") {
        if (f.Number<std::size_t>("record count") != records) Fail("records missing");
        f.End();
        ended = true;
      } else {
        Fail("an unknown line");
      }
    }
    if (cut) Fail("a line cut or too long");
    if (!header) Fail("no output");
    if (!ended) Fail("cut before its end");
    return true;
  } catch (const BadOutput& bad) {
    if (why) *why = bad.why;
  }
  out.opens.clear();
  out.locks.clear();
  out.openCounts.clear();
  return false;
}

std::string ValidUtf8(std::string_view bytes) {
  return DecodeUtf8(bytes);
}

}  // namespace linuxsys
