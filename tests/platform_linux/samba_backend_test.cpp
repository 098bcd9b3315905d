// The Samba backend against scripted stand-ins for smbstatus, smbcontrol, smbclient, testparm and
// Python, over locking databases written here:
// how it reads, joins and measures what Samba reports, and that every failure of a tool gives
// the call's error.
#include "platform/linux/samba_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/linux/samba_config.h"
#include "platform/linux/samba_process.h"
#include "platform/linux/subprocess.h"
#include "tests/platform_linux/locking_db_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace linuxsys;
using namespace std::chrono_literals;

std::string Read(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const fs::path& p, const std::string& text) {
  std::ofstream(p) << text;
}

std::string IsoAgo(int seconds) {
  std::time_t t = std::time(nullptr) - seconds;
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000+00:00", std::gmtime(&t));
  return text;
}

struct SessionJson {
  std::string id;
  long pid;
  long uid;
  std::string user;
  std::string machine = "127.0.0.1";
  std::string hostname = "ipv4:127.0.0.1:40000";
  std::string dialect = "SMB3_11";
  std::string degree = "none";
  std::string created = {};  // creation_time of Samba 4.20, empty for 4.17
};

std::string ServerId(long pid, const std::string& unique = "77") {
  return R"("server_id": {"pid": ")" + std::to_string(pid) +
         R"(", "task_id": "0", "vnn": "4294967295", "unique_id": ")" + unique + R"("})";
}

std::string Sessions(const std::vector<SessionJson>& sessions) {
  std::string out = R"("sessions": {)";
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const auto& s = sessions[i];
    out += (i ? ", " : "") + ("\"" + s.id + "\": {") + R"("session_id": ")" + s.id + "\", " +
           ServerId(s.pid) + ", \"uid\": " + std::to_string(s.uid) + R"(, "username": ")" + s.user +
           R"(", "remote_machine": ")" + s.machine + R"(", "hostname": ")" + s.hostname +
           R"(", "session_dialect": ")" + s.dialect +
           R"(", "encryption": {"cipher": "-", "degree": ")" + s.degree + "\"}" +
           (s.created.empty() ? "" : R"(, "creation_time": ")" + s.created + "\"") + "}";
  }
  return out + "}";
}

