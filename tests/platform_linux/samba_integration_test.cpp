// The network-management API against a private Samba on loopback with real smbclient sessions.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/linux/samba_backend.h"
#include "platform/linux/samba_config.h"
#include "platform/linux/subprocess.h"
#include "platform/win32/netapi.h"
#include "platform/win32/strings.h"
#include "platform/win32/winerror.h"
#include "tests/support/private_samba.h"

namespace {

using namespace std::chrono_literals;
using smbtest::PrivateSamba;

// A null pointer becomes "(null)", so a missing field shows up in a failed assertion instead of
// crashing the conversion.
std::string Text(LPCWSTR s) {
  return s ? win32::Utf8FromUtf16(s) : std::string("(null)");
}

// Session and File hold copies of the entry fields, taken before the API buffer is freed.
struct Session {
  std::string computer, user, clientType, transport;
  DWORD opens, time, idle, flags;
};
struct File {
  DWORD id, permissions, locks;
  std::string path, user;
};

// Level 502 with MAX_PREFERRED_LENGTH asks for every entry in one call; read == total checks that
// none were held back. When the caller passes rc it receives the status, and entries are copied
// only on NERR_Success.
std::vector<Session> EnumSessions(NET_API_STATUS* rc = nullptr) {
  LPBYTE buffer = nullptr;
  DWORD read = 0, total = 0, resume = 0;
  NET_API_STATUS status = NetSessionEnum(nullptr, nullptr, nullptr, 502, &buffer,
                                         MAX_PREFERRED_LENGTH, &read, &total, &resume);
  if (rc) *rc = status;
  std::vector<Session> out;
  auto* r = reinterpret_cast<SESSION_INFO_502*>(buffer);
  for (DWORD i = 0; status == NERR_Success && i < read; ++i) {
    out.push_back({Text(r[i].sesi502_cname), Text(r[i].sesi502_username),
                   Text(r[i].sesi502_cltype_name), Text(r[i].sesi502_transport),
                   r[i].sesi502_num_opens, r[i].sesi502_time, r[i].sesi502_idle_time,
                   r[i].sesi502_user_flags});
  }
  // The buffer is freed only after every string has been copied into out, so the result holds no
  // pointers into it.
  NetApiBufferFree(buffer);
  EXPECT_EQ(read, total);
  return out;
}

// Level 3 returns one FILE_INFO_3 per open; the test fails right away if the call does not
// succeed.
std::vector<File> EnumFiles() {
  LPBYTE buffer = nullptr;
  DWORD read = 0, total = 0;
  DWORD_PTR resume = 0;
  EXPECT_EQ(NetFileEnum(nullptr, nullptr, nullptr, 3, &buffer, MAX_PREFERRED_LENGTH, &read, &total,
                        &resume),
            NERR_Success);
  std::vector<File> out;
  auto* f = reinterpret_cast<FILE_INFO_3*>(buffer);
  for (DWORD i = 0; i < read; ++i)
    out.push_back({f[i].fi3_id, f[i].fi3_permissions, f[i].fi3_num_locks, Text(f[i].fi3_pathname),
                   Text(f[i].fi3_username)});
  NetApiBufferFree(buffer);
  return out;
}

// Returns the nth match, counting from zero, in enumeration order; nth is decremented only on a
// match. For example, nth=1 skips the first matching session and returns the second.
const Session* Find(const std::vector<Session>& sessions, const std::string& user,
                    const std::string& computer, int nth = 0) {
  for (const auto& s : sessions)
    if (s.user == user && s.computer == computer && nth-- == 0) return &s;
  return nullptr;
}

// Each test gets its own PrivateSamba, and the process's config path points at it. The backend is
// reset so it keeps no state from another test's Samba.
class SambaIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = linuxsys::SambaConfigPath();
    linuxsys::SetSambaConfigPath(samba_.ConfigPath());
    linuxsys::SetSmbServerBackendForTesting(nullptr);  // a fresh Samba backend
  }
  void TearDown() override {
    linuxsys::SetSmbServerBackendForTesting(nullptr);
    // The backend is dropped before the saved path is restored. SMB_MESSENGER_PORT is cleared
    // because the messages test sets it.
    linuxsys::SetSambaConfigPath(saved_);
    ::unsetenv("SMB_MESSENGER_PORT");
  }
  const smbtest::SambaUser& Alice() const { return samba_.Users()[0]; }
  const smbtest::SambaUser& Bob() const { return samba_.Users()[1]; }

  PrivateSamba samba_;
  std::string saved_;
};

