// The session commands over a private Samba with 20 real sessions (10 users, two smbclient
// connections each, five files open per session): the main window's Disconnect of one node
// (its two sessions ended on the server, the tree refreshed before and after) and the
// information window's fill for one node (the server's open files read, the user's listed).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "platform/linux/samba_backend.h"
#include "platform/linux/samba_config.h"
#include "platform/linux/samba_service.h"
#include "tests/support/private_samba.h"
#include "ui/frmInformationUnit.h"
#include "ui/frmMainUnit.h"

namespace {

smbtest::PrivateSamba* g_samba = nullptr;

void ConnectWithOpens(const smbtest::SambaUser& user, int session) {
  auto& client = g_samba->Connect(user);
  for (int f = 0; f < 5; ++f)
    client.Open(g_samba->CreateFile(user.name + "-" + std::to_string(session) + "-" +
                                    std::to_string(f) + ".txt"));
}

TTreeNode* NodeOf(const std::string& user) {
  for (TTreeNode* n = frmMain->tvUsers->Items()->GetFirstNode(); n; n = n->GetNext())
    if (static_cast<const TConnectionInfo*>(n->Data())->User == user) return n;
  return nullptr;
}

void FillInformation(benchmark::State& state) {
  frmMain->actRefresh->Execute();
  TTreeNode* node = NodeOf(g_samba->Users()[1].name);
  if (!node) {
    state.SkipWithError("no node");
    return;
  }
  const auto* info = static_cast<const TConnectionInfo*>(node->Data());
  for (auto _ : state) frmInformation->SetConnectionInfo(frmMain->Computer(), info);
  state.counters["rows"] = frmInformation->lvResorces->ItemCount();
  state.counters["sessions"] = frmMain->tvUsers->Items()->Count();
}
BENCHMARK(FillInformation)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void Disconnect(benchmark::State& state) {
  const auto& victim = g_samba->Users()[0];
  for (auto _ : state) {
    state.PauseTiming();
    // The node to end: two sessions of one user, as every other user has.
    for (int s = 0; s < 2; ++s) ConnectWithOpens(victim, s);
    frmMain->actRefresh->Execute();
    TTreeNode* node = NodeOf(victim.name);
    if (!node) {
      state.SkipWithError("no node to disconnect");
      break;
    }
    frmMain->tvUsers->SetSelected(node);
    frmMain->actlGlobal->Update();
    state.ResumeTiming();
    frmMain->actDisconnect->Execute();
  }
  state.counters["nodes_after"] = frmMain->tvUsers->Items()->Count();
}
BENCHMARK(Disconnect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  try {
    smbtest::PrivateSamba::Options options;
    for (int u = 0; u < 10; ++u) options.userNames.push_back("kbench" + std::to_string(u));
    smbtest::PrivateSamba samba(options);
    g_samba = &samba;
    for (const auto& user : samba.Users())
      for (int s = 0; s < 2; ++s) ConnectWithOpens(user, s);
    linuxsys::SetSambaConfigPath(samba.ConfigPath());
    linuxsys::SetSmbServerBackendForTesting(nullptr);
    Application->CreateForm(frmMain);
    benchmark::RunSpecifiedBenchmarks();
    Free(frmMain);
    frmMain = nullptr;
    g_samba = nullptr;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