std::string Tcon(const std::string& id, const std::string& session, long pid, int agoSeconds) {
  return "\"" + id + R"(": {"service": "share", )" + ServerId(pid) + R"(, "session_id": ")" +
         session + R"(", "connected_at": ")" + IsoAgo(agoSeconds) + "\"}";
}

// An open in Samba's locking database.
struct OpenLine {
  std::string path;
  long pid;
  long uid;
  int shareFileId;
  unsigned mask = 3;
  long inode = 100;
  std::string unique = "77";
};

// A process's byte-range locks on a file.
struct LockLine {
  long pid;
  long inode;
  int count;
};

// Writes locking.tdb and brlock.tdb of `dir` with these opens and locks: opens of one path and
// inode share a record (file id 65024, inode, the n-th other path of that inode), met in the
// order given.
void StoreOpens(const fs::path& dir, const std::vector<OpenLine>& opens,
                const std::vector<LockLine>& locks) {
  struct Record {
    std::string path;
    long inode;
    std::uint64_t ext;
    std::vector<lockingdb::Entry> entries;
  };
  std::vector<Record> records;
  for (const auto& o : opens) {
    auto it = std::find_if(records.begin(), records.end(),
                           [&](const Record& r) { return r.inode == o.inode && r.path == o.path; });
    if (it == records.end()) {
      const auto ext = std::count_if(records.begin(), records.end(),
                                     [&](const Record& r) { return r.inode == o.inode; });
      records.push_back({o.path, o.inode, static_cast<std::uint64_t>(ext), {}});
      it = records.end() - 1;
    }
    it->entries.push_back({static_cast<std::uint64_t>(o.pid),
                           static_cast<std::uint64_t>(o.shareFileId),
                           static_cast<std::uint32_t>(o.uid), o.mask, std::stoull(o.unique)});
  }
  std::vector<std::pair<std::string, std::string>> locking, brlock;
  for (const auto& r : records) {
    const auto slash = r.path.rfind('/');
    locking.push_back(
        {lockingdb::FileIdKey(65024, r.inode, r.ext),
         lockingdb::ShareModeRecord(r.path.substr(0, slash), r.path.substr(slash + 1), r.entries)});
  }
  for (const auto& l : locks)
    brlock.push_back({lockingdb::FileIdKey(65024, l.inode),
                      lockingdb::LockRecords(std::vector<std::uint64_t>(l.count, l.pid))});
  fs::create_directories(dir);
  lockingdb::Store((dir / "locking.tdb").string(), locking);
  lockingdb::Store((dir / "brlock.tdb").string(), brlock);
}

class SambaBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/samba-backend-test-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    dir_ = pattern;
    conf_ = dir_ / "smb.conf";
    Write(conf_, "[global]\n  netbios name = testbox\n  guest account = nobody\n");
    saved_ = SambaConfigPath();
    SetSambaConfigPath(conf_.string());
    tools_.smbstatus = Tool("smbstatus", "cat " + (dir_ / "status.json").string());
    tools_.smbcontrol = Tool("smbcontrol", "echo PONG from pid 1");
    tools_.smbclient = Tool("smbclient", "");
    tools_.python = Python("");
    tools_.testparm = Tool("testparm", "echo " + (dir_ / "lock").string());
    // The records name processes of the tests' own choosing.
    tools_.processAlive = [](std::uint64_t) { return true; };
    tools_.timeout = 2s;
    tools_.settle = 400ms;
    Status(Sessions({}));
    Opens({});
  }
  void TearDown() override {
    SetSambaConfigPath(saved_);
    ::unsetenv("SMB_MESSENGER_PORT");
    fs::remove_all(dir_);
  }

  // A stand-in for a tool: records its arguments (one line per call), then runs `body`.
  std::string Tool(const std::string& name, const std::string& body) {
    fs::path p = dir_ / name;
    Write(p, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + (dir_ / (name + ".args")).string() + "\n" +
                 body + "\n");
    ::chmod(p.c_str(), 0755);
    return p.string();
  }
  // Like Tool, but the script reads its standard input into NAME.in.
  std::string ToolReadingInput(const std::string& name, const std::string& body) {
    fs::path p = dir_ / name;
    Write(p, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + (dir_ / (name + ".args")).string() +
                 "\ncat > " + (dir_ / (name + ".in")).string() + "\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p.string();
  }
  // A stand-in for Python: a close request (recorded in close.args) runs `closeBody`.
  std::string Python(const std::string& closeBody) {
    fs::path p = dir_ / "python";
    Write(
        p,
        "#!/bin/sh\ncase \"$3\" in\n*MSG_SMB_CLOSE_FILE*)\n  shift 3\n  printf '%s\\n' \"$*\" >> " +
            (dir_ / "close.args").string() + "\n  " + closeBody + "\n  ;;\nesac\n");
    ::chmod(p.c_str(), 0755);
    return p.string();
  }
  // What smbstatus prints, for -p and -S alike (each listing reads its own member).
  void Status(const std::string& members) {
    const bool tcons = members.find("\"tcons\"") != std::string::npos;
    Write(dir_ / "status.json", "{" + members + (tcons ? "" : ", \"tcons\": {}") + "}");
  }
  void Opens(const std::vector<OpenLine>& opens, const std::vector<LockLine>& locks = {}) {
    StoreOpens(dir_ / "lock", opens, locks);
  }
  std::string Args(const std::string& tool) { return Read(dir_ / (tool + ".args")); }
  std::unique_ptr<SmbServerBackend> Backend() { return MakeSambaServerBackend(tools_); }

  fs::path dir_, conf_;
  std::string saved_;
  SambaTools tools_;
};