TEST_F(SambaIntegrationTest, RealSessionsAppearWithTheirState) {
  auto& a1 = samba_.Connect(Alice());
  auto& a2 = samba_.Connect(Alice());
  ASSERT_GE(a1.Open(samba_.CreateFile("one.txt")), 0);
  ASSERT_GE(a2.Open(samba_.CreateFile("two.txt")), 0);
  ASSERT_GE(a2.Open(samba_.CreateFile("three.txt")), 0);
  samba_.Connect(Bob(), {.address = "::1"});
  samba_.Connect(Bob(), {.guest = true});
  samba_.Connect(Alice(), {.encrypt = true});

  auto sessions = EnumSessions();
  ASSERT_EQ(sessions.size(), 5u);
  const std::string port = std::to_string(samba_.Port());
  const Session* first = Find(sessions, Alice().name, "127.0.0.1", 0);
  const Session* second = Find(sessions, Alice().name, "127.0.0.1", 1);
  const Session* third = Find(sessions, Alice().name, "127.0.0.1", 2);
  const Session* bob = Find(sessions, Bob().name, "::1");
  // The guest session is listed under the user "nobody".
  const Session* guest = Find(sessions, "nobody", "127.0.0.1");
  ASSERT_TRUE(first && second && third && bob && guest);

  // The same user, client and transport: the sessions a session tree shows as one node.
  EXPECT_EQ(first->transport, "TCP 127.0.0.1:" + port);
  EXPECT_EQ(second->transport, first->transport);
  EXPECT_EQ(bob->transport, "TCP [::1]:" + port);
  // The opens add up to 1 + 2 + 0 = 3 whichever order the sessions come in. A session counts as
  // encrypted when SESS_NOENCRYPTION is absent.
  int opens = 0, encrypted = 0;
  for (const auto* s : {first, second, third}) {
    opens += static_cast<int>(s->opens);
    encrypted += !(s->flags & SESS_NOENCRYPTION);
    EXPECT_EQ(s->flags & SESS_GUEST, 0u);
    EXPECT_EQ(s->clientType, "SMB3_11");
    // Every session was made during this test, so its age in seconds stays small.
    EXPECT_LT(s->time, 60u);
  }
  EXPECT_EQ(opens, 3);
  EXPECT_EQ(encrypted, 1);  // only the session that asked for SMB3 encryption
  EXPECT_EQ(bob->opens, 0u);
  // The guest carries exactly these two flags and no others.
  EXPECT_EQ(guest->flags, SESS_GUEST | SESS_NOENCRYPTION);
}

TEST_F(SambaIntegrationTest, OpenFilesShowTheirUserPermissionsAndLocksAndClose) {
  auto& alice = samba_.Connect(Alice());
  int fnum = alice.Open(samba_.CreateFile("report.txt"));
  ASSERT_GE(fnum, 0);
  auto& bob = samba_.Connect(Bob(), {.posixLocks = true});
  int locked = bob.Open(samba_.CreateFile("budget.ods", std::string(1000, 'x')));
  ASSERT_GE(locked, 0);
  ASSERT_TRUE(bob.Lock(locked, true, 0, 10));
  // Two locks at different offsets on one handle, so budget.ods reports a lock count of 2.
  ASSERT_TRUE(bob.Lock(locked, false, 100, 10));

  auto files = EnumFiles();
  ASSERT_EQ(files.size(), 2u);
  const File* report = nullptr;
  const File* budget = nullptr;
  // With exactly two files listed, whichever one does not end in /report.txt is taken as the
  // budget file.
  for (const auto& f : files) (f.path.ends_with("/report.txt") ? report : budget) = &f;
  ASSERT_TRUE(report && budget);
  EXPECT_EQ(report->path, samba_.ShareDir() + "/report.txt");
  EXPECT_EQ(report->user, Alice().name);
  EXPECT_EQ(report->permissions, PERM_FILE_READ | PERM_FILE_WRITE);
  EXPECT_EQ(report->locks, 0u);
  EXPECT_EQ(budget->user, Bob().name);
  EXPECT_EQ(budget->locks, 2u);
  // The ids are kept so that a second enumeration and NetFileClose can refer back to them.
  const DWORD reportId = report->id, budgetId = budget->id;
  EXPECT_NE(reportId, budgetId);

  // The same file keeps the same id across enumerations, so an id from one listing can still be
  // closed after another listing.
  auto again = EnumFiles();
  ASSERT_EQ(again.size(), 2u);
  for (const auto& f : again)
    EXPECT_EQ(f.id, f.path.ends_with("/report.txt") ? reportId : budgetId);

  // The open is closed from the server side. Afterwards the client's own Close fails, a second
  // NetFileClose gives NERR_FileIdNotFound, and Alice's open count drops to zero.
  ASSERT_EQ(NetFileClose(nullptr, reportId), NERR_Success);
  auto after = EnumFiles();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].id, budgetId);
  EXPECT_FALSE(alice.Close(fnum));  // the client's handle is gone
  EXPECT_EQ(NetFileClose(nullptr, reportId), NERR_FileIdNotFound);
  auto sessions = EnumSessions();
  const Session* a = Find(sessions, Alice().name, "127.0.0.1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->opens, 0u);
}

