// The Samba service manager with scripted stand-ins for smbcontrol, nft, systemctl and smbd, and
// unit files written here: how it reads the server's state, which rules pause it, what each
// failure of a tool gives, and where configuration, description and dependents come from.
#include "platform/linux/samba_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/samba_config.h"
#include "platform/linux/unique_fd.h"
#include "tests/common/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace linuxsys;
using namespace std::chrono_literals;

std::string Read(const fs::path& p) {
  // A missing file reads as an empty string.
  std::ifstream in(p);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const fs::path& p, const std::string& text) {
  // Parents are created and an existing file is overwritten.
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  // Overlapping matches count, as in the integration test's Count.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A listening TCP socket of this process; port 0 picks a free one.
struct Listener {
  UniqueFd fd;
  std::uint16_t port = 0;
  // v6only defaults to true, so an IPv6 listener does not also take IPv4 clients.
  Listener(int family, const char* address, bool v6only = true) {
    fd.Reset(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage a{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&a);
      in->sin_family = AF_INET;
      ::inet_pton(AF_INET, address, &in->sin_addr);
      length = sizeof *in;
    } else {
      int on = v6only ? 1 : 0;
      ::setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
      in6->sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, address, &in6->sin6_addr);
      length = sizeof *in6;
    }
    // The zeroed port asks the kernel for a free port.
    EXPECT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), length), 0);
    EXPECT_EQ(::listen(fd.Get(), 4), 0);
    ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  }
};

TEST(SambaServiceRules, ListeningSocketsAreReadFromTheKernelsTable) {
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:01BD 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
      "0 1001 1 0000000000000000 100 0 0 10 0\n"
      "   1: 00000000:008B 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
      "0 1002 1 0000000000000000 100 0 0 10 0\n"
      "   2: 0100007F:01BD 0100007F:A000 01 00000000:00000000 00:00000000 00000000     0        "
      "0 1003 1 0000000000000000 100 0 0 10 0\n"
      "   3: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
      "0 2000 1 0000000000000000 100 0 0 10 0\n";
  auto found = ListeningEndpointsIn(v4, false, {1001, 1002, 1003});
  // Row 1 has the all-zero address, port 0x008B = 139, and is read as any; row 2 is a connection;
  // row 3 has an inode outside the set.
  ASSERT_EQ(found.size(), 2u) << "the connection (state 01) and others' sockets are left out";
  EXPECT_EQ(found[0].endpoint.port, 445);
  EXPECT_EQ(found[0].endpoint.address[0], 127);
  EXPECT_FALSE(found[0].any);
  EXPECT_EQ(found[1].endpoint.port, 139);
  EXPECT_TRUE(found[1].any);

  const std::string v6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:01BD 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000     0        0 7 1 0000000000000000 100 0 0 10 0\n"
      "   1: 00000000000000000000000000000000:01BD 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000     0        0 8 1 0000000000000000 100 0 0 10 0\n"
      "   2: 0000000000000000FFFF00000100007F:008B 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000     0        0 9 1 0000000000000000 100 0 0 10 0\n";
  found = ListeningEndpointsIn(v6, true, {7, 8, 9});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].endpoint.family, AF_INET6);
  EXPECT_EQ(found[0].endpoint.address[15], 1) << "::1";
  EXPECT_FALSE(found[0].any);
  EXPECT_TRUE(found[1].any);
  EXPECT_EQ(found[2].endpoint.family, AF_INET) << "a v4-mapped address takes IPv4 clients";
  EXPECT_EQ(found[2].endpoint.address[0], 127);
  EXPECT_FALSE(found[2].any);
}