TEST_F(SambaBackendTest, EveryToolFailureIsTheCallsError) {
  struct Case {
    const char* what;
    std::string smbstatus;  // script body, or empty for a missing tool
    std::string smbcontrol;
    SmbStatus expected;
  } cases[] = {
      {"smbstatus missing", "", "echo PONG", SmbStatus::kToolMissing},
      {"garbage", "echo 'Segmentation fault'", "echo PONG", SmbStatus::kBadOutput},
      {"truncated", R"(printf '{"sessions": {"1": {"server_id": {"pid": "5")')", "echo PONG",
       SmbStatus::kBadOutput},
      {"not root", "echo '{}'; echo 'smbstatus only works as root!' >&2; exit 1", "echo PONG",
       SmbStatus::kAccessDenied},
      {"failing", "echo 'tdb error' >&2; exit 1", "echo PONG", SmbStatus::kToolFailed},
      {"hanging", "exec sleep 30", "echo PONG", SmbStatus::kTimeout},
      {"no server", R"(echo '{"sessions": {}, "tcons": {}}')",
       "echo \"Can't find pid for destination 'smbd'\" >&2; exit 1", SmbStatus::kNotRunning},
      {"server silent", R"(echo '{"sessions": {}, "tcons": {}}')", "exec sleep 30",
       SmbStatus::kTimeout},
      {"server odd", R"(echo '{"sessions": {}, "tcons": {}}')", "echo hello",
       SmbStatus::kBadOutput},
      {"idle server", R"(echo '{"sessions": {}, "tcons": {}}')", "echo PONG from pid 9",
       SmbStatus::kOk},
  };
  tools_.timeout = 500ms;
  for (const auto& c : cases) {
    tools_.smbstatus =
        c.smbstatus.empty() ? (dir_ / "absent").string() : Tool("smbstatus", c.smbstatus);
    tools_.smbcontrol = Tool("smbcontrol", c.smbcontrol);
    auto backend = Backend();
    std::vector<SmbSession> sessions(1);
    std::vector<SmbOpenFile> files(1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(backend->EnumSessions(sessions), c.expected) << c.what;
    EXPECT_EQ(backend->EnumOpenFiles(files), c.expected) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.what;
    EXPECT_TRUE(sessions.empty() && files.empty()) << c.what;
  }
}

TEST_F(SambaBackendTest, LockingDatabaseFailuresAreTheCallsError) {
  const long self = ::getpid();
  Status(Sessions({{"1", self, 1001, "alice"}}));
  const std::string lock = (dir_ / "lock").string();
  const std::string record = lockingdb::ShareModeRecord("/s", "f", {{1, 1, 0}});
  struct Case {
    const char* what;
    std::string testparm;  // script body, or empty for a missing testparm
    std::string locking;   // the value of locking.tdb's record, when not a valid one
    SmbStatus expected;
  } cases[] = {
      {"no testparm", "", "", SmbStatus::kToolMissing},
      {"testparm hanging", "exec sleep 30", "", SmbStatus::kTimeout},
      {"testparm failing", "echo 'Permission denied' >&2; exit 1", "", SmbStatus::kAccessDenied},
      {"no lock directory said", "echo", "", SmbStatus::kBadOutput},
      {"a record it cannot decode", "echo " + lock, record.substr(0, record.size() - 7),
       SmbStatus::kBadOutput},
      {"not a database", "echo " + lock, "not a database", SmbStatus::kToolFailed},
  };
  tools_.timeout = 500ms;
  for (const auto& c : cases) {
    tools_.testparm =
        c.testparm.empty() ? (dir_ / "absent").string() : Tool("testparm", c.testparm);
    if (c.locking == "not a database") {
      Write(dir_ / "lock" / "locking.tdb", c.locking);
    } else {
      lockingdb::Store(lock + "/locking.tdb",
                       {{lockingdb::FileIdKey(65024, 1), c.locking.empty() ? record : c.locking}});
    }
    auto backend = Backend();
    std::vector<SmbSession> sessions(1);
    std::vector<SmbOpenFile> files(1);
    EXPECT_EQ(backend->EnumSessions(sessions), c.expected) << c.what;
    EXPECT_EQ(backend->EnumOpenFiles(files), c.expected) << c.what;
    EXPECT_TRUE(sessions.empty() && files.empty()) << c.what;
  }
}

TEST_F(SambaBackendTest, SessionsSmbstatusLeftOutFailTheCallInsteadOfVanishing) {
  // smbstatus exits with 0 and says on stderr alone that a string could not go into its JSON.
  tools_.smbstatus = Tool("smbstatus", "cat " + (dir_ / "status.json").string() +
                                           "; echo 'json_add_string: Unable to add string "
                                           "[username], could not create string object' >&2");
  Status(Sessions({{"1", 501, 1001, "alice"}}));
  std::vector<SmbSession> sessions;
  EXPECT_EQ(Backend()->EnumSessions(sessions), SmbStatus::kBadOutput);
  EXPECT_TRUE(sessions.empty());
}

TEST_F(SambaBackendTest, UnreadableConfigurationFailsWithoutRunningATool) {
  SetSambaConfigPath((dir_ / "missing.conf").string());
  std::vector<SmbSession> sessions;
  EXPECT_EQ(Backend()->EnumSessions(sessions), SmbStatus::kNoConfig);
  EXPECT_EQ(Args("smbstatus"), "");
}

TEST_F(SambaBackendTest, AsksEachToolOnlyForWhatTheCallNeeds) {
  const std::string conf = conf_.string();
  auto backend = Backend();
  std::vector<SmbSession> sessions;
  ASSERT_EQ(backend->EnumSessions(sessions), SmbStatus::kOk);
  // The session list as JSON, and from the locking database the open counts alone.
  EXPECT_EQ(Args("smbstatus"), "--configfile=" + conf + " --json --processes\n");
  const std::string asked = "-s --parameter-name=lock directory " + conf + "\n";
  EXPECT_EQ(Args("testparm"), asked);  // where the databases are: Samba knows
  EXPECT_EQ(Args("smbcontrol"), "--configfile=" + conf + " --timeout=2 smbd ping\n");
  std::vector<SmbOpenFile> files;
  ASSERT_EQ(backend->EnumOpenFiles(files), SmbStatus::kOk);
  EXPECT_EQ(Args("testparm"), asked);  // and it does not change with smb.conf unchanged
  fs::remove(dir_ / "smbstatus.args");

  // Tree connects only where a session's start needs them: two sessions in one process.
  Status(Sessions({{"1", 501, 1001, "alice"}, {"2", 502, 1001, "alice"}}));
  ASSERT_EQ(backend->EnumSessions(sessions), SmbStatus::kOk);
  EXPECT_EQ(Args("smbstatus"), "--configfile=" + conf + " --json --processes\n");
  Status(Sessions({{"1", 501, 1001, "alice"}, {"2", 501, 1001, "alice"}}));
  ASSERT_EQ(backend->EnumSessions(sessions), SmbStatus::kOk);
  EXPECT_EQ(Args("smbstatus"),
            "--configfile=" + conf + " --json --processes\n--configfile=" + conf +
                " --json --processes\n--configfile=" + conf + " --json --shares\n");

  // A changed smb.conf may move the databases: Samba is asked again.
  EXPECT_EQ(Args("testparm"), asked);
  Write(conf_, "[global]\n  netbios name = testbox\n  lock directory = /elsewhere\n");
  ASSERT_EQ(backend->EnumOpenFiles(files), SmbStatus::kOk);
  EXPECT_EQ(Args("testparm"), asked + asked);
}

TEST_F(SambaBackendTest, OpensBelongToTheSessionOfTheirProcessWhateverAccountTheyRunAs) {
  // Samba's open records name the serving process and the uid the open runs as: on a share
  // with "force user" another account's, with "admin users" root's.
  Status(Sessions({{"1", 501, 1001, "alice"},
                   {"2", 502, 1002, "bob"},
                   {"3", 503, 1001, "alice"},  // two sessions over one connection
                   {"4", 503, 1002, "bob"}}));
  Opens({{"/s/forced1", 501, 1002, 1},  // alice's connection, forced to bob's account
         {"/s/forced2", 501, 1002, 2},
         {"/s/admin", 501, 0, 3},  // alice as an admin user: root
         {"/s/own", 502, 1002, 1},
         {"/s/bobs", 503, 1002, 1},  // the uid tells the two sessions of 503 apart
         {"/s/alices1", 503, 1001, 2},
         {"/s/alices2", 503, 1001, 3},
         {"/s/neither", 503, 0, 4},  // neither's uid: the first session of the process
         {"/s/orphan", 504, 3999999, 1}});
  std::vector<SmbSession> s;
  ASSERT_EQ(Backend()->EnumSessions(s), SmbStatus::kOk);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].opens, 3u);
  EXPECT_EQ(s[1].opens, 1u);
  EXPECT_EQ(s[2].opens, 3u);
  EXPECT_EQ(s[3].opens, 1u);

  std::vector<SmbOpenFile> f;
  ASSERT_EQ(Backend()->EnumOpenFiles(f), SmbStatus::kOk);
  std::map<std::string, std::string> userOf;
  for (const auto& x : f) userOf[x.path] = x.user;
  const std::map<std::string, std::string> expected = {
      {"/s/forced1", "alice"}, {"/s/forced2", "alice"}, {"/s/admin", "alice"},
      {"/s/own", "bob"},       {"/s/bobs", "bob"},      {"/s/alices1", "alice"},
      {"/s/alices2", "alice"}, {"/s/neither", "alice"}, {"/s/orphan", "3999999"}};
  EXPECT_EQ(userOf, expected);  // the session's user; without a session, the uid's account
}