TEST_F(SambaIntegrationTest, SessionDelEndsTheSessionAndTheClientSeesIt) {
  auto& alice = samba_.Connect(Alice());
  auto& bob = samba_.Connect(Bob());
  ASSERT_EQ(EnumSessions().size(), 2u);
  // The client is named in UNC form, a double backslash followed by its address.
  std::u16string client = u"\\\\127.0.0.1", user = win32::Utf16FromUtf8(Alice().name);
  ASSERT_EQ(NetSessionDel(nullptr, client.data(), user.data()), NERR_Success);

  auto sessions = EnumSessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].user, Bob().name);
  EXPECT_TRUE(alice.Disconnected());
  EXPECT_FALSE(bob.Disconnected());
  // The client is still there with another user.
  EXPECT_EQ(NetSessionDel(nullptr, client.data(), user.data()), NERR_UserNotFound);
  std::u16string nobody = u"\\\\192.0.2.1";
  // No session comes from this address, so the error is NERR_ClientNameNotFound rather than
  // NERR_UserNotFound; the user is left null.
  EXPECT_EQ(NetSessionDel(nullptr, nobody.data(), nullptr), NERR_ClientNameNotFound);
}

TEST_F(SambaIntegrationTest, MessagesArriveWholeOrNotAtAll) {
  samba_.Connect(Alice());
  ::setenv("SMB_MESSENGER_PORT", std::to_string(samba_.Port()).c_str(), 1);
  // The length in bytes counts the terminating unit, with two bytes per UTF-16 unit; for "hi" that
  // is (2 + 1) * 2 = 6.
  auto send = [](LPCWSTR to, LPCWSTR from, std::u16string text) {
    return NetMessageBufferSend(nullptr, to, from, reinterpret_cast<LPBYTE>(text.data()),
                                static_cast<DWORD>((text.size() + 1) * 2));
  };
  // To the client by the address its session has, then to this computer by its own name. The
  // first text's code-page bytes (C3 A9) read as UTF-8 too: they must not be converted again.
  const std::u16string framed = u"Please save your work \u251c\u00ae";
  ASSERT_EQ(send(u"127.0.0.1", u"ADMINBOX", framed), NERR_Success);
  // The longest text there is, each character two bytes of UTF-8 but one in the code page: many
  // fall across smbclient's 127-byte blocks.
  const std::u16string longest = u"Caf\u00e9\n" + std::u16string(1592, u'\u00e9');
  std::u16string self = win32::Utf16FromUtf8(samba_.NetbiosName());
  // With a null sender, got[1].from is expected to be this computer's NetBIOS name.
  ASSERT_EQ(send(self.c_str(), nullptr, longest), NERR_Success);
  // What would arrive cut or garbled is refused.
  EXPECT_EQ(send(u"127.0.0.1", nullptr, longest + u"x"), ERROR_MESSAGE_EXCEEDS_MAX_SIZE);
  EXPECT_EQ(send(u"127.0.0.1", nullptr, u"5 \u20ac"), ERROR_NO_UNICODE_TRANSLATION);
  // No session has these names, however well a resolver knows them.
  EXPECT_EQ(send(u"localhost", nullptr, u"hi"), NERR_NameNotFound);
  EXPECT_EQ(send(u"::1", nullptr, u"hi"), NERR_NameNotFound);

  std::vector<smbtest::ReceivedMessage> got;
  // Delivery is polled 100 times at 50 ms, up to 5 s in all, until both messages are there.
  for (int i = 0; i < 100 && got.size() < 2; ++i) {
    std::this_thread::sleep_for(50ms);
    got = samba_.ReceivedMessages();
  }
  // Exactly two messages arrive, so none of the refused sends delivered anything.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].from, "ADMINBOX");
  EXPECT_EQ(got[0].text, win32::Utf8FromUtf16(framed));
  EXPECT_EQ(got[1].from, samba_.NetbiosName());
  EXPECT_EQ(got[1].text, win32::Utf8FromUtf16(longest));
}