TEST(SambaServiceRules, OnlyNewConnectionsToTheServersOwnEndpointsAreRefused) {
  // Builds an endpoint; unlisted address bytes stay zero.
  auto endpoint = [](int family, std::vector<std::uint8_t> bytes, std::uint16_t port, bool any) {
    ListeningEndpoint e;
    e.endpoint.family = family;
    std::copy(bytes.begin(), bytes.end(), e.endpoint.address.begin());
    e.endpoint.port = port;
    e.any = any;
    return e;
  };
  const auto loop4 = endpoint(AF_INET, {127, 0, 0, 1}, 445, false);
  // All zero except the last byte: ::1.
  auto loop6 = endpoint(AF_INET6, {}, 445, false);
  loop6.endpoint.address[15] = 1;
  // Addresses of all zeros with any set stand for sockets bound to every address.
  const auto any4 = endpoint(AF_INET, {}, 139, true);
  const auto any6 = endpoint(AF_INET6, {}, 139, true);
  struct Case {
    const char* what;
    std::vector<ListeningEndpoint> endpoints;
    // Ports where IPv4 sockets listen. When another IPv4 server holds 139, smbd's dual-stack
    // socket there takes only IPv6 clients, so only the IPv6 rule is made.
    std::vector<std::uint16_t> v4Listeners;
    std::vector<std::string> matches;
  } cases[] = {
      {"bound addresses",
       {loop4, loop6},
       {445},
       {"ip daddr 127.0.0.1 tcp dport 445", "ip6 daddr ::1 tcp dport 445"}},
      {"every address of both families",
       {any4, any6},
       {139},
       {"meta nfproto ipv4 tcp dport 139", "meta nfproto ipv6 tcp dport 139"}},
      {"a dual-stack socket alone",
       {any6},
       {},
       {"meta nfproto ipv4 tcp dport 139", "meta nfproto ipv6 tcp dport 139"}},
      {"IPv6 only beside another's IPv4 server",
       {any6},
       {139},
       {"meta nfproto ipv6 tcp dport 139"}},
  };
  for (const auto& c : cases) {
    // The arguments are the table, the chain, smbd's endpoints, the IPv4 listener ports and the
    // rule comment.
    const std::string rules =
        PauseRules("t", "smbd_1", c.endpoints, c.v4Listeners, "smbd of \"x\"");
    // The batch opens by creating the table and a filter chain on the input hook.
    EXPECT_EQ(rules.find("add table inet t\nadd chain inet t smbd_1 { type filter hook input"), 0u)
        << c.what;
    EXPECT_NE(rules.find("flush chain inet t smbd_1\n"), std::string::npos)
        << c.what << ": pausing again replaces the rules";
    EXPECT_EQ(Count(rules, "add rule"), static_cast<int>(c.matches.size())) << c.what;
    // Each rule matches a SYN without ACK, that is, only a new connection; double quotes in the
    // comment become "?", so smbd of "x" appears as smbd of ?x?.
    for (const auto& m : c.matches)
      EXPECT_NE(rules.find("add rule inet t smbd_1 " + m +
                           " tcp flags & (syn | ack) == syn reject with tcp reset comment "
                           "\"smbd of ?x?\"\n"),
                std::string::npos)
          << c.what << ": " << m << " in\n"
          << rules;
  }
}

TEST(SambaServiceRules, TheChainIsNamedAfterTheRealPathOfSmbConf) {
  testsupport::TempFolder dir("svc-chain");
  Write(dir / "smb.conf", "[global]\n");
  Write(dir / "other.conf", "[global]\n");
  fs::create_symlink(dir / "smb.conf", dir / "link.conf");
  const std::string name = PauseChainName(dir / "smb.conf");
  // A symlink resolves to the same real path and so to the same chain, while another file gives
  // another name.
  EXPECT_EQ(name, PauseChainName(dir / "link.conf"));
  EXPECT_NE(name, PauseChainName(dir / "other.conf"));
  // A fixed length of 21 characters, using only lowercase letters, digits and underscores.
  EXPECT_EQ(name.size(), 21u);
  EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos);
}

