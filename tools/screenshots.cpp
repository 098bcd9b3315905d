// kestrow-screenshots DIR: renders each window of the program, filled with sample sessions and
// open files from the scriptable server, to a PNG in DIR. The windows are the program's own,
// made as it makes them; only the server behind them is a sample. Runs without a display (Qt's
// offscreen platform) unless QT_QPA_PLATFORM says otherwise.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "app/ProcessGlobals.h"
#include "platform/linux/samba_config.h"
#include "platform/linux/samba_fake_backend.h"
#include "platform/linux/service_fake.h"
#include "platform/vcl/Native.h"
#include "ui/frmInformationUnit.h"
#include "ui/frmMainUnit.h"
#include "ui/frmSendMessageUnit.h"

namespace fs = std::filesystem;

namespace {

linuxsys::SmbSession Session(std::string user, std::string computer, std::uint32_t opens,
                             std::uint32_t connected, std::uint32_t idle, bool guest = false) {
  linuxsys::SmbSession s;
  s.user = std::move(user);
  s.computer = std::move(computer);
  s.opens = opens;
  s.secondsConnected = connected;
  s.secondsIdle = idle;
  s.guest = guest;
  s.noEncryption = guest;
  s.clientType = "SMB3_11";
  s.transport = "TCP 192.168.10.2:445";
  return s;
}

linuxsys::SmbOpenFile Open(std::uint32_t id, std::string path, std::string user,
                           std::uint32_t access, std::uint32_t locks) {
  return {id, access, locks, std::move(path), std::move(user)};
}

// The sample server: a few users on an office file server.
void SampleServer() {
  auto server = std::make_unique<linuxsys::FakeSmbServerBackend>();
  server->With([](auto& s) {
    s.sessions = {Session("alice", "WS12", 3, 90061, 42), Session("bob", "LAPTOP-7", 1, 3720, 600),
                  Session("carol", "WS03", 0, 360000, 3599),
                  Session("", "PRINTSRV", 0, 86400, 5, true),
                  Session("guest", "KIOSK", 0, 125, 125, true)};
    s.files = {Open(4021, "/srv/samba/projects/plan-2027.ods", "alice", 0x3, 2),
               Open(4022, "/srv/samba/projects/minutes.odt", "alice", 0x1, 0),
               Open(4030, "/srv/samba/public/templates/letter.ott", "alice", 0x7, 10),
               Open(5110, "/srv/samba/home/bob/notes.txt", "bob", 0x3, 1)};
  });
  linuxsys::SetSmbServerBackendForTesting(std::move(server));
  auto services = std::make_unique<linuxsys::FakeServiceManager>();
  services->With([](auto& s) { s.services["lanmanserver"].displayName = "Samba SMB server"; });
  linuxsys::SetServiceManagerForTesting(std::move(services));
}

bool Save(QWidget* w, const fs::path& file) {
  const bool saved = w->grab().save(QString::fromStdString(file.string()), "PNG");
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", file.string().c_str());
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrow-screenshots DIR\n");
    return 2;
  }
  const fs::path dir = fs::absolute(argv[1]);
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "kestrow-screenshots: %s: %s\n", dir.string().c_str(),
                 error.message().c_str());
    return 1;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);

  // The sample server is this computer, named as a server in the office would be.
  const fs::path conf = dir / ".screenshots-smb.conf";
  std::ofstream(conf) << "[global]\n netbios name = FILESERVER\n";
  linuxsys::SetSambaConfigPath(conf.string());
  SampleServer();
  CommandLine = "-%pi";  // the design sizes; no stored settings are read or written
  SettingsDataFile.clear();
  SettingsIndexFile.clear();

  bool ok = true;
  {
    TApplication application(argc, argv);
    Application->CreateForm(frmMain);
    frmMain->Show();
    // alice, with her open files in the information window beside the main window.
    for (TTreeNode* n = frmMain->tvUsers->Items()->GetFirstNode(); n; n = n->GetNext())
      if (static_cast<const TConnectionInfo*>(n->Data())->User == "alice")
        frmMain->tvUsers->SetSelected(n);
    frmMain->actlGlobal->Update();
    frmMain->actInformation->Execute();
    Application->ProcessMessages();
    ok &= Save(vcl::NativeWidget(frmMain), dir / "main-window.png");
    ok &= Save(vcl::NativeWidget(frmInformation), dir / "information-window.png");

    // The menus as they drop down.
    for (auto [menu, name] : {std::pair{frmMain->pmnuActions, "actions-menu.png"},
                              std::pair{frmMain->pmnuTray, "tray-menu.png"},
                              std::pair{frmMain->pmnuUser, "user-menu.png"}}) {
      QMenu* native = vcl::NativeAccess::Menu(menu);
      native->popup(QPoint(0, 0));
      Application->ProcessMessages();
      ok &= Save(native, dir / name);
      native->hide();
    }

    // The send-message dialog, while it is open for alice.
    frmSendMessage->memoMessage->SetText("The server restarts at 18:00.\r\nPlease save your work.");
    QTimer::singleShot(0, [&] {
      Application->ProcessMessages();
      ok &= Save(vcl::NativeWidget(frmSendMessage), dir / "send-message.png");
      frmSendMessage->PressCancelButton();
    });
    frmMain->actSendMessage->Execute();

    // The main window while the server is paused.
    frmMain->actDisableLogon->Execute();
    Application->ProcessMessages();
    ok &= Save(vcl::NativeWidget(frmMain), dir / "main-window-paused.png");

    Free(frmMain);
    frmMain = nullptr;
  }
  fs::remove(conf, error);
  return ok ? 0 : 1;
}