TEST_F(SambaIntegrationTest, IdleTimeIsTheClientsSilenceFromTheFirstLook) {
  auto& alice = samba_.Connect(Alice());
  // A stopped client sends nothing, not even the echo an idle smbclient sends now and then.
  ASSERT_EQ(::kill(alice.Pid(), SIGSTOP), 0);
  // After 3 s of silence the check demands at least 2 s of idle time, which leaves room for timing
  // and rounding.
  std::this_thread::sleep_for(3s);
  auto quiet = EnumSessions();  // the backend's first look at this session
  ::kill(alice.Pid(), SIGCONT);
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_GE(quiet[0].idle, 2u);
  // A session cannot have been idle for longer than it has existed.
  EXPECT_GE(quiet[0].time, quiet[0].idle);
  // The time is taken before the request, so the bound covers the whole round trip of ls.
  const auto acted = std::chrono::steady_clock::now();
  ASSERT_NE(alice.Run("ls").find("blocks of size"), std::string::npos);
  auto busy = EnumSessions();
  ASSERT_EQ(busy.size(), 1u);
  // Counted from the client's request, not from the start of its silence.
  EXPECT_LE(busy[0].idle, std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::steady_clock::now() - acted)
                              .count());
}

// A second smb.conf naming the running instance's folders: the tools would read that instance's
// state, so the calls refuse, and say why.
TEST_F(SambaIntegrationTest, AnSmbConfSharingAnotherInstancesFoldersIsNotServed) {
  namespace fs = std::filesystem;
  // The copied config sits in a directory of its own but still names the running instance's
  // folders.
  char pattern[] = "/tmp/samba-other-conf-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  const fs::path dir = pattern;
  const std::string other = (dir / "smb.conf").string();
  fs::copy_file(samba_.ConfigPath(), other);
  linuxsys::SetSambaConfigPath(other);
  // The backend is reset so it picks up the new path rather than the state it held for the
  // harness's config.
  linuxsys::SetSmbServerBackendForTesting(nullptr);
  NET_API_STATUS rc = NERR_Success;
  EXPECT_TRUE(EnumSessions(&rc).empty());  // found through smbcontrol's ping
  EXPECT_EQ(rc, NERR_ServerNotStarted);
  samba_.Connect(Alice());
  EXPECT_TRUE(EnumSessions(&rc).empty());  // found as the process serving a session
  EXPECT_EQ(rc, NERR_ServerNotStarted);
  linuxsys::RunOptions options;
  options.env = {"SMB_CONF=" + other};
  // The probe runs as a child under SMB_CONF, so its stdout status and stderr line show the cause
  // this process only sees as NERR_ServerNotStarted.
  auto r = linuxsys::RunProcess({SAMBA_CAUSE_PROBE}, options);
  EXPECT_EQ(r.out, "smb.conf unreadable\n");
  EXPECT_NE(r.err.find("runs with " + samba_.ConfigPath() + ": the two instances share"),
            std::string::npos)
      << r.err;
  fs::remove_all(dir);
}