TEST_F(SambaBackendTest, SessionsCarryTheirRealState) {
  const long self = ::getpid(), parent = ::getppid();
  const long gone = 4194303;  // above any pid this test meets: nothing to read in /proc
  Status(Sessions({
             {"1", self, 1001, "alice"},
             {"2", self, 1001, "alice", "127.0.0.1", "ipv4:127.0.0.1:40002"},
             {"3", gone, 65534, "nobody", "10.0.0.7", "ipv4:10.0.0.7:5000", "SMB2_10", "partial"},
             {"4", gone, 1002, "bob", "::1", "ipv6:::1:5001", "SMB3_11", "full", IsoAgo(30)},
             {"5", gone, 1003, "", "host", "ipv4:10.0.0.8:5002", "NT1"},
             {"6", parent, 1004, "NOBODY"},
         }) +
         ", \"tcons\": {" + Tcon("10", "1", self, 100) + ", " + Tcon("11", "2", self, 50) + ", " +
         Tcon("12", "2", self, 70) + "}");
  Opens({{"/s/a", self, 1001, 1},
         {"/s/b", self, 1001, 2},
         {"/s/c", self, 1001, 3},
         {"/s/d", gone, 65534, 1},
         {"/s/e", self, 4242, 4}});
  std::vector<SmbSession> s;
  ASSERT_EQ(Backend()->EnumSessions(s), SmbStatus::kOk);
  ASSERT_EQ(s.size(), 6u);

  EXPECT_EQ(s[0].computer, "127.0.0.1");
  EXPECT_EQ(s[0].user, "alice");
  EXPECT_EQ(s[0].clientType, "SMB3_11");
  EXPECT_EQ(s[0].transport, "TCP");  // no such connection in this process
  // Opens go to their process's session of their uid (of several, the first); one of another
  // uid to the process's first session.
  EXPECT_EQ(s[0].opens, 4u);
  EXPECT_EQ(s[1].opens, 0u);
  EXPECT_EQ(s[2].opens, 1u);
  // Two sessions in one process: each from its own first tree connect.
  EXPECT_NEAR(s[0].secondsConnected, 100, 3);
  EXPECT_NEAR(s[1].secondsConnected, 70, 3);
  // Nothing known about it: 0, not a guess.
  EXPECT_EQ(s[2].secondsConnected, 0u);
  EXPECT_EQ(s[2].secondsIdle, 0u);
  // Samba 4.20's own session start.
  EXPECT_NEAR(s[3].secondsConnected, 30, 3);
  // Alone in its process: the process's start.
  auto parentStart = ProcessStartTime(static_cast<pid_t>(parent));
  ASSERT_TRUE(parentStart);
  EXPECT_NEAR(s[5].secondsConnected, std::time(nullptr) - *parentStart, 3);

  EXPECT_FALSE(s[0].guest);
  EXPECT_TRUE(s[2].guest);  // the guest account
  EXPECT_TRUE(s[4].guest);  // anonymous
  EXPECT_TRUE(s[5].guest);  // account names compare as Samba does, without case
  EXPECT_TRUE(s[0].noEncryption);
  EXPECT_FALSE(s[2].noEncryption);
  EXPECT_FALSE(s[3].noEncryption);
  EXPECT_EQ(s[3].computer, "::1");
  EXPECT_EQ(s[4].user, "");
}

