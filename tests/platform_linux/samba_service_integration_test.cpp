// The Server service against private Sambas on loopback with real nftables rules: a paused
// server refuses new clients at once while the sessions it has go on, continuing admits them
// again, the state outlives the object that paused it, and one server's rule leaves another's
// port alone. The rules of the test's servers are removed afterwards, whatever happened.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/samba_config.h"
#include "platform/linux/samba_service.h"
#include "platform/linux/subprocess.h"
#include "platform/linux/unique_fd.h"
#include "platform/win32/lasterror.h"
#include "platform/win32/services.h"
#include "tests/common/temp_folder.h"
#include "tests/support/private_samba.h"

namespace {

using namespace linuxsys;
using smbtest::PrivateSamba;

// Rules and TearDown find each server's chain inside this inet table, so it has to be the table
// the service writes its pause chains into.
constexpr const char* kTable = "smb_pause";  // the manager's own table

// The outcomes TryConnect tells apart; kOther takes every error except a refusal, including a bad
// SO_ERROR after the wait.
enum class Connect { kAccepted, kRefused, kNoAnswer, kOther };

// A new TCP connection: accepted, refused (a reset), or no answer within a few seconds.
Connect TryConnect(const std::string& address, int port) {
  const bool v6 = address.find(':') != std::string::npos;
  // Non-blocking, so connect returns EINPROGRESS instead of waiting, and the poll below bounds the
  // wait; UniqueFd closes the socket on every return.
  UniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_storage a{};
  socklen_t length;
  if (v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
    length = sizeof *in6;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&a);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &in->sin_addr);
    length = sizeof *in;
  }
  // On loopback, connect can finish at once, so success needs no poll.
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), length) == 0) return Connect::kAccepted;
  // errno is read straight after the failed connect; a reset from a reject rule can show up here
  // already as ECONNREFUSED.
  if (errno == ECONNREFUSED) return Connect::kRefused;
  if (errno != EINPROGRESS) return Connect::kOther;
  // POLLOUT fires when the asynchronous connect has ended, whether it succeeded or failed.
  pollfd p{fd.Get(), POLLOUT, 0};
  // Both a timeout after 5000 ms (0) and a poll error (-1) count as no answer; a dropped SYN,
  // unlike a reset, ends here.
  if (::poll(&p, 1, 5000) != 1) return Connect::kNoAnswer;
  int error = 0;
  socklen_t size = sizeof error;
  ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size);
  return error == 0              ? Connect::kAccepted
         : error == ECONNREFUSED ? Connect::kRefused
                                 : Connect::kOther;
}

// A readable name for an outcome, so that a failing EXPECT_STREQ prints "no answer" rather than a
// number.
const char* Name(Connect c) {
  switch (c) {
    case Connect::kAccepted:
      return "accepted";
    case Connect::kRefused:
      return "refused";
    case Connect::kNoAnswer:
      return "no answer";
    case Connect::kOther:
      return "other error";
  }
  // Not reached for any enumerator, but it keeps the function from ending without a value.
  return "?";
}

// A handle closed when the test leaves its scope.
struct Handle {
  SC_HANDLE h;
  explicit Handle(SC_HANDLE handle) : h(handle) {}
  ~Handle() {
    // A failed open leaves a null handle, which is never passed to CloseServiceHandle.
    if (h) CloseServiceHandle(h);
  }
};

// Sends a control to lanmanserver through the service control manager's API, as the program
// does; returns the error (0: done) and the status that follows.
DWORD Send(DWORD control, SERVICE_STATUS& status) {
  // All rights, as a caller that changes the service needs; if the manager or the service cannot
  // be opened, the open's error is returned and status is left untouched.
  Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager.h) return GetLastError();
  Handle service(OpenServiceW(manager.h, u"lanmanserver", SERVICE_ALL_ACCESS));
  if (!service.h) return GetLastError();
  // Cleared before the call; the stopped-server test still reads the state and controls from it
  // after a refused pause.
  status = {};
  return ControlService(service.h, control, &status) ? 0 : GetLastError();
}

