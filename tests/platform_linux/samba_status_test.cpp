/*
 * Tests the Linux Samba status readers against recorded smbstatus 4.17 output, hand-written JSON,
 * /proc/net socket tables and locking databases built in temporary directories. JSON is checked
 * per listing: the default call fills sessions, SambaListing::kTcons fills tree connects, and a
 * failed parse leaves nothing half-read. LockingDbTest writes locking.tdb and brlock.tdb through
 * the lockingdb helpers into a fresh mkdtemp directory and reads them back with ReadLockingDb.
 * Samba417LockingDbTest first patches recorded Samba 4.17 records so their processes carry a
 * chosen pid, because opens of ended processes are passed over.
 */
#include "platform/linux/samba_status.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/linux/samba_process.h"
#include "platform/linux/subprocess.h"
#include "tests/platform_linux/locking_db_writer.h"

namespace {

using namespace linuxsys;

// Reads the whole recorded file from the directory the build passes as SAMBA_TEST_DATA. A file
// that cannot be opened gives an empty string, so the assertions fail instead of crashing.
std::string Sample() {
  std::ifstream in(SAMBA_TEST_DATA "/smbstatus-4.17.json");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What smbstatus 4.17 printed for the demo server: five sessions (one over IPv6, one SMB1, one
// guest), their tree connects, five opens (two of one file) and two locks. Each listing takes its
// own member; opens and locks come from the locking database, never from this JSON.
TEST(ParseSambaStatusJson, ReadsRealSmbstatusOutput) {
  SambaStatus s;
  std::string why;
  // The stream overload is used here and the string overload below, so both entry points are
  // checked on the same text.
  std::istringstream stream(Sample());
  ASSERT_TRUE(ParseSambaStatusJson(stream, s, &why)) << why;
  EXPECT_EQ(s.version, "4.17.12-Debian");
  ASSERT_EQ(s.sessions.size(), 5u);
  const auto& bob6 = s.sessions[0];  // Samba's order is kept
  EXPECT_EQ(bob6.sessionId, "4164062943");
  EXPECT_EQ(bob6.server.pid, 19623u);
  // This exceeds the signed 64-bit range, so the reader must keep unique ids unsigned.
  EXPECT_EQ(bob6.server.uniqueId, 13093905076735154614u);
  // The largest 32-bit value.
  EXPECT_EQ(bob6.server.vnn, 4294967295u);
  EXPECT_EQ(bob6.uid, 1002);
  EXPECT_EQ(bob6.username, "demo-bob");
  EXPECT_EQ(bob6.remoteMachine, "::1");
  // hostname keeps Samba's family-prefixed form, which ParseClientEndpoint reads later, while
  // remoteMachine holds only the address.
  EXPECT_EQ(bob6.hostname, "ipv6:::1:51772");
  EXPECT_EQ(bob6.dialect, "SMB3_11");
  EXPECT_EQ(bob6.encryptionDegree, "none");
  EXPECT_FALSE(bob6.creationTime);  // 4.17 has none
  EXPECT_EQ(s.sessions[2].dialect, "NT1");
  EXPECT_EQ(s.sessions[3].username, "nobody");
  EXPECT_TRUE(s.tcons.empty() && s.opens.empty() && s.locks.empty());

  // Reusing s shows that a parse clears the other listing's members: the sessions from the first
  // call are gone.
  ASSERT_TRUE(ParseSambaStatusJson(Sample(), s, &why, SambaListing::kTcons)) << why;
  EXPECT_TRUE(s.sessions.empty());
  ASSERT_EQ(s.tcons.size(), 5u);
  EXPECT_EQ(s.tcons[0].sessionId, "249727135");
  EXPECT_EQ(s.tcons[0].server.pid, 19621u);
  EXPECT_EQ(s.tcons[0].service, "share");
  // Compared through ParseIsoTime, so no epoch seconds are hard-coded here.
  EXPECT_EQ(s.tcons[0].connectedAt, ParseIsoTime("2026-12-11T12:17:58+00:00"));
}

TEST(ParseSambaStatusJson, ServerThatNeverHadAClientHasNoFileMembers) {
  // smbstatus leaves open_files out while locking.tdb does not exist yet.
  SambaStatus s;
  // Without open_files (or any lock member) the parse must still succeed.
  ASSERT_TRUE(ParseSambaStatusJson(
      R"({"timestamp": "x", "version": "4.17.12-Debian", "sessions": {}, "tcons": {}})", s));
  EXPECT_TRUE(s.sessions.empty());
  EXPECT_TRUE(s.opens.empty());
  EXPECT_TRUE(s.locks.empty());
}

TEST(ParseSambaStatusJson, UsesTheSessionCreationTimeOfNewerSamba) {
  SambaStatus s;
  // Newer Samba adds creation_time with microseconds and an offset, and this sample gives pid as a
  // JSON number rather than a string.
  ASSERT_TRUE(ParseSambaStatusJson(R"({"sessions": {"7": {
      "server_id": {"pid": 42, "unique_id": "9"}, "username": "u", "remote_machine": "m",
      "hostname": "ipv4:10.0.0.1:1", "session_dialect": "SMB3_11",
      "creation_time": "2024-03-01T10:00:00.123456+01:00",
      "encryption": {"cipher": "AES-128-GCM", "degree": "full"}}}})",
                                   s));
  ASSERT_EQ(s.sessions.size(), 1u);
  // 10:00 at +01:00 is 09:00 UTC, and the fraction is dropped, so it equals the whole-second Z
  // form.
  EXPECT_EQ(s.sessions[0].creationTime, ParseIsoTime("2024-03-01T09:00:00Z"));
  EXPECT_EQ(s.sessions[0].encryptionDegree, "full");
  // No uid member here, so uid stays empty rather than becoming zero.
  EXPECT_FALSE(s.sessions[0].uid);
  EXPECT_EQ(s.sessions[0].server.pid, 42u);  // numbers as well as strings
}

