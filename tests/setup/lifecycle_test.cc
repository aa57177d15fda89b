// The whole life of the product on one PC: installed, run from its Start
// Menu shortcut, updated over the running engine, uninstalled and the PC
// restarted. Afterwards nothing of it is left but its data folder, and
// nothing of anyone else's is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "setup/machine_program.h"
#include "setup/setup_fixture.h"
#include "support/connectable_pc.h"
#include "support/control_api_client.h"
#include "support/own_netns.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/sim/com/shell_testing.h"
#include "win/sim/core/session.h"
#include "win/sim/files/files_testing.h"
#include "win/sim/network/network_state.h"
#include "win/sim/registry/registry_state.h"
#include "win/sim/registry/registry_testing.h"
#include "win/sim/services/services_state.h"
#include "win/sim/shell/shell_testing.h"
#include "win/sim/system/reboot_testing.h"
#include "win/wait.h"

namespace vx::setup {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDataFolderPrefix = "ProgramData/VivuZaruvuVeDa";

// What the PC holds: every file, folder and link of drive C: (a file with
// its bytes, a link with its target), the registry, the network and the
// services.
struct MachineSnapshot {
  std::map<std::string, std::string> files;
  win::sim::RegistryState registry;
  win::sim::NetworkState network;
  std::vector<std::string> services;
};

MachineSnapshot Snapshot() {
  MachineSnapshot out;
  namespace stdfs = std::filesystem;
  const stdfs::path root = win::sim::HostPath("C:\\");
  for (auto it = stdfs::recursive_directory_iterator(root);
       it != stdfs::recursive_directory_iterator(); ++it) {
    const std::string rel = stdfs::relative(it->path(), root).generic_string();
    if (it->is_symlink()) {
      out.files[rel] = "link to " + stdfs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out.files[rel] = "folder";
    } else {
      // A digest of the bytes, so that a difference prints briefly.
      std::string bytes = HostFileBytes(it->path().string());
      out.files[rel] = "file of " + std::to_string(bytes.size()) + " bytes, hash " +
                       std::to_string(std::hash<std::string>{}(bytes));
    }
  }
  win::sim::Session s = win::sim::OpenSession();
  EXPECT_EQ(win::sim::LoadRegistry(s.machine(), &out.registry), "");
  EXPECT_EQ(win::sim::LoadNetwork(s.machine(), &out.network), "");
  win::sim::ServicesState services;
  EXPECT_EQ(win::sim::LoadServices(s.machine(), &services), "");
  for (const auto& service : services.services) {
    out.services.push_back(service.name + " " + std::to_string(service.state));
  }
  return out;
}

win::DWORD RunProgram(std::string_view program, const std::vector<std::string>& args) {
  auto started = win::CreateProcessW(program, args, 0, {});
  EXPECT_EQ(started.error, 0u) << program;
  if (!started.ok()) return 1000;
  win::UniqueHandle process(started.value.hProcess);
  win::UniqueHandle thread(started.value.hThread);
  EXPECT_EQ(win::WaitForSingleObject(process.get(), 120'000).value, win::WAIT_OBJECT_0);
  return win::GetExitCodeProcess(process.get()).value;
}

void PlantForeignThings() {
  ASSERT_FALSE(fs::WriteFileAtomic("C:\\Users\\Public\\Desktop\\Other App.lnk", "other link"));
  const std::string menu = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Other App";
  ASSERT_FALSE(fs::MkdirAll(menu));
  ASSERT_FALSE(fs::WriteFileAtomic(menu + "\\Other App.lnk", "other menu link"));
  ASSERT_EQ(
      win::sim::SetRegistryValue(
          "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other",
          "DisplayName", win::RegValue::Sz("Other")),
      0u);
  ASSERT_FALSE(fs::WriteFileAtomic("C:\\Users\\vx\\AppData\\Local\\Temp\\other.tmp", "temp"));
  ASSERT_FALSE(fs::MkdirAll("C:\\Outside"));
  ASSERT_FALSE(fs::WriteFileAtomic("C:\\Outside\\keep.txt", "outside"));
}

TEST(LifecycleTest, InstallRunUpdateUninstallAndRestartLeaveOnlyTheDataFolder) {
  if (vx::testing::RerunInOwnNetworkNamespace()) return;
  SetupFixture s({.runnable_installer = true, .real_engine = true});
  auto pc = vx::testing::ConnectablePc::Start();
  ASSERT_TRUE(pc.ok()) << pc.error().text();
  ASSERT_EQ(win::sim::SetDefaultBrowser({.program = "/bin/true"}), 0u);
  PlantForeignThings();
  const MachineSnapshot before = Snapshot();

  // Installed by the installer program run from the user's Downloads.
  ASSERT_EQ(RunProgram(kPlantedInstaller, {"/S"}), 0u);
  ASSERT_EQ(win::sim::MakeJunction(std::string(kInstallDir) + "\\outside", "C:\\Outside"), 0u);

  // The program as the Start Menu starts it, in app mode: with no app
  // window here the page goes to the browser, and the control API
  // answers with the token it saved in the data folder.
  auto link = win::sim::ReadShortcut(std::string(kStartMenuDir) + "\\Dove 助手 WiFi 版.lnk");
  ASSERT_TRUE(link.has_value());
  MachineProgram engine(link->target, {"-server", (*pc)->server()});
  ASSERT_TRUE(engine.WaitForLine("[vx-engine] WebView2 运行时不可用", 120s))
      << ::testing::PrintToString(engine.Lines());
  auto status = vx::testing::CallControlApi("127.0.0.1:9091", "GET", "/status");
  ASSERT_EQ(status.status, 200) << status.error << status.body;
  EXPECT_NE(status.body.find(R"("state":"off","ssid")"), std::string::npos) << status.body;
  // The page's connect, in gateway mode.
  auto up = vx::testing::CallControlApi("127.0.0.1:9091", "POST", "/up", R"({"mode":"gateway"})");
  ASSERT_EQ(up.status, 200) << up.error << up.body;
  EXPECT_NE(up.body.find(R"("state":"on")"), std::string::npos) << up.body;

  // An update over it: asked to disconnect, ended, not started again.
  ASSERT_EQ(RunProgram(kPlantedInstaller, {"/S"}), 0u);
  EXPECT_TRUE(engine.Printed("[engine] 已断开")) << ::testing::PrintToString(engine.Lines());
  EXPECT_TRUE(engine.WaitForEnd(5s));
  auto names = RunningProcessNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "vx-helper-wifi.exe"), 0)
      << ::testing::PrintToString(names);

  ASSERT_EQ(RunProgram(kUninstallerPath, {"/S", "-uninstall"}), 0u);
  auto until = std::chrono::steady_clock::now() + 30s;
  while (fs::Stat(kInstallDir).ok() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(WaitUntilNoProcessNamed("cleanup.exe", 30s));
  ASSERT_EQ(win::sim::RebootMachine(), "");

  const MachineSnapshot after = Snapshot();
  std::map<std::string, std::string> left = after.files;
  for (auto it = left.begin(); it != left.end();) {
    it = it->first.starts_with(kDataFolderPrefix) ? left.erase(it) : std::next(it);
  }
  EXPECT_EQ(left, before.files);
  EXPECT_TRUE(after.files.contains("ProgramData/VivuZaruvuVeDa/control-token"));
  EXPECT_TRUE(after.registry == before.registry);
  EXPECT_TRUE(after.network == before.network);
  EXPECT_EQ(after.services, before.services);
}

}  // namespace
}  // namespace vx::setup