// The manager over stand-ins. nft keeps its one chain in a file: "-f" with "add rule" lines writes
// them there, "delete chain" removes it, "list chain" prints it.
class SambaServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    conf_ = (dir_ / "smb.conf").string();
    Write(conf_, "[global]\n  netbios name = testbox\n");
    saved_ = SambaConfigPath();
    SetSambaConfigPath(conf_);
    // The unit folders, with etc first; the tests put drop-ins and masks in etc and units in lib.
    tools_.unitFolders = {(dir_ / "etc").string(), (dir_ / "lib").string()};
    // A directory whose existence tells the manager that systemd runs; it is missing until a test
    // creates it.
    tools_.systemdRunning = (dir_ / "run-systemd").string();
    tools_.table = "t";
    // Bounds each tool's run; the hanging-smbcontrol case depends on it.
    tools_.timeout = 1s;
    // By default smbd answers, with this process's pid.
    Smbcontrol("echo PONG from pid " + std::to_string(::getpid()));
    Nft("");
    // systemctl fails unless a test replaces it.
    tools_.systemctl = Tool("systemctl", "exit 1");
    // The version that smbd prints goes into the description when no unit describes the server.
    tools_.smbd = Tool("smbd", "echo 'Version 4.17.12-Debian'");
  }
  void TearDown() override { SetSambaConfigPath(saved_); }

  std::string Tool(const std::string& name, const std::string& body) {
    fs::path p = dir_ / name;
    // Each call appends its arguments as one line to <name>.args, then runs the body.
    Write(p, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + (dir_ / (name + ".args")).string() + "\n" +
                 body + "\n");
    ::chmod(p.c_str(), 0755);
    return p.string();
  }
  void Smbcontrol(const std::string& body) { tools_.smbcontrol = Tool("smbcontrol", body); }
  // `failure`, when given, replaces what every call does.
  void Nft(const std::string& failure) {
    const std::string chain = (dir_ / "chain").string();
    const std::string in = (dir_ / "nft.in").string();
    // "list tables" succeeds. Any other list prints the chain file, or fails as nft does for a
    // missing chain. "-f" saves the batch in nft.in, appends it to nft.in.all, and then deletes
    // the chain file on "delete chain" or rewrites it with the batch's "add rule" lines.
    tools_.nft = Tool("nft", failure.empty()
                                 ? "case \"$1\" in\n"
                                   "list) [ \"$2\" = tables ] && exit 0\n"
                                   "  [ -f " +
                                       chain + " ] && exec cat " + chain +
                                       "\n"
                                       "  echo 'Error: No such file or directory' >&2; exit 1;;\n"
                                       "-f) cat > " +
                                       in + "; cat " + in + " >> " + in +
                                       ".all\n"
                                       "  if grep -q 'delete chain' " +
                                       in + "; then rm -f " + chain +
                                       "\n"
                                       "  else grep 'add rule' " +
                                       in + " > " + chain +
                                       "; fi;;\n"
                                       "esac"
                                 : failure);
  }
  // The log of a tool's calls, one line per call, or "" if it was never run.
  std::string Args(const std::string& tool) { return Read(dir_ / (tool + ".args")); }
  std::unique_ptr<ServiceManager> Manager() { return MakeSambaServiceManager(tools_); }

  testsupport::TempFolder temp_{"svc-test"};
  fs::path dir_;
  std::string conf_, saved_;
  SambaServiceTools tools_;
};

TEST_F(SambaServiceTest, OnlyTheServerServiceExists) {
  auto m = Manager();
  ServiceStatus status;
  ServiceConfig config;
  std::string description;
  std::vector<ServiceEntry> dependents;
  for (const char* name : {"browser", "", "lanmanserverx"}) {
    EXPECT_EQ(m->OpenService(name, ServiceAccess::kQuery), ServiceResult::kNoSuchService);
    EXPECT_EQ(m->QueryStatus(name, status), ServiceResult::kNoSuchService);
    EXPECT_EQ(m->QueryConfig(name, config), ServiceResult::kNoSuchService);
    EXPECT_EQ(m->QueryDescription(name, description), ServiceResult::kNoSuchService);
    EXPECT_EQ(m->Dependents(name, dependents), ServiceResult::kNoSuchService);
    EXPECT_EQ(m->Control(name, ServiceControl::kPause, status), ServiceResult::kNoSuchService);
  }
  EXPECT_EQ(m->OpenService("LanmanServer", ServiceAccess::kQuery), ServiceResult::kOk);
}