TEST(ParseSambaStatusJson, RejectsWhatIsNotItsOutput) {
  const std::string sample = Sample();
  // Only the username-a-number case uses this otherwise valid session, appending a second username
  // that is a number; that member alone must make it fail.
  const std::string session = R"("server_id": {"pid": "5", "unique_id": "1"}, "username": "u",
      "remote_machine": "m", "hostname": "h", "session_dialect": "d")";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"garbage", "Segmentation fault\n"},
      {"truncated", sample.substr(0, sample.size() / 2)},
      {"cut before the last brace", sample.substr(0, sample.rfind('}'))},
      {"an array", "[]"},
      {"no sessions member", R"({"version": "4.17"})"},
      {"sessions not an object", R"({"sessions": []})"},
      {"session not an object", R"({"sessions": {"1": 3}})"},
      {"username missing", R"({"sessions": {"1": {"server_id": {"pid": "5", "unique_id": "1"},
          "remote_machine": "m", "hostname": "h", "session_dialect": "d"}}})"},
      {"username a number", R"({"sessions": {"1": {)" + session + R"(, "username": 5}}})"},
      {"pid not a number", R"({"sessions": {"1": {"server_id": {"pid": "x5", "unique_id": "1"},
          "username": "u", "remote_machine": "m", "hostname": "h", "session_dialect": "d"}}})"},
      {"pid negative", R"({"sessions": {"1": {"server_id": {"pid": -5, "unique_id": "1"},
          "username": "u", "remote_machine": "m", "hostname": "h", "session_dialect": "d"}}})"},
      {"pid too large", R"({"sessions": {"1": {"server_id": {"pid": "99999999999", "unique_id":
          "1"}, "username": "u", "remote_machine": "m", "hostname": "h", "session_dialect":
          "d"}}})"},
      {"unique id missing", R"({"sessions": {"1": {"server_id": {"pid": "5"}, "username": "u",
          "remote_machine": "m", "hostname": "h", "session_dialect": "d"}}})"},
      {"a second value", R"({"sessions": {}} {"sessions": {}})"},
      {"text after it", R"({"sessions": {}} Segmentation fault)"},
  };
  // Each case starts with version already set, so the check below proves that a failed parse
  // clears what was there, not only what it added.
  for (const auto& c : cases) {
    SambaStatus s;
    s.version = "left over";
    std::string why;
    EXPECT_FALSE(ParseSambaStatusJson(c.text, s, &why)) << c.what;
    // The reason must be filled on every failure so a caller can report it.
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_TRUE(s.sessions.empty() && s.version.empty()) << c.what << ": nothing half-read kept";
  }
  // The tree connect listing: its member, and each tree connect's session.
  SambaStatus s;
  // kTcons requires the tcons member; a sessions member alone does not satisfy it.
  EXPECT_FALSE(ParseSambaStatusJson(R"({"sessions": {}})", s, nullptr, SambaListing::kTcons));
  // This tree connect has no session_id, which the real output carries, so it is refused.
  EXPECT_FALSE(ParseSambaStatusJson(R"({"tcons": {"1": {"server_id": {"pid": "5", "unique_id":
      "1"}, "service": "share"}}})",
                                    s, nullptr, SambaListing::kTcons));
}