DWORD State() {
  // Connect rights and query rights are all that reading a state needs.
  Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  Handle service(OpenServiceW(manager.h, u"lanmanserver", SERVICE_QUERY_STATUS));
  SERVICE_STATUS status{};
  // A failed query gives 0, which matches none of the SERVICE_* states the tests compare with, so
  // every such expectation fails.
  if (!QueryServiceStatus(service.h, &status)) return 0;
  return status.dwCurrentState;
}

std::string Rules(const std::string& conf) {
  // Only stdout is kept, so a chain that does not exist (nft reports that on stderr) reads as "".
  return RunProcess({"nft", "list", "chain", "inet", kTable, PauseChainName(conf)}).out;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  // The search goes on one character past each match, so overlapping matches count: "aa" in "aaa"
  // gives 2.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ServerServiceIntegration : public testing::Test {
 protected:
  void SetUp() override {
    // Listing the tables needs root and nf_tables, which every test here also needs; without them
    // the test is skipped before any server is started.
    ProcessResult nft = RunProcess({"nft", "list", "tables"});
    if (!nft.Succeeded())
      GTEST_SKIP() << "nftables cannot be used here (root and nf_tables are needed): "
                   << (nft.started ? nft.err : "nft is not installed");
    // Saved so that TearDown can point the program back at its former configuration.
    saved_ = SambaConfigPath();
    samba_ = std::make_unique<PrivateSamba>();
    Use(*samba_);
  }
  // The chains are removed first, and then the global manager and configuration path are restored
  // for the next test.
  void TearDown() override {
    // Whatever the test did, no rule of its servers stays.
    for (const auto& conf : confs_) {
      const std::string chain = "inet " + std::string(kTable) + " " + PauseChainName(conf);
      RunOptions batch;
      // One batch on stdin: the flush empties the chain so that the delete can remove it; the exit
      // status is ignored because a continue may already have deleted it, and the check below
      // decides.
      batch.input = "flush chain " + chain + "\ndelete chain " + chain + "\n";
      RunProcess({"nft", "-f", "-"}, batch);
      EXPECT_EQ(Rules(conf), "") << "the chain is gone";
    }
    // Drops the manager this test used, so that the next test starts from a fresh one.
    SetServiceManagerForTesting(nullptr);
    SetSambaConfigPath(saved_);
  }

  // Points the service at that server, with a fresh manager as a restarted program would have.
  void Use(const PrivateSamba& samba) {
    // Recorded even if the server is never paused, so TearDown cleans up every server the test
    // pointed at.
    confs_.push_back(samba.ConfigPath());
    SetSambaConfigPath(samba.ConfigPath());
    // The cached manager goes, so the next control builds one for this path.
    SetServiceManagerForTesting(nullptr);
  }

  std::string saved_;
  // Every smb.conf this test used, in the order Use was called.
  std::vector<std::string> confs_;
  // The test's main server, started in SetUp after the nft probe.
  std::unique_ptr<PrivateSamba> samba_;
};

