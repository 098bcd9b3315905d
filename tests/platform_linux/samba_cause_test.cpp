// A failing call of the Samba backend says why in one line on stderr and in the system log:
// each cause its own line and status, from the real Samba tools where Linux has them. The calls
// run in a child process (samba_cause_probe) whose stderr is captured.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/subprocess.h"
#include "platform/linux/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using linuxsys::RunOptions;
using linuxsys::RunProcess;

constexpr const char* kPrefix = "samba_cause_probe: listing the SMB sessions failed: ";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class SambaCauseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/samba-cause-test-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);  // the probe also runs as nobody
    for (const char* sub : {"lock", "pid", "state", "cache", "private"})
      fs::create_directories(dir_ / sub);
    // Its own folders: no smbd runs for it, and nothing of the system's instance is read.
    good_ = (dir_ / "smb.conf").string();
    std::ofstream(good_) << "[global]\n" << Folders();
    // A size that is no size: Samba refuses to load the file.
    bad_ = (dir_ / "bad.conf").string();
    std::ofstream(bad_) << "[global]\n" << Folders() << "  max log size = lots\n";
    hang_ = (dir_ / "hang").string();
    std::ofstream(hang_) << "#!/bin/sh\nexec sleep 30\n";
    ::chmod(hang_.c_str(), 0755);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Folders() const {
    std::string text;
    for (auto [parameter, folder] : {std::pair{"lock directory", "lock"},
                                     {"pid directory", "pid"},
                                     {"state directory", "state"},
                                     {"cache directory", "cache"},
                                     {"private dir", "private"}})
      text += std::string("  ") + parameter + " = " + (dir_ / folder).string() + "\n";
    return text;
  }

  fs::path dir_;
  std::string good_, bad_, hang_;
};

TEST_F(SambaCauseTest, EachCauseHasItsOwnLineAndStatus) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (smbstatus refuses other users)";
  const std::string absent = (dir_ / "absent.conf").string();
  const std::string noTool = (dir_ / "no-such-smbstatus").string();
  struct Case {
    const char* what;
    std::string conf;
    std::vector<std::string> prefix;  // runs the probe through this
    std::vector<std::string> args;
    std::string status;
    std::vector<std::string> says;
  } cases[] = {
      {"smb.conf missing",
       absent,
       {},
       {},
       "smb.conf unreadable",
       {"cannot read " + absent + " (No such file or directory)", "point SMB_CONF at"}},
      {"smb.conf that does not load",
       bad_,
       {},
       {},
       "smb.conf unreadable",
       {"Samba cannot load " + bad_, "lots", "testparm -s " + bad_}},
      {"no smbd",
       good_,
       {},
       {},
       "server not running",
       {"no smbd runs for " + good_, "Can't find pid", "; start smbd"}},
      {"not root",
       good_,
       {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
       {},
       "access denied",
       {"smbstatus lacks the rights for the Samba of " + good_, "only works as root",
        "; run as root"}},
      {"tool missing",
       good_,
       {},
       {"--smbstatus=" + noTool},
       "tool missing",
       {noTool + " cannot be started (No such file or directory)", "install samba-common-bin"}},
      {"tool hanging",
       good_,
       {},
       {"--smbstatus=" + hang_, "--timeout=300"},
       "timeout",
       {hang_ + " --configfile=" + good_, "did not finish in time",
        "smbcontrol --configfile=" + good_ + " smbd ping"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = c.prefix;
    argv.push_back(SAMBA_CAUSE_PROBE);
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("--calls=2");  // the same cause twice in a row is said once
    RunOptions options;
    options.env = {"SMB_CONF=" + c.conf};
    options.timeout = std::chrono::seconds(20);
    auto r = RunProcess(argv, options);
    ASSERT_TRUE(r.Succeeded()) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, c.status + "\n") << c.what;
    auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << c.what << ":\n" << r.err;
    EXPECT_EQ(lines[0].rfind(kPrefix, 0), 0u) << c.what << ": " << lines[0];
    for (const auto& part : c.says)
      EXPECT_NE(lines[0].find(part), std::string::npos) << c.what << ": " << lines[0];
  }
}

// glibc's syslog writes to /dev/log; in a mount namespace of its own the probe finds this test's
// socket there, and the host's /dev stays as it is.
TEST_F(SambaCauseTest, TheLineReachesTheSystemLogUnderTheProgramsName) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (a mount namespace)";
  const std::string socketPath = (dir_ / "log").string();
  linuxsys::UniqueFd log(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(log.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  RunOptions options;
  options.env = {"SMB_CONF=" + (dir_ / "absent.conf").string()};
  auto r = RunProcess({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                       "mount -t tmpfs none /dev && : > /dev/log && mount --bind \"$0\" /dev/log "
                       "&& exec \"$1\"",
                       socketPath, SAMBA_CAUSE_PROBE},
                      options);
  ASSERT_TRUE(r.Succeeded()) << r.err;
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  pollfd ready{log.Get(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 5000), 1) << "nothing reached the system log";
  char entry[2048] = {};
  ASSERT_GT(::recv(log.Get(), entry, sizeof entry - 1, 0), 0);
  const std::string logged = entry;
  // "<11>Dec 12 17:04:04 samba_cause_probe[PID]: listing ...": user facility, error level.
  EXPECT_EQ(logged.rfind("<11>", 0), 0u) << logged;
  EXPECT_NE(logged.find(" samba_cause_probe["), std::string::npos) << logged;
  const std::string text = lines[0].substr(std::string("samba_cause_probe: ").size());
  EXPECT_EQ(logged.substr(logged.find("]: ") + 3), text) << logged;
}

}  // namespace