TEST_F(SambaServiceTest, ChangingNeedsAPacketFilterWeMayChange) {
  struct Case {
    const char* what;
    std::string nft;  // empty: missing
    ServiceResult change;
  } cases[] = {
      {"usable", "exit 0", ServiceResult::kOk},
      {"missing", "", ServiceResult::kAccessDenied},
      {"not root",
       "echo 'Operation not permitted (you must be root)' >&2; echo 'netlink: Error: cache "
       "initialization failed: Operation not permitted' >&2; exit 1",
       ServiceResult::kAccessDenied},
      {"no nf_tables", "echo 'Error: Could not process rule: Protocol not supported' >&2; exit 1",
       ServiceResult::kAccessDenied},
  };
  for (const auto& c : cases) {
    // A path with no program stands for nft not being installed.
    tools_.nft = c.nft.empty() ? (dir_ / "absent").string() : Tool("nft", c.nft);
    auto m = Manager();
    // Change rights are given only when nft can change rules; query rights are given in every
    // case.
    EXPECT_EQ(m->Open(ServiceAccess::kChange), c.change) << c.what;
    EXPECT_EQ(m->OpenService("lanmanserver", ServiceAccess::kChange), c.change) << c.what;
    EXPECT_EQ(m->Open(ServiceAccess::kQuery), ServiceResult::kOk) << c.what;
    EXPECT_EQ(m->OpenService("lanmanserver", ServiceAccess::kQuery), ServiceResult::kOk) << c.what;
  }
}

TEST_F(SambaServiceTest, TheStateIsReadFromTheSystemEveryTime) {
  // What smbcontrol prints when no smbd runs for the configuration.
  const std::string noPid = "echo \"Can't find pid for destination 'smbd'\" >&2; exit 1";
  const std::string pong = "echo PONG from pid " + std::to_string(::getpid());
  struct Case {
    const char* what;
    std::string smbcontrol;
    // "-" stands for nft not being installed at all.
    std::string nft;     // "" : the stand-in keeping a chain
    bool chain = false;  // a chain with a rule exists
    ServiceResult result;
    ServiceState state = ServiceState::kStopped;
  } cases[] = {
      {"no smbd", noPid, "", true, ServiceResult::kOk, ServiceState::kStopped},
      {"running", pong, "", false, ServiceResult::kOk, ServiceState::kRunning},
      {"paused", pong, "", true, ServiceResult::kOk, ServiceState::kPaused},
      {"smbcontrol not root", "echo 'Could not init messaging context, not root?' >&2; exit 1", "",
       false, ServiceResult::kAccessDenied},
      {"smbcontrol hangs", "exec sleep 30", "", false, ServiceResult::kFailed},
      {"smbcontrol odd", "echo hello", "", false, ServiceResult::kFailed},
      {"smb.conf not loading", "echo \"Can't load " + conf_ + " - run testparm\" >&2; exit 1", "",
       false, ServiceResult::kFailed},
      {"packet filter unreadable", pong,
       "echo 'Operation not permitted (you must be root)' >&2; exit 1", false,
       ServiceResult::kAccessDenied},
      {"nft missing", pong, "-", false, ServiceResult::kFailed},
  };
  for (const auto& c : cases) {
    Smbcontrol(c.smbcontrol);
    if (c.nft == "-") {
      tools_.nft = (dir_ / "absent").string();
    } else {
      Nft(c.nft);
    }
    fs::remove(dir_ / "chain");
    if (c.chain) Write(dir_ / "chain", "add rule inet t x tcp dport 1 reject with tcp reset\n");
    ServiceStatus status;
    // Preset to a state that no case expects, so a match shows that QueryStatus wrote the state.
    status.state = ServiceState::kPausePending;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Manager()->QueryStatus("lanmanserver", status), c.result) << c.what;
    // The smbcontrol that sleeps for 30 seconds is cut off by the 1-second tool timeout, well
    // under 4 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << c.what;
    // On failure the status is not checked.
    if (c.result != ServiceResult::kOk) continue;
    EXPECT_EQ(status.state, c.state) << c.what;
    // Pause and continue are offered whenever smbd runs, paused or not; a chain left with no smbd
    // still reads as stopped.
    EXPECT_EQ(status.acceptsPauseContinue, c.state != ServiceState::kStopped) << c.what;
    EXPECT_FALSE(status.acceptsStop) << c.what << ": stopping is never offered";
  }
  // The ping goes to the configured smb.conf, with smbcontrol's own 2-second timeout.
  EXPECT_NE(Args("smbcontrol").find("--configfile=" + conf_ + " --timeout=2 smbd ping"),
            std::string::npos);
}