TEST_F(SambaBackendTest, OpenFilesKeepTheirIdsAndGetTheirUsersAndLocks) {
  const long self = ::getpid();
  Status(Sessions({{"1", self, 1001, "alice"}}));
  Opens({{"/s/a", self, 1001, 1, 0x1},
         {"/s/a", self, 1001, 2, 0x7},
         {"/s/b", 501, 0, 3, 0x2, 101},
         {"/s/c", 501, 3999999, 4, 0x120089, 102},
         {"/s/\xC3\xA9t\xC3\xA9", self, 1001, 5, 0x1, 103}},
        {{self, 100, 2}, {501, 101, 1}, {self, 102, 4}});
  auto backend = Backend();
  std::vector<SmbOpenFile> f;
  ASSERT_EQ(backend->EnumOpenFiles(f), SmbStatus::kOk);
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0].path, "/s/a");
  EXPECT_EQ(f[0].user, "alice");    // the session of its process
  EXPECT_EQ(f[2].user, "root");     // no session: the account of the uid
  EXPECT_EQ(f[3].user, "3999999");  // no account either
  EXPECT_EQ(f[4].path, "/s/\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(f[0].accessMask, 1u);
  EXPECT_EQ(f[1].accessMask, 7u);
  EXPECT_EQ(f[3].accessMask, 0x120089u);
  // Samba's lock records name the process, not the open: they go to its first open of the file.
  EXPECT_EQ(f[0].locks, 2u);
  EXPECT_EQ(f[1].locks, 0u);
  EXPECT_EQ(f[2].locks, 1u);
  EXPECT_EQ(f[3].locks, 0u);  // the locks on that file are another process's
  std::vector<std::uint32_t> ids;
  for (const auto& x : f) ids.push_back(x.id);
  EXPECT_EQ(std::set<std::uint32_t>(ids.begin(), ids.end()).size(), 5u);

  // The same opens keep their ids; a closed one's id is not given to a new open.
  Opens({{"/s/z", self, 1001, 9},
         {"/s/a", self, 1001, 2, 0x7},
         {"/s/c", 501, 3999999, 4, 0x120089, 102}});
  ASSERT_EQ(backend->EnumOpenFiles(f), SmbStatus::kOk);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[1].id, ids[1]);
  EXPECT_EQ(f[2].id, ids[3]);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), f[0].id), 0);
  // An open of another process with the same share file id is another open.
  Opens({{"/s/a", self, 1001, 2, 0x7, 100, "78"}});
  ASSERT_EQ(backend->EnumOpenFiles(f), SmbStatus::kOk);
  EXPECT_NE(f.at(0).id, ids[1]);
}