TEST(SmbstatusDroppedRecords, RecognisesWhatSmbstatusSaysWhenItLeavesRecordsOut) {
  // What smbstatus 4.17 printed for an open of a name in ISO-8859-1 (and exited with 0).
  EXPECT_TRUE(SmbstatusDroppedRecords(
      "json_add_string: Unable to add string [filename], could not create string object\n"));
  // Only the json_add_string failure counts: empty stderr and an unrelated configuration warning
  // do not.
  EXPECT_FALSE(SmbstatusDroppedRecords(""));
  EXPECT_FALSE(SmbstatusDroppedRecords("Global parameter smb2 leases found in service section!\n"));
}

TEST(ParseIsoTime, ReadsSambasFormsAndRefusesOthers) {
  EXPECT_EQ(ParseIsoTime("1970-01-01T00:00:00Z"), 0);
  // Worked: 17:47:58+05:30 minus 5:30 and 07:17:58-05:00 plus 5:00 both give 12:17:58 UTC, so all
  // forms equal 1796991478; the offset may have a colon or not.
  EXPECT_EQ(ParseIsoTime("2026-12-11T12:17:58.814438+00:00"), 1796991478);
  EXPECT_EQ(ParseIsoTime("2026-12-11T12:17:58.814438+0000"), 1796991478);
  EXPECT_EQ(ParseIsoTime("2026-12-11T17:47:58+05:30"), 1796991478);
  EXPECT_EQ(ParseIsoTime("2026-12-11T07:17:58-05:00"), 1796991478);
  // Refused: no time, no zone, month 13, hour 25, a dot with no digits, trailing text, and a
  // non-digit in the year.
  for (const char* bad :
       {"", "2026-12-11", "2026-12-11T12:17:58", "2026-13-11T12:17:58Z", "2026-12-11T25:17:58Z",
        "2026-12-11T12:17:58.Z", "2026-12-11T12:17:58Z trailing", "20x6-12-11T12:17:58Z"})
    EXPECT_FALSE(ParseIsoTime(bad)) << bad;
}

TEST(ParseClientEndpoint, ReadsSambasEndpointForms) {
  // The last colon splits off the port, and address holds the octets in order.
  auto v4 = ParseClientEndpoint("ipv4:127.0.0.1:45758");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->family, AF_INET);
  EXPECT_EQ(v4->port, 45758);
  EXPECT_EQ(v4->address[0], 127);
  EXPECT_EQ(v4->address[3], 1);
  // Here the address ::1 itself contains colons, so the port must come after the last colon;
  // address[15] is the final byte of ::1.
  auto v6 = ParseClientEndpoint("ipv6:::1:51772");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->family, AF_INET6);
  EXPECT_EQ(v6->port, 51772);
  EXPECT_EQ(v6->address[15], 1);
  EXPECT_TRUE(ParseClientEndpoint("ipv6:[fe80::1]:445"));
  // Refused: no family prefix, no port, an octet above 255, a port above 65535, and an unknown
  // family.
  for (const char* bad : {"", "127.0.0.1:445", "ipv4:127.0.0.1", "ipv4:300.0.0.1:1",
                          "ipv4:127.0.0.1:70000", "ipx:1:2"})
    EXPECT_FALSE(ParseClientEndpoint(bad)) << bad;
}