TEST_F(SambaServiceTest, PauseRefusesConnectionsToWhereSmbdListens) {
  Listener v4(AF_INET, "127.0.0.1");
  Listener v6(AF_INET6, "::1");
  auto m = Manager();
  ServiceStatus status;
  ASSERT_EQ(m->Control("lanmanserver", ServiceControl::kPause, status), ServiceResult::kOk);
  EXPECT_EQ(status.state, ServiceState::kPaused);
  // nft.in holds only the last batch.
  const std::string batch = Read(dir_ / "nft.in");
  const std::string chain = PauseChainName(conf_);
  // The rule's comment names the smb.conf, so each server's rules can be told apart.
  EXPECT_NE(batch.find("add rule inet t " + chain + " ip daddr 127.0.0.1 tcp dport " +
                       std::to_string(v4.port) + " tcp flags & (syn | ack) == syn reject with " +
                       "tcp reset comment \"smbd of " + conf_ + "\""),
            std::string::npos)
      << batch;
  EXPECT_NE(batch.find("ip6 daddr ::1 tcp dport " + std::to_string(v6.port)), std::string::npos)
      << batch;
  // Sockets of other processes are left out, as in the inode test above.
  EXPECT_EQ(Count(batch, "add rule"), 2) << "nothing but smbd's own sockets";

  // Again: the same rules replace the old ones.
  ASSERT_EQ(m->Control("lanmanserver", ServiceControl::kPause, status), ServiceResult::kOk);
  // The second pause sends the same batch; it flushes the chain, so the chain still holds 2 rules.
  EXPECT_EQ(Read(dir_ / "nft.in"), batch);
  EXPECT_EQ(Count(Read(dir_ / "chain"), "add rule"), 2);

  ASSERT_EQ(m->Control("lanmanserver", ServiceControl::kContinue, status), ServiceResult::kOk);
  EXPECT_EQ(status.state, ServiceState::kRunning);
  // Continue flushes and then deletes the chain.
  EXPECT_EQ(Read(dir_ / "nft.in"),
            "flush chain inet t " + chain + "\ndelete chain inet t " + chain + "\n");

  // Continuing a running server changes nothing.
  const std::string calls = Args("nft");
  ASSERT_EQ(m->Control("lanmanserver", ServiceControl::kContinue, status), ServiceResult::kOk);
  // Continuing a server with no chain sends no batch.
  EXPECT_EQ(Count(Args("nft"), "-f -"), Count(calls, "-f -"));
}

TEST_F(SambaServiceTest, ControlsAndTheirRefusals) {
  Listener v4(AF_INET, "127.0.0.1");
  struct Case {
    const char* what;
    std::string smbcontrol;  // empty: smbd answers
    std::string nft;         // empty: the stand-in keeping a chain
    ServiceControl control;
    ServiceResult result;
    ServiceState after;
  } cases[] = {
      {"stop", "", "", ServiceControl::kStop, ServiceResult::kControlNotAccepted,
       ServiceState::kRunning},
      {"user-defined", "", "", ServiceControl::kOther, ServiceResult::kControlNotAccepted,
       ServiceState::kRunning},
      {"interrogate", "", "", ServiceControl::kInterrogate, ServiceResult::kOk,
       ServiceState::kRunning},
      {"stopped", "echo \"Can't find pid for destination 'smbd'\" >&2; exit 1", "",
       ServiceControl::kPause, ServiceResult::kNotActive, ServiceState::kStopped},
      {"rule refused", "",
       "case \"$1\" in list) [ \"$2\" = tables ] && exit 0; echo 'Error: No such file or "
       "directory' >&2; exit 1;; esac\necho 'Error: Could not process rule: Operation not "
       "permitted' >&2; exit 1",
       ServiceControl::kPause, ServiceResult::kAccessDenied, ServiceState::kRunning},
      {"rule not there afterwards", "",
       "case \"$1\" in list) [ \"$2\" = tables ] && exit 0; echo 'Error: No such file or "
       "directory' >&2; exit 1;; esac\nexit 0",
       ServiceControl::kPause, ServiceResult::kFailed, ServiceState::kRunning},
  };
  for (const auto& c : cases) {
    Smbcontrol(c.smbcontrol.empty() ? "echo PONG from pid " + std::to_string(::getpid())
                                    : c.smbcontrol);
    Nft(c.nft);
    fs::remove(dir_ / "chain");
    ServiceStatus status;
    EXPECT_EQ(Manager()->Control("lanmanserver", c.control, status), c.result) << c.what;
    EXPECT_EQ(status.state, c.after) << c.what;
  }
}