TEST_F(SambaBackendTest, CloseFileAsksTheServingSmbdAndWaitsUntilTheOpenIsGone) {
  const long self = ::getpid();
  Status(Sessions({{"1", self, 1001, "alice"}}));
  Opens({{"/s/a", self, 1001, 7, 0x3, 555}, {"/s/b", self, 1001, 8, 0x3, 556}});
  StoreOpens(dir_ / "after", {{"/s/b", self, 1001, 8, 0x3, 556}}, {});
  tools_.python = Python("cp " + (dir_ / "after" / "locking.tdb").string() + " " +
                         (dir_ / "lock" / "locking.tdb").string());
  auto backend = Backend();
  EXPECT_EQ(backend->CloseFile(1), SmbStatus::kFileNotFound);  // never enumerated
  EXPECT_EQ(Args("close"), "");
  std::vector<SmbOpenFile> f;
  ASSERT_EQ(backend->EnumOpenFiles(f), SmbStatus::kOk);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(backend->CloseFile(f[0].id), SmbStatus::kOk);
  // Samba's Python messaging, with the open's server id, file id, share file id and uid.
  EXPECT_EQ(Args("close"),
            conf_.string() + " " + std::to_string(self) + " 0 4294967295 77 65024 555 0 7 1001\n");
  EXPECT_EQ(backend->CloseFile(f[0].id), SmbStatus::kFileNotFound);  // it is gone
  ASSERT_EQ(backend->EnumOpenFiles(f), SmbStatus::kOk);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].path, "/s/b");
}

TEST_F(SambaBackendTest, CloseFileNeverReportsAnOpenThatStaysAsClosed) {
  const long self = ::getpid();
  Status(Sessions({{"1", self, 1001, "alice"}}));
  Opens({{"/s/a", self, 1001, 7}});
  struct Case {
    const char* what;
    std::string python;
    SmbStatus expected;
  } cases[] = {
      {"request without effect", "exit 0", SmbStatus::kToolFailed},
      {"no Samba bindings", "echo \"ModuleNotFoundError: No module named 'samba'\" >&2; exit 1",
       SmbStatus::kToolMissing},
      {"messaging refused", "echo 'PermissionError' >&2; exit 1", SmbStatus::kToolFailed},
      {"hanging", "exec sleep 30", SmbStatus::kTimeout},
  };
  tools_.timeout = 500ms;
  for (const auto& c : cases) {
    tools_.python = Python(c.python);
    auto backend = Backend();
    std::vector<SmbOpenFile> f;
    ASSERT_EQ(backend->EnumOpenFiles(f), SmbStatus::kOk);
    EXPECT_EQ(backend->CloseFile(f.at(0).id), c.expected) << c.what;
  }
  // And a file that went away before the close.
  auto backend = Backend();
  std::vector<SmbOpenFile> f;
  ASSERT_EQ(backend->EnumOpenFiles(f), SmbStatus::kOk);
  Opens({});
  EXPECT_EQ(backend->CloseFile(f.at(0).id), SmbStatus::kFileNotFound);
}