TEST(FindServerEndpoint, PicksTheServersSideOfTheClientsConnection) {
  const char* header =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n";
  // The listening socket, the client's own socket (local = the client's endpoint) and the
  // server's connection to it (remote = the client's endpoint).
  std::string v4 = std::string(header) +
                   "   0: 0100007F:ADD5 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 "
                   "0 100 1 0000000000000000 100 0 0 10 0\n"
                   "   1: 0100007F:B2BE 0100007F:ADD5 01 00000000:00000000 00:00000000 00000000 0 "
                   "0 200 1 0000000000000000 20 4 30 10 -1\n"
                   "   2: 0100007F:ADD5 0100007F:B2BE 01 00000000:00000000 00:00000000 00000000 0 "
                   "0 300 1 0000000000000000 20 4 30 10 -1\n";
  auto client = *ParseClientEndpoint("ipv4:127.0.0.1:45758");
  // Row 2 has the client as its remote end and inode 300 in the given set, so its local side is
  // returned; row 0, the listener, has no such remote.
  EXPECT_EQ(FindServerEndpoint(v4, false, client, {100, 300}), "127.0.0.1:44501");
  EXPECT_FALSE(FindServerEndpoint(v4, false, client, {100, 200}));  // not this process's socket
  // Empty text and a malformed row both give no endpoint rather than a crash.
  EXPECT_FALSE(FindServerEndpoint("", false, client, {300}));
  EXPECT_FALSE(FindServerEndpoint(std::string(header) + "   2: garbage\n", false, client, {300}));

  // The true flag selects the tcp6 layout, where each address is 32 hex digits.
  std::string v6 = std::string(header) +
                   "   0: 00000000000000000000000001000000:ADD5 "
                   "00000000000000000000000001000000:CA3C 01 00000000:00000000 00:00000000 "
                   "00000000 0 0 400 1 0000000000000000 20 4 30 10 -1\n"
                   "   1: 0000000000000000FFFF00000100007F:ADD5 "
                   "0000000000000000FFFF00000100007F:B2BE 01 00000000:00000000 00:00000000 "
                   "00000000 0 0 500 1 0000000000000000 20 4 30 10 -1\n";
  EXPECT_EQ(FindServerEndpoint(v6, true, *ParseClientEndpoint("ipv6:::1:51772"), {400}),
            "[::1]:44501");
  // An IPv4 client on a dual-stack socket shows as a mapped address.
  EXPECT_EQ(FindServerEndpoint(v6, true, client, {500}), "127.0.0.1:44501");
}

// The kernel's endpoints read the same as the table's.
TEST(FormatEndpoint, WritesEndpointsAsTheTransportShowsThem) {
  struct Case {
    const char* client;
    const char* shown;
  } cases[] = {
      {"ipv4:192.0.2.7:445", "192.0.2.7:445"},
      {"ipv6:::1:445", "[::1]:445"},
      {"ipv6:fe80::1:139", "[fe80::1]:139"},
      {"ipv6:::ffff:127.0.0.1:445", "127.0.0.1:445"},  // a dual-stack socket's IPv4 peer
  };
  // IPv6 is bracketed so the port colon is unambiguous, and a mapped ::ffff: address prints as
  // IPv4, matching FindServerEndpoint's output.
  for (const auto& c : cases) EXPECT_EQ(FormatEndpoint(*ParseClientEndpoint(c.client)), c.shown);
}

// Locking records built here, read from a locking.tdb and brlock.tdb of their own.
class LockingDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so pattern names the new directory afterwards; if it
    // fails, the test body is skipped.
    char pattern[] = "/tmp/locking-db-test-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    dir_ = pattern;
  }
  // Runs even after a failed assertion, so no databases are left in /tmp.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  using Records = std::vector<std::pair<std::string, std::string>>;
  // Both files are written on every call, even when the brlock list is empty.
  void Store(const Records& locking, const Records& brlock = {}) {
    lockingdb::Store(dir_ + "/locking.tdb", locking);
    lockingdb::Store(dir_ + "/brlock.tdb", brlock);
  }
  LockingDbResult Read(LockingDbQuery q, SambaStatus& s, std::string* why = nullptr) {
    return ReadLockingDb(dir_, q, s, why);
  }

  std::string dir_;
};

