// The whole life of the product on one PC: installed, run from its Start
// Menu shortcut, updated over the running engine, uninstalled and the PC
// restarted. Afterwards nothing of it is left but its data folder, and
// nothing of anyone else's is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "setup/setup_fixture.h"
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
  SetupFixture s(/*runnable_installer=*/true);
  PlantForeignThings();
  const MachineSnapshot before = Snapshot();

  // Installed by the installer program run from the user's Downloads.
  ASSERT_EQ(RunProgram(kPlantedInstaller, {"/S"}), 0u);
  ASSERT_EQ(win::sim::MakeJunction(std::string(kInstallDir) + "\\outside", "C:\\Outside"), 0u);

  // The engine as the Start Menu starts it, with its token in the data
  // folder and its control API on the default address.
  auto link = win::sim::ReadShortcut(std::string(kStartMenuDir) + "\\Dove 助手 WiFi 版.lnk");
  ASSERT_TRUE(link.has_value());
  const std::string token(64, 'c');
  ASSERT_FALSE(fs::MkdirAll("C:\\ProgramData\\VivuZaruvuVeDa"));
  ASSERT_FALSE(fs::WriteFileAtomic("C:\\ProgramData\\VivuZaruvuVeDa\\control-token", token));
  s.stub().Set("VX_STUB_SERVE", "127.0.0.1:9091");
  s.stub().Set("VX_STUB_DOWN_BODY", kCleanDown);
  auto started = win::CreateProcessW(link->target, {}, 0, {});
  ASSERT_EQ(started.error, 0u);
  win::UniqueHandle engine(started.value.hProcess);
  win::CloseHandle(started.value.hThread);
  ASSERT_TRUE(s.stub().WaitForLine("listening 127.0.0.1:9091", 20s));

  // An update over it: asked to go down, ended, not started again.
  ASSERT_EQ(RunProgram(kPlantedInstaller, {"/S"}), 0u);
  EXPECT_EQ(s.stub().LinesStarting("request "),
            std::vector<std::string>{"request POST /down token=" + token +
                                     " origin=http://127.0.0.1:9091"});
  EXPECT_EQ(win::WaitForSingleObject(engine.get(), 5'000).value, win::WAIT_OBJECT_0);
  for (const std::string& line : s.stub().LinesStarting("start ")) {
    EXPECT_TRUE(line.ends_with(" -recover-network") ||
                line == "start " + std::to_string(started.value.dwProcessId))
        << line;
  }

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
