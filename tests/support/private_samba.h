// A private Samba on loopback for integration tests and the demo.
//
//   smbtest::PrivateSamba samba;                       // smbd on 127.0.0.1 / ::1, own port
//   linuxsys::SetSambaConfigPath(samba.ConfigPath());  // point the backend at it
//   auto& alice = samba.Connect(samba.Users()[0]);     // a real smbclient session
//   int fnum = alice.Open(samba.CreateFile("a.txt"));  // held open until Close or the end
//   samba.HoldOpen(20000, 1);                          // 20000 more, each with a lock
//
// It has its own smb.conf and state folders in a temporary folder, an unprivileged port, Unix and
// Samba users it creates, and a "message command" that stores received messenger messages. The
// destructor stops the clients and smbd and removes the users and folders, also after a failing
// test; leftovers of a harness that was killed are removed by the next one. Needs root.
// Failures to set up throw std::runtime_error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace linuxsys {
class ChildProcess;
}

namespace smbtest {

struct SambaUser {
  std::string name;
  std::string password;
};

struct ReceivedMessage {
  std::string from;
  std::string text;
};

// One smbclient process: one SMB session that stays connected while the object lives.
class SmbClientSession {
 public:
  ~SmbClientSession();
  SmbClientSession(const SmbClientSession&) = delete;
  SmbClientSession& operator=(const SmbClientSession&) = delete;

  // Runs one smbclient command and returns what it printed (empty when the client is gone).
  std::string Run(const std::string& command);
  // Opens a file of the share for reading and writing (falls back to reading as smbclient
  // does); returns its fnum, or -1.
  int Open(const std::string& name);
  bool Close(int fnum);
  // A byte-range lock on an fnum (sessions connected with posixLocks only).
  bool Lock(int fnum, bool write, unsigned long long start, unsigned long long length);
  // True when the server has dropped the connection (or the client ended).
  bool Disconnected();
  // Ends the client (its session ends with it).
  void Quit();
  pid_t Pid() const;

 private:
  friend class PrivateSamba;
  SmbClientSession() = default;
  std::unique_ptr<linuxsys::ChildProcess> process_;
  int marker_ = 0;
  std::size_t seen_ = 0;
};

// Many files held open (and byte ranges locked) by a few anonymous SMB2 connections of one
// client process (tests/support/smb_load_client.py), until Release or the end of the harness.
class SmbLoad {
 public:
  ~SmbLoad();
  SmbLoad(const SmbLoad&) = delete;
  SmbLoad& operator=(const SmbLoad&) = delete;

  int Count() const { return count_; }
  int Connections() const { return connections_; }
  // Closes every connection, and with them the opens and locks.
  void Release();

 private:
  friend class PrivateSamba;
  SmbLoad() = default;
  std::unique_ptr<linuxsys::ChildProcess> process_;
  int count_ = 0;
  int connections_ = 0;
};

class PrivateSamba {
 public:
  // A share besides [share]: its own folder in the harness's folder, and its parameters.
  struct Share {
    std::string name;
    std::string folder;                   // a name, which need not be UTF-8
    std::vector<std::string> parameters;  // "force user = alice", ...
  };
  struct Options {
    // Names of the users to create; default: two users named after this process.
    std::vector<std::string> userNames;
    std::vector<std::string> globalParameters{};  // more [global] lines: "unix charset = CP850"
    std::vector<Share> shares{};
    std::chrono::seconds startTimeout{20};
  };
  struct ClientOptions {
    bool guest = false;                 // anonymous instead of the user's password
    bool posixLocks = false;            // SMB1 with UNIX extensions, needed for Lock()
    bool encrypt = false;               // SMB3 encryption
    std::string address = "127.0.0.1";  // the server address to connect to ("::1" for IPv6)
    std::string share = "share";
  };

  PrivateSamba();
  explicit PrivateSamba(Options options);
  ~PrivateSamba();
  PrivateSamba(const PrivateSamba&) = delete;
  PrivateSamba& operator=(const PrivateSamba&) = delete;

  const std::string& ConfigPath() const { return conf_; }
  int Port() const { return port_; }
  const std::string& NetbiosName() const { return netbios_; }
  const std::string& ShareDir() const { return share_; }
  // The folder of a share of Options::shares (or of [share]).
  std::string ShareDir(const std::string& share) const;
  const std::vector<SambaUser>& Users() const { return users_; }
  pid_t SmbdPid() const;

  // Creates (or rewrites) a file in the share that every user may read and write; returns its
  // name relative to the share.
  std::string CreateFile(const std::string& name, const std::string& content = "data\n",
                         const std::string& share = "share");
  // A connected session of `user`, which lives as long as the harness (or until Quit); throws
  // when it cannot log in.
  SmbClientSession& Connect(const SambaUser& user, ClientOptions options);
  SmbClientSession& Connect(const SambaUser& user) { return Connect(user, {}); }
  // Messenger messages this server received so far, oldest first.
  std::vector<ReceivedMessage> ReceivedMessages() const;
  // `count` files of folder `folder` of [share] (created as needed) held open by anonymous SMB2
  // connections, a few thousand per connection (each served by an smbd process of its own), each
  // open with `locksEach` byte-range locks; returns once they all are. Throws when they cannot be.
  SmbLoad& HoldOpen(int count, int locksEach, const std::string& folder = "load");

 private:
  void Start(const Options& options);
  void Cleanup();
  void WriteConfig();

  std::string dir_, conf_, share_, messages_, netbios_;
  int port_ = 0;
  std::vector<SambaUser> users_;
  std::vector<std::string> createdAccounts_;
  std::vector<std::unique_ptr<SmbClientSession>> clients_;
  std::vector<std::unique_ptr<SmbLoad>> loads_;
  Options options_;
  std::unique_ptr<linuxsys::ChildProcess> smbd_;
};

}  // namespace smbtest