TEST_F(ServerServiceIntegration, PauseRefusesNewClientsAtOnceWhileSessionsGoOn) {
  const std::string file = samba_->CreateFile("still-here.txt");
  auto& alice = samba_->Connect(samba_->Users()[0]);
  // The first session must see the file before the pause, so that the later listing shows the
  // session going on and not a fresh view.
  ASSERT_NE(alice.Run("ls").find(file), std::string::npos);
  EXPECT_EQ(State(), SERVICE_RUNNING);

  SERVICE_STATUS status{};
  ASSERT_EQ(Send(SERVICE_CONTROL_PAUSE, status), 0u);
  EXPECT_EQ(status.dwCurrentState, SERVICE_PAUSED);
  // While paused, only pause and continue are offered; stop is not.
  EXPECT_EQ(status.dwControlsAccepted, SERVICE_ACCEPT_PAUSE_CONTINUE);
  EXPECT_EQ(State(), SERVICE_PAUSED);

  // The server listens on both loopback families, so each family has to be refused.
  for (const char* address : {"127.0.0.1", "::1"})
    EXPECT_STREQ(Name(TryConnect(address, samba_->Port())), "refused") << address;
  // A refused login comes back from Connect as an exception whose message must name
  // CONNECTION_REFUSED.
  try {
    samba_->Connect(samba_->Users()[1]);
    ADD_FAILURE() << "a new client logged in while the server was paused";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("CONNECTION_REFUSED"), std::string::npos) << e.what();
  }
  // The existing session keeps working because only new connections are rejected.
  EXPECT_NE(alice.Run("ls").find(file), std::string::npos) << "the session that was there goes on";
  EXPECT_FALSE(alice.Disconnected());

  ASSERT_EQ(Send(SERVICE_CONTROL_CONTINUE, status), 0u);
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  // After continue the same port accepts new connections again.
  EXPECT_STREQ(Name(TryConnect("127.0.0.1", samba_->Port())), "accepted");
  auto& bob = samba_->Connect(samba_->Users()[1]);
  EXPECT_NE(bob.Run("ls").find(file), std::string::npos);
  // Continue deletes the chain, so listing it gives nothing.
  EXPECT_EQ(Rules(samba_->ConfigPath()), "") << "continuing removes the server's chain";
}

TEST_F(ServerServiceIntegration, APausedServerIsSeenPausedByAFreshManager) {
  SERVICE_STATUS status{};
  ASSERT_EQ(Send(SERVICE_CONTROL_PAUSE, status), 0u);
  // As after a restart of the program: nothing is remembered but what the system holds.
  SetServiceManagerForTesting(nullptr);
  EXPECT_EQ(State(), SERVICE_PAUSED);
  ServiceStatus fresh;
  // A manager built from nothing reads the paused state back from what the system holds.
  ASSERT_EQ(MakeSambaServiceManager()->QueryStatus("lanmanserver", fresh), ServiceResult::kOk);
  EXPECT_EQ(fresh.state, ServiceState::kPaused);

  // Drops the manager again, so that continue also goes through a fresh one.
  SetServiceManagerForTesting(nullptr);
  ASSERT_EQ(Send(SERVICE_CONTROL_CONTINUE, status), 0u);
  EXPECT_EQ(State(), SERVICE_RUNNING);
}

TEST_F(ServerServiceIntegration, PausingTwiceKeepsOneRuleForEachEndpoint) {
  SERVICE_STATUS status{};
  ASSERT_EQ(Send(SERVICE_CONTROL_PAUSE, status), 0u);
  // The rules are read back from nft itself, not from what the manager sent.
  const std::string first = Rules(samba_->ConfigPath());
  // smbd binds 127.0.0.1 and ::1 ("interfaces = lo", "bind interfaces only").
  EXPECT_EQ(Count(first, "reject with tcp reset"), 2) << first;
  // The IPv4 rule names the address and port the server listens on.
  EXPECT_NE(first.find("ip daddr 127.0.0.1 tcp dport " + std::to_string(samba_->Port())),
            std::string::npos)
      << first;
  // A second pause must replace the rules, not add to them; the count below stays 2.
  ASSERT_EQ(Send(SERVICE_CONTROL_PAUSE, status), 0u);
  EXPECT_EQ(status.dwCurrentState, SERVICE_PAUSED);
  EXPECT_EQ(Count(Rules(samba_->ConfigPath()), "reject with tcp reset"), 2);
}