TEST_F(SambaServiceTest, ASmbdWithoutListeningSocketsCannotBePaused) {
  auto m = Manager();
  ServiceStatus status;
  // This process has no listening socket here, so there is no endpoint to reject, and no batch is
  // written.
  EXPECT_EQ(m->Control("lanmanserver", ServiceControl::kPause, status), ServiceResult::kFailed);
  EXPECT_FALSE(fs::exists(dir_ / "nft.in")) << "no rule without an endpoint";
}

TEST_F(SambaServiceTest, WithoutAUnitSmbdDescribesItself) {
  Smbcontrol("echo \"Can't find pid for destination 'smbd'\" >&2; exit 1");
  auto m = Manager();
  ServiceConfig config;
  ASSERT_EQ(m->QueryConfig("lanmanserver", config), ServiceResult::kOk);
  // With no unit, the command line is the smbd tool with --configfile, and the description is
  // built from smbd's version output: "Version 4.17.12-Debian" becomes "smbd, Samba
  // 4.17.12-Debian".
  EXPECT_EQ(config.commandLine, tools_.smbd + " --configfile=" + conf_);
  EXPECT_EQ(config.displayName, "smbd");
  EXPECT_EQ(config.startType, ServiceStartType::kDemand);
  EXPECT_TRUE(config.dependencies.empty());
  EXPECT_EQ(config.account, "root");
  std::string description;
  ASSERT_EQ(m->QueryDescription("lanmanserver", description), ServiceResult::kOk);
  EXPECT_EQ(description, "smbd, Samba 4.17.12-Debian");

  // A running smbd is its own program, as /proc shows it.
  Smbcontrol("echo PONG from pid " + std::to_string(::getpid()));
  ASSERT_EQ(m->QueryConfig("lanmanserver", config), ServiceResult::kOk);
  EXPECT_EQ(config.commandLine,
            fs::read_symlink("/proc/self/exe").string() + " --configfile=" + conf_);
}

TEST_F(SambaServiceTest, TheUnitThatStartsThisServerDescribesIt) {
  // Debian's unit, its smb.conf given through the environment file; enabled; a drop-in adds a
  // requirement.
  Write(dir_ / "lib/smbd.service",
        "[Unit]\nDescription=Samba SMB Daemon\n"
        "Documentation=man:smbd(8) man:samba(7)\nDocumentation=man:smb.conf(5)\n"
        "Requires=nmbd.service network.target\n"
        "[Service]\nEnvironmentFile=-" +
            (dir_ / "default-samba").string() +
            "\n"
            "ExecStart=/usr/sbin/smbd --foreground --no-process-group $SMBDOPTIONS\nUser=samba\n"
            "[Install]\nWantedBy=multi-user.target\n");
  // $SMBDOPTIONS comes from the environment file, and its "-s <path>" shows as
  // --configfile=<path>.
  Write(dir_ / "default-samba", "SMBDOPTIONS=\"-s " + conf_ + "\"\n");
  Write(dir_ / "etc/smbd.service.d/local.conf", "[Unit]\nBindsTo=winbind.service\n");
  Smbcontrol("echo \"Can't find pid for destination 'smbd'\" >&2; exit 1");
  auto m = Manager();
  ServiceConfig config;
  ASSERT_EQ(m->QueryConfig("lanmanserver", config), ServiceResult::kOk);
  EXPECT_EQ(config.displayName, "Samba SMB Daemon");
  EXPECT_EQ(config.commandLine, "/usr/sbin/smbd --configfile=" + conf_);
  // The .target dependency is dropped, the .service suffix is removed, and the drop-in's BindsTo
  // adds winbind.
  EXPECT_EQ(config.dependencies, (std::vector<std::string>{"nmbd", "winbind"}));
  EXPECT_EQ(config.account, "samba");
  EXPECT_EQ(config.startType, ServiceStartType::kDemand);
  std::string description;
  ASSERT_EQ(m->QueryDescription("lanmanserver", description), ServiceResult::kOk);
  // Both Documentation= lines are joined after the Description.
  EXPECT_EQ(description,
            "Samba SMB Daemon; documentation: man:smbd(8) man:samba(7) man:smb.conf(5)");

  fs::create_directories(dir_ / "etc/multi-user.target.wants");
  // A link in an etc .wants folder enables the unit, which makes the start type automatic.
  fs::create_symlink(dir_ / "lib/smbd.service", dir_ / "etc/multi-user.target.wants/smbd.service");
  ASSERT_EQ(m->QueryConfig("lanmanserver", config), ServiceResult::kOk);
  EXPECT_EQ(config.startType, ServiceStartType::kAuto);

  // The same unit for another smb.conf speaks for another server.
  Write(dir_ / "default-samba", "SMBDOPTIONS=\"\"\n");
  ASSERT_EQ(m->QueryConfig("lanmanserver", config), ServiceResult::kOk);
  EXPECT_EQ(config.displayName, "smbd");
  EXPECT_EQ(config.startType, ServiceStartType::kDemand);
}