TEST_F(SambaBackendTest, EndSessionStopsTheServingProcessesOfTheMatchingSessions) {
  const std::string sessions = Sessions({{"1", 501, 1001, "alice", "PC1"},
                                         {"2", 501, 1001, "alice", "PC1"},
                                         {"3", 502, 1001, "alice", "PC1"},
                                         {"4", 503, 1002, "bob", "PC1"},
                                         {"5", 504, 1001, "alice", "PC2"}});
  Status(sessions);
  Write(dir_ / "after.json",
        "{" + Sessions({{"4", 503, 1002, "bob", "PC1"}, {"5", 504, 1001, "alice", "PC2"}}) + "}");
  tools_.smbcontrol = Tool(
      "smbcontrol", "cp " + (dir_ / "after.json").string() + " " + (dir_ / "status.json").string());
  auto backend = Backend();
  EXPECT_EQ(backend->EndSession("PC9", "alice"), SmbStatus::kClientNotFound);
  EXPECT_EQ(backend->EndSession("PC1", "carol"), SmbStatus::kUserNotFound);
  EXPECT_EQ(Args("smbcontrol"), "");
  EXPECT_EQ(backend->EndSession("pc1", "ALICE"), SmbStatus::kOk);  // names without case
  EXPECT_EQ(Args("smbcontrol"), "--configfile=" + conf_.string() + " 501 shutdown\n" +
                                    "--configfile=" + conf_.string() + " 502 shutdown\n");

  // The sessions stay: the call fails instead of claiming they ended.
  Status(sessions);
  tools_.smbcontrol = Tool("smbcontrol", "exit 0");
  EXPECT_EQ(Backend()->EndSession("PC2", ""), SmbStatus::kToolFailed);
  tools_.smbcontrol =
      Tool("smbcontrol", "echo 'Could not init messaging context, not root?' >&2; exit 1");
  EXPECT_EQ(Backend()->EndSession("", "bob"), SmbStatus::kAccessDenied);
}

TEST_F(SambaBackendTest, MessagesGoOnlyToTheAddressOfACurrentSession) {
  Status(Sessions({{"1", 501, 1001, "alice", "PC1", "ipv4:127.0.0.5:40000"},
                   {"2", 502, 1001, "alice", "-M evil", "ipv6:::1:40001"},
                   {"3", 503, 1002, "bob", "10.1.2.3", "ipv4:10.1.2.3:40002"}}));
  tools_.smbclient =
      ToolReadingInput("smbclient", "echo 'Type your message, ending it with a Control-D'");
  auto backend = Backend();
  ::setenv("SMB_MESSENGER_PORT", "4139", 1);
  EXPECT_EQ(backend->SendMessage("pc1", "SERVER", "Hello\nthere"), SmbStatus::kOk);
  EXPECT_EQ(Read(dir_ / "smbclient.in"), "Hello\nthere");
  // The address is given, nothing may be resolved; the text is already in the OEM code page.
  const std::string common = "--configfile=" + conf_.string() +
                             " --option=disable netbios=no --option=name resolve order=lmhosts"
                             " --option=interfaces=lo --option=dos charset=CP850"
                             " --option=unix charset=CP850 ";
  EXPECT_EQ(Args("smbclient"), common +
                                   "--message=pc1 --ip-address=127.0.0.5 --port=4139 --no-pass "
                                   "--user=SERVER\n");
  fs::remove(dir_ / "smbclient.args");
  ::unsetenv("SMB_MESSENGER_PORT");
  // A session's client address, however it is written; a name handed over as one argument; this
  // computer's own NetBIOS name.
  EXPECT_EQ(backend->SendMessage("0:0::1", "", "x"), SmbStatus::kOk);
  EXPECT_EQ(backend->SendMessage("-M evil", "", "x"), SmbStatus::kOk);
  EXPECT_EQ(backend->SendMessage("TESTBOX", "a", "x"), SmbStatus::kOk);
  EXPECT_EQ(Args("smbclient"),
            common + "--message=0:0::1 --ip-address=::1 --port=139 --no-pass\n" + common +
                "--message=-M evil --ip-address=::1 --port=139 --no-pass\n" + common +
                "--message=TESTBOX --ip-address=127.0.0.1 --port=139 --no-pass "
                "--user=a\n");
  fs::remove(dir_ / "smbclient.args");
  // Anything else is no current session's, however well a resolver knows it.
  for (const char* name : {"localhost", "PC9", "127.0.0.1", "10.1.2.4", "PC1.example.org"}) {
    EXPECT_EQ(backend->SendMessage(name, "a", "x"), SmbStatus::kNameNotFound) << name;
  }
  EXPECT_EQ(Args("smbclient"), "");
}