TEST_F(ServerServiceIntegration, OneServersRuleLeavesAnotherServerAlone) {
  // A second server on its own port, with a chain named after its own smb.conf.
  PrivateSamba other;
  SERVICE_STATUS status{};
  ASSERT_EQ(Send(SERVICE_CONTROL_PAUSE, status), 0u);
  EXPECT_STREQ(Name(TryConnect("127.0.0.1", samba_->Port())), "refused");
  // Only the paused server's port is rejected.
  EXPECT_STREQ(Name(TryConnect("127.0.0.1", other.Port())), "accepted");
  auto& carol = other.Connect(other.Users()[0]);
  EXPECT_NE(carol.Run("ls").find("blocks"), std::string::npos);

  // The service is pointed at the other server with a fresh manager; the first server's chain
  // stays.
  Use(other);
  EXPECT_EQ(State(), SERVICE_RUNNING) << "the other server is not paused";
  ASSERT_EQ(Send(SERVICE_CONTROL_PAUSE, status), 0u);
  ASSERT_EQ(Send(SERVICE_CONTROL_CONTINUE, status), 0u);
  // Each server has its own chain, so continuing the other deletes only that chain.
  EXPECT_STREQ(Name(TryConnect("127.0.0.1", samba_->Port())), "refused")
      << "continuing one server leaves the other's rule";
}

TEST_F(ServerServiceIntegration, AServerThatDoesNotRunIsStopped) {
  testsupport::TempFolder dir("svc-stopped");
  // Directories for the configuration below, with no smbd started for it.
  for (const char* sub : {"pid", "lock", "state", "cache", "private"})
    std::filesystem::create_directories(dir.path() / sub);
  std::ofstream(dir / "smb.conf") << "[global]\n  pid directory = " << dir / "pid"
                                  << "\n  lock directory = " << dir / "lock"
                                  << "\n  state directory = " << dir / "state"
                                  << "\n  cache directory = " << dir / "cache"
                                  << "\n  private dir = " << dir / "private"
                                  << "\n";
  // The service is pointed at a configuration no running smbd uses.
  SetSambaConfigPath(dir / "smb.conf");
  SetServiceManagerForTesting(nullptr);
  EXPECT_EQ(State(), SERVICE_STOPPED);
  SERVICE_STATUS status{};
  // A pause of a stopped server is refused as not active.
  EXPECT_EQ(Send(SERVICE_CONTROL_PAUSE, status), ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  // A stopped server offers no controls, and the pause left no chain.
  EXPECT_EQ(status.dwControlsAccepted, 0u);
  EXPECT_EQ(Rules(dir / "smb.conf"), "");
}

// The probe asks as the program does, with fewer rights than this test.
TEST_F(ServerServiceIntegration, WithoutTheRightsTheServicesDatabaseDoesNotOpen) {
  // Each case gives setpriv arguments that take rights from the probe process.
  struct Case {
    const char* what;
    std::vector<std::string> setpriv;
  } cases[] = {
      {"another user", {"--reuid=65534", "--regid=65534", "--clear-groups"}},
      {"root without CAP_NET_ADMIN", {"--inh-caps=-net_admin", "--bounding-set=-net_admin"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"setpriv"};
    argv.insert(argv.end(), c.setpriv.begin(), c.setpriv.end());
    // SERVICE_RIGHTS_PROBE is the program that setpriv runs after "--".
    argv.insert(argv.end(), {"--", SERVICE_RIGHTS_PROBE});
    RunOptions options;
    // SMB_CONF points the probe at this test's server.
    options.env = {"SMB_CONF=" + samba_->ConfigPath()};
    options.timeout = std::chrono::seconds(20);
    ProcessResult r = RunProcess(argv, options);
    ASSERT_TRUE(r.Succeeded()) << c.what << ": " << r.err;
    // Opening the manager with all rights gives the error 5, while connect rights give 0.
    EXPECT_NE(r.out.find("manager-all=5\n"), std::string::npos) << c.what << ":\n" << r.out;
    EXPECT_NE(r.out.find("manager-connect=0\n"), std::string::npos) << c.what << ":\n" << r.out;
    // Without the rights, both querying and controlling the service fail to open the services
    // database.
    EXPECT_NE(r.out.find("status=!!: Failed to open Services database!\n"), std::string::npos)
        << c.what << ":\n"
        << r.out;
    EXPECT_NE(r.out.find("control=!!: Failed to open Services database!\n"), std::string::npos)
        << c.what << ":\n"
        << r.out;
  }
  // Neither probe changed the server's state.
  EXPECT_EQ(State(), SERVICE_RUNNING) << "nothing was paused";
}

}  // namespace