TEST_F(SambaServiceTest, DependentsAreTheActiveUnitsThatNeedSmbd) {
  Write(dir_ / "lib/smbd.service",
        "[Unit]\nDescription=Samba SMB Daemon\n[Service]\nExecStart=/usr/sbin/smbd -s" + conf_ +
            "\n");
  Write(dir_ / "lib/web.service",
        "[Unit]\nRequires=network.target smbd.service\n[Service]\nExecStart=/bin/true\n");
  Write(dir_ / "lib/other.service", "[Unit]\nWants=smbd.service\n[Service]\nExecStart=/bin/true\n");
  // An empty unit file in etc masks the one in lib, so masked.service's Requires does not count.
  Write(dir_ / "etc/masked.service", "");
  Write(dir_ / "lib/masked.service", "[Unit]\nRequires=smbd.service\n");
  fs::create_directories(dir_ / "etc/pdf.service.requires");
  // A link in pdf.service.requires makes pdf require smbd without a Requires= line.
  fs::create_symlink(dir_ / "lib/smbd.service", dir_ / "etc/pdf.service.requires/smbd.service");
  // Two property blocks separated by a blank line, as systemctl show prints them.
  tools_.systemctl = Tool("systemctl",
                          "printf 'Id=pdf.service\\nDescription=PDF printer\\nActiveState=active\\n"
                          "CanStop=yes\\n\\nId=web.service\\nDescription=Web\\n"
                          "ActiveState=inactive\\nCanStop=yes\\n'");
  auto m = Manager();
  std::vector<ServiceEntry> dependents;
  ASSERT_EQ(m->Dependents("lanmanserver", dependents), ServiceResult::kOk);
  // Without the systemd-running folder, systemctl is never run.
  EXPECT_TRUE(dependents.empty()) << "without a running systemd nothing is active";
  EXPECT_FALSE(fs::exists(dir_ / "systemctl.args"));

  fs::create_directories(tools_.systemdRunning);
  ASSERT_EQ(m->Dependents("lanmanserver", dependents), ServiceResult::kOk);
  EXPECT_EQ(Args("systemctl"),
            "show --property=Id,Description,ActiveState,CanStop -- pdf.service web.service\n")
      << "neither Wants= nor a masked unit counts";
  ASSERT_EQ(dependents.size(), 2u);
  EXPECT_EQ(dependents[0].name, "pdf");
  EXPECT_EQ(dependents[0].displayName, "PDF printer");
  // ActiveState=active maps to running and CanStop=yes maps to accepting a stop; inactive maps to
  // stopped.
  EXPECT_EQ(dependents[0].status.state, ServiceState::kRunning);
  EXPECT_TRUE(dependents[0].status.acceptsStop);
  EXPECT_EQ(dependents[1].status.state, ServiceState::kStopped);

  tools_.systemctl = Tool("systemctl", "echo 'Failed to connect to bus' >&2; exit 1");
  // A systemctl that fails makes the whole query fail.
  EXPECT_EQ(Manager()->Dependents("lanmanserver", dependents), ServiceResult::kFailed);
}

}  // namespace