TEST_F(SambaIntegrationTest, SessionsAndOpenFilesListOnABusyServer) {
  auto& alice = samba_.Connect(Alice());
  ASSERT_GE(alice.Open(samba_.CreateFile("report.txt")), 0);
  // Far more than smbstatus's JSON can list: it takes minutes and gigabytes for this many.
  auto& load = samba_.HoldOpen(20000, 1);

  NET_API_STATUS rc = NERR_Success;
  auto sessions = EnumSessions(&rc);
  ASSERT_EQ(rc, NERR_Success);
  // One session for Alice, plus one for each connection the load holds.
  ASSERT_EQ(sessions.size(), 1u + static_cast<unsigned>(load.Connections()));
  DWORD loadOpens = 0;
  for (const auto& s : sessions) {
    if (s.user == Alice().name) {
      EXPECT_EQ(s.opens, 1u);
    } else {
      EXPECT_EQ(s.user, "nobody");  // the load's connections are anonymous
      loadOpens += s.opens;
    }
  }
  EXPECT_EQ(loadOpens, 20000u);

  auto files = EnumFiles();
  // 20001 is the 20000 files the load holds open plus report.txt.
  ASSERT_EQ(files.size(), 20001u);
  std::set<DWORD> ids;
  int locked = 0;
  const File* some = nullptr;
  for (const auto& f : files) {
    ids.insert(f.id);
    if (f.path.ends_with("/report.txt")) {
      EXPECT_EQ(f.user, Alice().name);
      EXPECT_EQ(f.locks, 0u);
      continue;
    }
    // Every load file is expected to hold exactly one lock, giving 20000 in all.
    locked += f.locks == 1;
    some = &f;
  }
  // Every id is distinct, even among this many opens.
  EXPECT_EQ(ids.size(), 20001u);
  EXPECT_EQ(locked, 20000);
  ASSERT_TRUE(some);
  const DWORD closed = some->id;
  // One arbitrary load file is closed. The next listing has one file fewer and no longer contains
  // that id.
  ASSERT_EQ(NetFileClose(nullptr, closed), NERR_Success);
  auto after = EnumFiles();
  EXPECT_EQ(after.size(), 20000u);
  EXPECT_TRUE(
      std::none_of(after.begin(), after.end(), [&](const File& f) { return f.id == closed; }));
}

// Points the backend at a harness of a test's own.
class UsingSamba {
 public:
  // Saves the current path, points it at the given harness and resets the backend. The destructor
  // drops the backend before restoring the path, and since copying is deleted, that restore
  // happens only once.
  explicit UsingSamba(const PrivateSamba& samba) : saved_(linuxsys::SambaConfigPath()) {
    linuxsys::SetSambaConfigPath(samba.ConfigPath());
    linuxsys::SetSmbServerBackendForTesting(nullptr);
  }
  ~UsingSamba() {
    linuxsys::SetSmbServerBackendForTesting(nullptr);
    linuxsys::SetSambaConfigPath(saved_);
  }
  UsingSamba(const UsingSamba&) = delete;
  UsingSamba& operator=(const UsingSamba&) = delete;

 private:
  std::string saved_;
};

TEST(SambaSharesRunningAsAnotherAccount, OpensBelongToTheSessionThatMadeThem) {
  // The pid goes into the user names so that concurrent runs do not clash over accounts.
  const std::string tag = std::to_string(::getpid());
  PrivateSamba::Options options;
  options.userNames = {"kst" + tag + "fa", "kst" + tag + "fb"};
  const std::string alice = options.userNames[0], bob = options.userNames[1];
  // Opens on these shares run as another account than the session's: bob's, root's, or (with
  // another group) alice's still.
  options.shares = {{"forced", "forced", {"force user = " + bob}},
                    {"admins", "admins", {"admin users = " + alice}},
                    {"grouped", "grouped", {"force group = root"}}};
  PrivateSamba samba(options);
  // use is declared after samba, so it is destroyed first and the backend is dropped while that
  // Samba still runs.
  UsingSamba use(samba);
  for (const auto& share : options.shares) {
    auto& client = samba.Connect(samba.Users()[0], {.share = share.name});
    // The third argument names the share the file is created in.
    ASSERT_GE(client.Open(samba.CreateFile(share.name + ".txt", "x", share.name)), 0) << share.name;
  }
  auto& bobs = samba.Connect(samba.Users()[1]);
  ASSERT_GE(bobs.Open(samba.CreateFile("bobs.txt")), 0);

  auto sessions = EnumSessions();
  // Four sessions: user 0 has one per share, three in all, and the second user has one; each holds
  // one open.
  ASSERT_EQ(sessions.size(), 4u);
  for (const auto& s : sessions) EXPECT_EQ(s.opens, 1u) << s.user;

  auto files = EnumFiles();
  ASSERT_EQ(files.size(), 4u);
  // An open belongs to the session's user even where the share runs it as another account; only
  // bobs.txt belongs to the second user.
  for (const auto& f : files)
    EXPECT_EQ(f.user, f.path.ends_with("/bobs.txt") ? bob : alice) << f.path;
}