TEST_F(SambaBackendTest, TextThatCannotArriveWholeIsRefusedNotCut) {
  Status(Sessions({{"1", 501, 1001, "alice", "PC1", "ipv4:127.0.0.5:40000"}}));
  tools_.smbclient = ToolReadingInput("smbclient", "");
  const std::string e = "\xC3\xA9";  // é, 0x82 in CP850
  struct Case {
    const char* what;
    std::string charset;  // smb.conf's dos charset, empty for Samba's default
    std::string from, text;
    SmbStatus expected;
    std::string sent;  // what smbclient reads, when sent
  } cases[] = {
      {"as long as it may be", "", "me", std::string(1598, 'x'), SmbStatus::kOk,
       std::string(1598, 'x')},
      {"one byte more", "", "me", std::string(1599, 'x'), SmbStatus::kMessageTooLong, ""},
      // smbclient sends a line feed as CR LF: it takes two bytes.
      {"line feeds count twice", "", "me", std::string(1597, 'x') + "\n",
       SmbStatus::kMessageTooLong, ""},
      {"two-byte UTF-8 is one byte here", "", "me",
       [&] {
         std::string t;
         for (int i = 0; i < 1598; ++i) t += e;
         return t;
       }(),
       SmbStatus::kOk, std::string(1598, '\x82')},
      {"not in CP850", "", "me", "5 \xE2\x82\xAC", SmbStatus::kUnmappableCharacter, ""},
      {"not in any OEM code page", "", "me", "\xE6\xBC\xA2", SmbStatus::kUnmappableCharacter, ""},
      {"not UTF-8", "", "me", "caf\xFF", SmbStatus::kUnmappableCharacter, ""},
      {"a sender the code page lacks", "", "\xE6\xBC\xA2", "hi", SmbStatus::kUnmappableCharacter,
       ""},
      {"another dos charset", "CP437", "me", "\xC3\x98", SmbStatus::kUnmappableCharacter, ""},
      {"in that charset", "CP437", "me", "caf" + e, SmbStatus::kOk, "caf\x82"},
      {"a charset iconv lacks", "NO-SUCH-CHARSET", "me", "hi", SmbStatus::kNotSupported, ""},
  };
  for (const auto& c : cases) {
    Write(conf_, "[global]\n  netbios name = testbox\n" +
                     (c.charset.empty() ? "" : "  dos charset = " + c.charset + "\n"));
    fs::remove(dir_ / "smbclient.in");
    EXPECT_EQ(Backend()->SendMessage("PC1", c.from, c.text), c.expected) << c.what;
    EXPECT_EQ(fs::exists(dir_ / "smbclient.in"), c.expected == SmbStatus::kOk) << c.what;
    if (c.expected == SmbStatus::kOk) {
      EXPECT_EQ(Read(dir_ / "smbclient.in"), c.sent) << c.what;
    }
  }
}

TEST_F(SambaBackendTest, MessageFailuresAreNotReportedAsSent) {
  Status(Sessions({{"1", 501, 1001, "alice", "PC1", "ipv4:127.0.0.5:40000"}}));
  struct Case {
    const char* what;
    std::string smbclient;
    SmbStatus expected;
  } cases[] = {
      // smbclient -M ends with 0 when the server drops the message.
      {"dropped", "echo 'cli_message returned NT_STATUS_CONNECTION_DISCONNECTED'",
       SmbStatus::kToolFailed},
      {"refused", "echo 'Connection to PC1 failed. Error NT_STATUS_CONNECTION_REFUSED'; exit 1",
       SmbStatus::kNameNotFound},
      {"failing", "exit 1", SmbStatus::kToolFailed},
      {"hanging", "exec sleep 30", SmbStatus::kTimeout},
  };
  tools_.timeout = 500ms;
  for (const auto& c : cases) {
    tools_.smbclient = Tool("smbclient", c.smbclient);
    EXPECT_EQ(Backend()->SendMessage("PC1", "me", "hi"), c.expected) << c.what;
  }
  tools_.smbclient = (dir_ / "absent").string();
  EXPECT_EQ(Backend()->SendMessage("PC1", "me", "hi"), SmbStatus::kToolMissing);
  EXPECT_EQ(Backend()->SendMessage("", "me", "hi"), SmbStatus::kInvalidParameter);
  // smbclient reads password, domain and realm from the sender name.
  for (const char* from : {"me%secret", "DOM\\me", "DOM/me", "me@REALM"})
    EXPECT_EQ(Backend()->SendMessage("PC1", from, "hi"), SmbStatus::kInvalidParameter) << from;
}

TEST(MessengerPort, ComesFromTheEnvironmentWhenValid) {
  struct Case {
    const char* value;
    int port;
  } cases[] = {{nullptr, 139}, {"", 139},     {"4139", 4139},  {"0", 139},
               {"65536", 139}, {"12ab", 139}, {"65535", 65535}};
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("SMB_MESSENGER_PORT", c.value, 1);
    } else {
      ::unsetenv("SMB_MESSENGER_PORT");
    }
    EXPECT_EQ(MessengerPort(), c.port) << (c.value ? c.value : "unset");
  }
  ::unsetenv("SMB_MESSENGER_PORT");
}

}  // namespace
