// Writes Samba 4.17's locking.tdb and brlock.tdb records with the tdb library, for the tests of
// the locking-database reader and of the backend over it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <tdb.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lockingdb {

inline void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
inline void PutU64(std::string& out, std::uint64_t v) {
  PutU32(out, static_cast<std::uint32_t>(v));
  PutU32(out, static_cast<std::uint32_t>(v >> 32));
}

inline std::string FileIdKey(std::uint64_t dev, std::uint64_t inode, std::uint64_t ext = 0) {
  std::string k;
  PutU64(k, dev);
  PutU64(k, inode);
  PutU64(k, ext);
  return k;
}

struct Entry {
  std::uint64_t pid;
  std::uint64_t shareFileId;
  std::uint32_t uid;
  std::uint32_t accessMask = 3;
  std::uint64_t uniqueId = 77;
  std::uint32_t taskId = 0;
  std::uint32_t vnn = 0xFFFFFFFF;
};

// A locking.tdb value: no holders, a share_mode_data blob naming the file, the entries.
inline std::string ShareModeRecord(const std::string& service, const std::string& base,
                                   const std::vector<Entry>& entries,
                                   const std::string& stream = "") {
  std::string v(44, '\0');
  PutU32(v, 0);  // shared holders
  std::string blob(72, '\0');
  blob[20] = stream.empty() ? 0 : 1;  // the stream name's pointer
  auto ndr = [&](const std::string& s) {
    PutU32(blob, static_cast<std::uint32_t>(s.size() + 1));
    PutU32(blob, 0);
    PutU32(blob, static_cast<std::uint32_t>(s.size() + 1));
    blob += s;
    blob.push_back('\0');
    while (blob.size() % 4) blob.push_back('\0');
  };
  ndr(service);
  ndr(base);
  if (!stream.empty()) ndr(stream);
  PutU32(v, static_cast<std::uint32_t>(blob.size()));
  v += blob;
  for (const auto& e : entries) {
    std::string r;
    PutU64(r, e.pid);
    PutU32(r, e.taskId);
    PutU32(r, e.vnn);
    PutU64(r, e.uniqueId);
    r.resize(72, '\0');
    PutU32(r, e.accessMask);
    r.resize(100, '\0');
    PutU64(r, e.shareFileId);
    PutU32(r, e.uid);
    r.resize(132, '\0');
    v += r;
  }
  return v;
}

// A brlock.tdb value: one 72-byte lock record for each pid.
inline std::string LockRecords(const std::vector<std::uint64_t>& pids) {
  std::string v;
  for (std::uint64_t pid : pids) {
    std::string r(16, '\0');
    PutU64(r, pid);
    r.resize(72, '\0');
    v += r;
  }
  return v;
}

// Replaces database `path` by one holding `records` (key, value), which a traversal meets in
// this order: one hash chain, newest record first.
inline void Store(const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& records) {
  ::unlink(path.c_str());
  TDB_CONTEXT* db = ::tdb_open(path.c_str(), 1, TDB_DEFAULT, O_RDWR | O_CREAT, 0600);
  if (!db) throw std::runtime_error("cannot create " + path);
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const auto& [k, v] = *it;
    TDB_DATA key{reinterpret_cast<unsigned char*>(const_cast<char*>(k.data())), k.size()};
    TDB_DATA value{reinterpret_cast<unsigned char*>(const_cast<char*>(v.data())), v.size()};
    if (::tdb_store(db, key, value, TDB_REPLACE) != 0) {
      ::tdb_close(db);
      throw std::runtime_error("cannot store into " + path);
    }
  }
  ::tdb_close(db);
}

}  // namespace lockingdb
