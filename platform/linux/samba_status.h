// What Samba reports of its state, as far as the backend uses it: sessions and tree connects from
// `smbstatus --json` (-p, -S), opens and byte-range locks from its locking databases (read with
// the tdb library, see ReadLockingDb). Parsing never throws; anything unexpected makes it fail.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linuxsys {

// The smbd process (and its unique id, which tells a reused pid apart) serving a record.
struct SambaServerId {
  std::uint64_t pid = 0;
  std::uint64_t uniqueId = 0;
  std::uint32_t taskId = 0;
  std::uint32_t vnn = 0;
};

struct SambaSessionRecord {
  std::string sessionId;
  SambaServerId server;
  std::optional<std::int64_t> uid;
  std::string username;
  std::string remoteMachine;
  std::string hostname;  // the client's endpoint, "ipv4:ADDRESS:PORT" or "ipv6:ADDRESS:PORT"
  std::string dialect;
  std::string encryptionDegree;              // "none", "partial", "full"; empty when absent
  std::optional<std::int64_t> creationTime;  // Unix seconds, reported from Samba 4.20 on
};

struct SambaTconRecord {
  std::string sessionId;
  SambaServerId server;
  std::string service;
  std::optional<std::int64_t> connectedAt;  // Unix seconds
};

struct SambaFileId {
  std::uint64_t devid = 0, inode = 0, extid = 0;
  bool operator==(const SambaFileId&) const = default;
};

struct SambaOpenRecord {
  std::string path;  // the server's local path of the file, UTF-8 (see ValidUtf8)
  SambaFileId fileId;
  SambaServerId server;
  std::int64_t uid = -1;  // the account the open runs as (a share's "force user", root for admins)
  std::uint64_t shareFileId = 0;
  std::uint32_t accessMask = 0;
};

// The byte-range locks a process holds on a file (Samba's lock records name no open).
struct SambaLockCount {
  SambaFileId fileId;
  std::uint64_t pid = 0;
  std::uint32_t count = 0;
};

// How many opens a process holds as one uid.
struct SambaOpenCount {
  std::uint64_t pid = 0;
  std::int64_t uid = -1;
  std::uint32_t count = 0;
};

struct SambaStatus {
  std::string version;
  std::vector<SambaSessionRecord> sessions;  // in Samba's order
  std::vector<SambaTconRecord> tcons;
  std::vector<SambaOpenRecord> opens;
  std::vector<SambaLockCount> locks;
  std::vector<SambaOpenCount> openCounts;
};

// Which listing of `smbstatus --json` a text is: -p (sessions) or -S (tree connects).
enum class SambaListing { kSessions, kTcons };

// Reads smbstatus's JSON as a stream, keeping only the members used; other members (opens and
// locks too) are skipped. False (with a reason in *why, and `out` emptied) for what is not that
// listing: not JSON, truncated, its member missing, required members missing or of the wrong
// type.
bool ParseSambaStatusJson(std::istream& in, SambaStatus& out, std::string* why = nullptr,
                          SambaListing listing = SambaListing::kSessions);
bool ParseSambaStatusJson(std::string_view text, SambaStatus& out, std::string* why = nullptr,
                          SambaListing listing = SambaListing::kSessions);

// True when smbstatus said on stderr that it left records out of its JSON: it does so (and still
// exits with 0) for each string it cannot encode, such as a name that is not valid UTF-8.
bool SmbstatusDroppedRecords(std::string_view err);

// What ReadLockingDb reads of Samba's locking databases.
enum class LockingDbRead {
  kCounts,  // the number of opens per process and uid (out.openCounts)
  kFiles,   // every open (out.opens), and the byte-range locks per process and file (out.locks)
  kOpen,    // the open of process `pid` with share file id `shareFileId` (out.opens)
};

struct LockingDbQuery {
  LockingDbRead read = LockingDbRead::kFiles;
  std::uint64_t pid = 0;
  std::uint64_t shareFileId = 0;
};

enum class LockingDbResult {
  kOk,
  kAccessDenied,  // a database the caller may not open
  kFailed,        // a database tdb cannot open
  kBadRecord,     // a record that does not decode, even read again
};

// Reads Samba's locking databases, locking.tdb and brlock.tdb of `lockDirectory`, with the tdb
// library, as smbstatus does: without locks, passing over entries of processes that have ended
// (`alive`, when given, decides; else /proc). A missing database holds nothing (Samba creates
// them with the first client). Paths come as UTF-8 (see ValidUtf8). At most 4 Mi records; out's
// opens, locks and openCounts are left empty, with a reason in *why, unless kOk.
LockingDbResult ReadLockingDb(const std::string& lockDirectory, const LockingDbQuery& query,
                              SambaStatus& out, std::string* why = nullptr,
                              const std::function<bool(std::uint64_t pid)>& alive = {});

// One open of a locking.tdb record.
struct SambaShareModeEntry {
  SambaServerId server;
  std::uint32_t accessMask = 0;
  std::uint64_t shareFileId = 0;
  std::uint32_t uid = 0;
};

// Decodes a locking.tdb value in Samba 4.17's layout: a g_lock header (the exclusive holder and
// two epochs, 44 bytes; the number of shared holders; the shared holders), the length of the
// share_mode_data NDR blob and the blob (its service path, base name and stream name make the
// path: raw bytes into *path unless null), then 132-byte share_mode_entry records. False when
// it does not decode.
bool DecodeShareModeRecord(std::string_view value, std::vector<SambaShareModeEntry>& entries,
                           std::string* path);

// The locking database keeps names in UTF-8 whatever smb.conf's unix charset (Samba converts
// them when it stores them, and smbstatus converts them back, into names its JSON cannot carry
// unless that charset is UTF-8). A byte that does not decode as UTF-8 here becomes U+FFFD.
std::string ValidUtf8(std::string_view bytes);

// "2026-12-11T11:52:35.883014+00:00", "...+0000", "...Z": Unix seconds, or nullopt.
std::optional<std::int64_t> ParseIsoTime(std::string_view text);

}  // namespace linuxsys