// smbstatus's JSON leaves out an open whose path it cannot write as UTF-8, and says so only on
// stderr.
bool SmbstatusJsonListsOpenOf(const PrivateSamba& samba, const std::string& file) {
  // Runs smbstatus directly. When the name is missing from its JSON on stdout, stderr must contain
  // "Unable to add", and the function returns false.
  auto r = linuxsys::RunProcess(
      {"smbstatus", "--configfile=" + samba.ConfigPath(), "--json", "--locks"});
  EXPECT_TRUE(r.Succeeded());
  if (r.out.find(file) == std::string::npos) {
    EXPECT_NE(r.err.find("Unable to add"), std::string::npos) << r.err;
    return false;
  }
  return true;
}

TEST(SambaNamesNotInUtf8, EveryOpenShowsAndCanBeClosed) {
  // On a server whose unix charset is not UTF-8, smbstatus's JSON leaves out every open of a
  // name that is not plain ASCII.
  struct Case {
    const char* what;
    std::vector<std::string> global;
    PrivateSamba::Share share;
    std::string requested;  // the name the client asks for, UTF-8
    std::string onDisk;     // the name the server keeps, in its unix charset
  } cases[] = {
      {"ISO-8859-1",
       {"unix charset = ISO-8859-1"},
       {"odd", "odd", {}},
       "caf\xC3\xA9.txt",
       "caf\xE9.txt"},
      {"CP932",
       {"unix charset = CP932"},
       {"odd", "odd", {}},
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt",
       "\x93\xFA\x96\x7B\x8C\xEA.txt"},
  };
  // Each iteration builds its own PrivateSamba and UsingSamba, so both are torn down before the
  // next charset is tried.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PrivateSamba::Options options;
    options.globalParameters = c.global;
    options.shares = {c.share};
    PrivateSamba samba(options);
    UsingSamba use(samba);
    const auto& user = samba.Users()[0];
    auto& client = samba.Connect(user, {.share = "odd"});
    // The file is created under its on-disk name, while the client opens it by its UTF-8 name.
    samba.CreateFile(c.onDisk, "x", "odd");
    int fnum = client.Open(c.requested);
    ASSERT_GE(fnum, 0);
    // Confirms the premise: smbstatus's JSON omits this open, yet EnumFiles below is still
    // expected to list it and close it.
    ASSERT_FALSE(SmbstatusJsonListsOpenOf(samba, ".txt"));  // the only open there is

    auto files = EnumFiles();
    ASSERT_EQ(files.size(), 1u);
    // The path comes back in UTF-8, as the client asked for it.
    EXPECT_EQ(files[0].path, samba.ShareDir("odd") + "/" + c.requested);
    EXPECT_EQ(files[0].user, user.name);
    auto sessions = EnumSessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].opens, 1u);
    ASSERT_EQ(NetFileClose(nullptr, files[0].id), NERR_Success);
    EXPECT_TRUE(EnumFiles().empty());
    EXPECT_FALSE(client.Close(fnum));  // the client's handle is gone
  }
}

TEST(SambaWithoutServer, StoppedServerIsAnErrorNotAnEmptyList) {
  namespace fs = std::filesystem;
  // The pid in the directory name keeps concurrent runs apart. No smbd is started for this config.
  fs::path dir = fs::temp_directory_path() / ("samba-stopped-" + std::to_string(::getpid()));
  for (const char* sub : {"lock", "pid", "state", "cache", "private"})
    fs::create_directories(dir / sub);
  std::ofstream(dir / "smb.conf") << "[global]\n"
                                  << "  lock directory = " << (dir / "lock").string() << "\n"
                                  << "  pid directory = " << (dir / "pid").string() << "\n"
                                  << "  state directory = " << (dir / "state").string() << "\n"
                                  << "  cache directory = " << (dir / "cache").string() << "\n"
                                  << "  private dir = " << (dir / "private").string() << "\n";
  // The current path is saved and restored around the test, and the backend is reset so it reads
  // the new config.
  const std::string saved = linuxsys::SambaConfigPath();
  linuxsys::SetSambaConfigPath((dir / "smb.conf").string());
  linuxsys::SetSmbServerBackendForTesting(nullptr);
  NET_API_STATUS rc = NERR_Success;
  EXPECT_TRUE(EnumSessions(&rc).empty());
  // A stopped server must give NERR_ServerNotStarted rather than success with an empty list.
  EXPECT_EQ(rc, NERR_ServerNotStarted);
  linuxsys::SetSambaConfigPath(saved);
  fs::remove_all(dir);
}

}  // namespace