TEST_F(LockingDbTest, ReadsOpensLocksAndCountsWithTheirNames) {
  const std::uint64_t self = ::getpid();
  // Open tuples follow the order the assertions read back: pid, share file id, uid, access mask,
  // unique id, then task id and vnn. The first open has no vnn, so it reads as 4294967295.
  Store({{lockingdb::FileIdKey(65024, 10953859),
          lockingdb::ShareModeRecord("/srv/share", "budget.ods", {{self, 3, 1002, 3, 1309, 0}})},
         {lockingdb::FileIdKey(65024, 11, 5),
          lockingdb::ShareModeRecord(
              "/srv", "a\tb\nc\\d \xff",
              {{self, 4294967296u, 0, 0x120089, 7, 1, 2}, {self, 6, 1002, 3}}, ":s:$DATA")}},
        {{lockingdb::FileIdKey(65024, 10953859), lockingdb::LockRecords({self, self})}});
  SambaStatus s;
  std::string why;
  ASSERT_EQ(Read({LockingDbRead::kFiles}, s, &why), LockingDbResult::kOk) << why;
  ASSERT_EQ(s.opens.size(), 3u);
  // The order is not relied on. Sorting by share file id gives 3, 6, 4294967296, putting the
  // 64-bit one at index 2.
  std::sort(s.opens.begin(), s.opens.end(),
            [](const auto& a, const auto& b) { return a.shareFileId < b.shareFileId; });
  const auto& o = s.opens[0];
  EXPECT_EQ(o.server.pid, self);
  EXPECT_EQ(o.server.vnn, 4294967295u);
  EXPECT_EQ(o.server.uniqueId, 1309u);
  EXPECT_EQ(o.fileId, (SambaFileId{65024, 10953859, 0}));
  EXPECT_EQ(o.shareFileId, 3u);
  EXPECT_EQ(o.uid, 1002);
  EXPECT_EQ(o.accessMask, 3u);
  EXPECT_EQ(o.path, "/srv/share/budget.ods");
  EXPECT_EQ(s.opens[2].server.taskId, 1u);
  EXPECT_EQ(s.opens[2].server.vnn, 2u);
  EXPECT_EQ(s.opens[2].fileId, (SambaFileId{65024, 11, 5}));
  EXPECT_EQ(s.opens[2].shareFileId, 4294967296u);  // 64 bits in the record
  EXPECT_EQ(s.opens[2].accessMask, 0x120089u);
  // Names keep any byte; a byte that is not UTF-8 shows as U+FFFD; the stream name follows.
  EXPECT_EQ(s.opens[2].path, "/srv/a\tb\nc\\d \xEF\xBF\xBD:s:$DATA");
  ASSERT_EQ(s.locks.size(), 1u);
  EXPECT_EQ(s.locks[0].pid, self);
  EXPECT_EQ(s.locks[0].fileId, o.fileId);
  EXPECT_EQ(s.locks[0].count, 2u);

  // Counts group opens by uid: uid 0 has one, and uid 1002 has two (share file ids 3 and 6).
  ASSERT_EQ(Read({LockingDbRead::kCounts}, s, &why), LockingDbResult::kOk) << why;
  ASSERT_EQ(s.openCounts.size(), 2u);
  std::sort(s.openCounts.begin(), s.openCounts.end(),
            [](const auto& a, const auto& b) { return a.uid < b.uid; });
  EXPECT_EQ(s.openCounts[0].uid, 0);
  EXPECT_EQ(s.openCounts[0].count, 1u);
  EXPECT_EQ(s.openCounts[1].uid, 1002);
  EXPECT_EQ(s.openCounts[1].count, 2u);
  // The counts query leaves opens and locks empty even though s held them from the previous read.
  EXPECT_TRUE(s.opens.empty() && s.locks.empty());
}

