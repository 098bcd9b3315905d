// Which smb.conf the process uses, and the reading of its [global] section.
#include "platform/linux/samba_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/subprocess.h"
#include "tests/common/temp_folder.h"

namespace {

using linuxsys::kSystemSambaConfig;
using linuxsys::SambaConfigPath;
using linuxsys::SetSambaConfigPath;

// SMB_CONF as the test found it, put back afterwards; the choice made in-process is dropped.
class SambaConfigTest : public ::testing::Test {
 protected:
  // SetUp clears both ways of choosing a config, the SMB_CONF variable and the in-process path, so
  // every test starts from the system default. It then writes a config whose netbios name the
  // tests look for.
  void SetUp() override {
    if (const char* value = std::getenv("SMB_CONF")) saved_ = value;
    ::unsetenv("SMB_CONF");
    // An empty path drops any in-process choice; the test below relies on this to fall back to
    // SMB_CONF.
    SetSambaConfigPath("");
    std::ofstream(conf_) << "[global]\n  netbios name = PROBEHOST\n";
  }
  // Both layers are undone, so a test that set either one leaves nothing behind for the next test
  // in this process.
  void TearDown() override {
    SetSambaConfigPath("");
    if (saved_) {
      ::setenv("SMB_CONF", saved_->c_str(), 1);
    } else {
      ::unsetenv("SMB_CONF");
    }
  }

  testsupport::TempFolder temp_{"samba-config"};
  // Members are built in declaration order, so conf_ can use temp_ only because temp_ is declared
  // first; swapping the two would build the path from an unbuilt folder.
  const std::string conf_ = temp_ / "smb.conf";

 private:
  // An empty optional means SMB_CONF was unset, which differs from set-but-empty, so TearDown puts
  // back exactly what it found.
  std::optional<std::string> saved_;
};

TEST_F(SambaConfigTest, AChildProcessFollowsTheVariable) {
  struct Case {
    const char* name;
    std::vector<std::string> env;  // added to the child's environment (ours has no SMB_CONF)
    std::string path;
    std::string netbiosName;
  } cases[] = {
      {"set", {"SMB_CONF=" + conf_}, conf_, "PROBEHOST"},
      {"unset", {}, kSystemSambaConfig, ""},
      {"empty", {"SMB_CONF="}, kSystemSambaConfig, ""},
  };
  // Each case runs the probe as its own process, so the child chooses its config from its starting
  // environment and not from this process's in-process path. The "empty" case shows an empty
  // SMB_CONF falls back to the system file, just like an unset one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    linuxsys::RunOptions options;
    options.env = c.env;
    auto r = linuxsys::RunProcess({SAMBA_CONFIG_PROBE}, options);
    ASSERT_TRUE(r.Succeeded()) << r.err;
    // The probe prints the path, a newline, then the name; splitting at the first newline
    // separates the two.
    auto newline = r.out.find('\n');
    ASSERT_NE(newline, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(0, newline), c.path);
    // The system's file may exist on this machine; only the chosen file's content is known.
    if (!c.netbiosName.empty()) {
      EXPECT_EQ(r.out.substr(newline + 1), c.netbiosName + "\n");
    }
  }
}

TEST_F(SambaConfigTest, ThePathSetInProcessWinsOverTheVariableUntilDropped) {
  EXPECT_EQ(SambaConfigPath(), kSystemSambaConfig);
  ::setenv("SMB_CONF", conf_.c_str(), 1);
  EXPECT_EQ(SambaConfigPath(), conf_);
  // The lookup ignores case and treats an underscore like a space, so "NetBIOS_Name" finds the
  // "netbios name" written in SetUp.
  EXPECT_EQ(linuxsys::SambaGlobalParameter("NetBIOS_Name"), "PROBEHOST");

  // The in-process path wins even though the file does not exist; reading from it then gives
  // nullopt rather than falling back.
  SetSambaConfigPath(temp_ / "chosen.conf");
  EXPECT_EQ(SambaConfigPath(), temp_ / "chosen.conf");
  EXPECT_EQ(linuxsys::SambaGlobalParameter("netbios name"), std::nullopt);  // no such file

  SetSambaConfigPath("");
  EXPECT_EQ(SambaConfigPath(), conf_);
}

// The cases cover bracketed names with spaces and capitals, tabs, a trailing CR, lines joined by a
// backslash, and the last duplicate winning. An empty value gives "" while a missing one gives
// nullopt.
TEST(SambaGlobalParameterIn, ReadsTheGlobalSectionAsSambaDoes) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> value;  // of "netbios name"
  } cases[] = {
      {"plain", "[global]\nnetbios name = HOST\n", "HOST"},
      {"before any section", "netbios name = HOST\n[share]\npath = /srv\n", "HOST"},
      {"name spelled otherwise", "[ GLOBAL ]\n\tNetBIOS_Name\t=  HOST \r\n", "HOST"},
      {"last one wins", "[global]\nnetbios name = A\nnetbios name = B\n", "B"},
      {"continued line", "[global]\nnetbios \\\nname = HOST\n", "HOST"},
      {"in a share only", "[global]\n[share]\nnetbios name = HOST\n", std::nullopt},
      {"commented out", "[global]\n# netbios name = A\n; netbios name = B\n", std::nullopt},
      {"no equals sign", "[global]\nnetbios name HOST\n", std::nullopt},
      {"empty value", "[global]\nnetbios name =\n", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linuxsys::SambaGlobalParameterIn(c.text, "netbios name"), c.value) << c.name;
  }
}

TEST(SambaGlobalParameterIn, FollowsIncludesAndStopsAtALoop) {
  testsupport::TempFolder temp("samba-include");
  const std::string included = temp / "included.conf";
  // The included file includes itself; getting INCLUDED back shows the reader stops instead of
  // recursing forever.
  std::ofstream(included) << "[global]\nnetbios name = INCLUDED\ninclude = " << included << "\n";
  EXPECT_EQ(linuxsys::SambaGlobalParameterIn("[global]\ninclude = " + included, "netbios name"),
            "INCLUDED");
  // A later line of the including file still wins; a missing include is skipped.
  EXPECT_EQ(linuxsys::SambaGlobalParameterIn(
                "[global]\ninclude = " + included +
                    "\nnetbios name = OWN\ninclude = " + (temp / "missing.conf") + "\n",
                "netbios name"),
            "OWN");
}

}  // namespace