TEST_F(LockingDbTest, RefusesARecordThatDoesNotDecode) {
  const std::uint64_t self = ::getpid();
  // good holds one open. Each copy breaks one byte: noNul overwrites the byte right after "/srv",
  // and relative turns its leading '/' into 's'.
  const std::string good = lockingdb::ShareModeRecord("/srv", "f", {{self, 1, 0}});
  std::string noNul = good;
  noNul[good.find("/srv") + 4] = 'x';
  std::string relative = good;
  relative[good.find("/srv")] = 's';
  struct Case {
    const char* what;
    Records locking, brlock = {};
  } cases[] = {
      {"cut inside its last open", {{lockingdb::FileIdKey(1, 2), good.substr(0, good.size() - 7)}}},
      {"shorter than its header", {{lockingdb::FileIdKey(1, 2), good.substr(0, 40)}}},
      {"a name without its NUL", {{lockingdb::FileIdKey(1, 2), noNul}}},
      {"a service path that is not absolute", {{lockingdb::FileIdKey(1, 2), relative}}},
      {"a key that is no file id", {{"x", good}}},
      {"a lock record cut",
       {},
       {{lockingdb::FileIdKey(1, 2), lockingdb::LockRecords({self}) + "x"}}},
  };
  // Store rewrites both files for each case, so every case is read on its own.
  for (const auto& c : cases) {
    Store(c.locking, c.brlock);
    SambaStatus s;
    std::string why;
    // A readable database with an undecodable record gives kBadRecord, kept apart from kFailed.
    EXPECT_EQ(Read({LockingDbRead::kFiles}, s, &why), LockingDbResult::kBadRecord) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_TRUE(s.opens.empty() && s.locks.empty()) << c.what;
  }
  // A database that is not one.
  std::ofstream(dir_ + "/locking.tdb") << "not a tdb";
  SambaStatus s;
  EXPECT_EQ(Read({LockingDbRead::kFiles}, s), LockingDbResult::kFailed);
}

TEST(ValidUtf8, ShowsEachByteThatDoesNotDecodeAsAReplacementCharacter) {
  // The UTF-8 bytes of U+FFFD.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"caf\xE9.txt", "caf" + r + ".txt"},  // ISO-8859-1
      {"\xC0\xAF", r + r},                  // overlong
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"ab\xE2\x82", "ab" + r + r},         // cut at the end
      {"\xFF\xFE", r + r},
      {"", ""},
  };
  // One replacement per byte of a rejected sequence: the overlong pair gives two, the surrogate
  // three, and the sequence past U+10FFFF four.
  for (const auto& c : cases) EXPECT_EQ(ValidUtf8(c.in), c.out) << c.in;
}

// Records Samba 4.17 wrote (a file with a delete pending, a file opened twice, a file with two
// byte-range locks) in a locking.tdb and brlock.tdb of their own, read as the backend reads them.
class Samba417LockingDbTest : public LockingDbTest {
 protected:
  // Writes the sample records, their processes made `pid`; `change` may alter them (database
  // name, key, value) before they are stored.
  void Store(std::uint64_t pid,
             const std::function<void(std::vector<std::array<std::string, 3>>&)>& change = {}) {
    std::vector<std::array<std::string, 3>> records;
    // The file holds whitespace-separated triples: database name, hex key, hex value.
    std::ifstream in(SAMBA_TEST_DATA "/locking-4.17-records.txt");
    std::string name, key, value;
    // Turns hex pairs into bytes; a trailing odd digit is ignored.
    auto bytes = [](const std::string& hex) {
      std::string out;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      return out;
    };
    auto put = [&](std::string& v, std::size_t at) {
      // Writes pid as 8 bytes, least significant first, starting at offset at.
      for (int i = 0; i < 8; ++i) v[at + i] = static_cast<char>(pid >> (8 * i));
    };
    while (in >> name >> key >> value) {
      std::string v = bytes(value);
      if (name == "locking.tdb") {
        std::uint32_t blob = 0;
        // Reads a little-endian 32-bit length from bytes 48 to 51; the pid is then written at 52
        // plus that length and every 132 bytes after.
        for (int i = 3; i >= 0; --i) blob = (blob << 8) | static_cast<unsigned char>(v[48 + i]);
        for (std::size_t at = 52 + blob; at < v.size(); at += 132) put(v, at);
      } else {
        // brlock values get the pid at byte 16 of each 72-byte step.
        for (std::size_t at = 0; at < v.size(); at += 72) put(v, at + 16);
      }
      records.push_back({name, bytes(key), v});
    }
    ASSERT_FALSE(records.empty());
    // change runs after the pid patching, so its edits are what gets stored.
    if (change) change(records);
    Records locking, brlock;
    for (const auto& [db, k, v] : records)
      (db == "locking.tdb" ? locking : brlock).push_back({k, v});
    LockingDbTest::Store(locking, brlock);
  }

  // Collapses the result to success or not, so these tests cannot tell kBadRecord from kFailed.
  bool Read(LockingDbQuery q, SambaStatus& s, std::string* why) {
    return LockingDbTest::Read(q, s, why) == LockingDbResult::kOk;
  }
};

TEST_F(Samba417LockingDbTest, ReadsSamba417Records) {
  const long self = ::getpid();
  Store(self);
  SambaStatus s;
  std::string why;
  ASSERT_TRUE(Read({LockingDbRead::kFiles}, s, &why)) << why;
  ASSERT_EQ(s.opens.size(), 3u);
  std::sort(s.opens.begin(), s.opens.end(),
            [](const auto& a, const auto& b) { return a.shareFileId < b.shareFileId; });
  // The delete pending puts a delete token before the names.
  EXPECT_EQ(s.opens[0].path, "/tmp/gexp/share/load/doomed");
  EXPECT_EQ(s.opens[0].fileId, (SambaFileId{65024, 14353729, 0}));
  EXPECT_EQ(s.opens[0].shareFileId, 4u);
  EXPECT_EQ(s.opens[0].accessMask, 0x130003u);
  EXPECT_EQ(s.opens[0].uid, 65534);
  EXPECT_EQ(s.opens[0].server.pid, static_cast<std::uint64_t>(self));
  EXPECT_EQ(s.opens[0].server.uniqueId, 18367207831652057196u);
  EXPECT_EQ(s.opens[0].server.vnn, 4294967295u);
  for (int i : {1, 2}) {
    EXPECT_EQ(s.opens[i].path, "/tmp/gexp/share/load/f1");
    EXPECT_EQ(s.opens[i].fileId, (SambaFileId{65024, 10953523, 0}));
    EXPECT_EQ(s.opens[i].accessMask, 0x120003u);
    // The twice-opened file has share file ids 5 and 6, following the deleted file's 4 after
    // sorting.
    EXPECT_EQ(s.opens[i].shareFileId, 4u + i);
  }
  ASSERT_EQ(s.locks.size(), 1u);
  EXPECT_EQ(s.locks[0].fileId, (SambaFileId{65024, 10952817, 0}));
  EXPECT_EQ(s.locks[0].count, 2u);

  // All three opens share one pid and uid 65534, giving a single count row of 3.
  ASSERT_TRUE(Read({LockingDbRead::kCounts}, s, &why)) << why;
  ASSERT_EQ(s.openCounts.size(), 1u);
  EXPECT_EQ(s.openCounts[0].pid, static_cast<std::uint64_t>(self));
  EXPECT_EQ(s.openCounts[0].uid, 65534);
  EXPECT_EQ(s.openCounts[0].count, 3u);
  EXPECT_TRUE(s.opens.empty());

  // kOpen with a pid and share file id 5 returns just that open and does not fill locks.
  ASSERT_TRUE(Read({LockingDbRead::kOpen, static_cast<std::uint64_t>(self), 5}, s, &why)) << why;
  ASSERT_EQ(s.opens.size(), 1u);
  EXPECT_EQ(s.opens[0].shareFileId, 5u);
  EXPECT_TRUE(s.locks.empty());
}

TEST_F(Samba417LockingDbTest, PassesOverEndedProcessesButNeverOverARecordItCannotRead) {
  // 4194303 is above any pid this test meets: like smbstatus, its opens and locks do not count.
  Store(4194303);
  SambaStatus s;
  std::string why;
  // Opens of an ended process are skipped without failing the read.
  ASSERT_TRUE(Read({LockingDbRead::kFiles}, s, &why)) << why;
  EXPECT_TRUE(s.opens.empty());
  EXPECT_TRUE(s.locks.empty());

  Store(::getpid(), [](auto& records) {  // cut inside its last open
    // The first stored record loses its last seven bytes.
    records[0][2].resize(records[0][2].size() - 7);
  });
  EXPECT_FALSE(Read({LockingDbRead::kFiles}, s, &why));
  EXPECT_NE(why.find("not understood"), std::string::npos) << why;
  // The counts query must refuse the same record, not skip it.
  EXPECT_FALSE(Read({LockingDbRead::kCounts}, s, &why));
}

TEST_F(Samba417LockingDbTest, ServerWithoutDatabasesYetHasNoOpens) {
  // Samba creates locking.tdb with the first client.
  SambaStatus s;
  std::string why;
  // No Store call, so the directory has no databases, yet the read still succeeds.
  ASSERT_TRUE(Read({LockingDbRead::kFiles}, s, &why)) << why;
  EXPECT_TRUE(s.opens.empty() && s.locks.empty());
}

}  // namespace
