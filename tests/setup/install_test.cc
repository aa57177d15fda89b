// Installing on a fresh machine and over an existing installation: the
// three files, the three shortcuts and the uninstall entry, the start
// question, and the steps that block or fail an install.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/folder_listing.h"
#include "base/fs.h"
#include "setup/setup_fixture.h"
#include "vx-setup/terminate_processes.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/sim/com/shell_testing.h"
#include "win/sim/desktop/message_box_testing.h"
#include "win/sim/registry/registry_testing.h"
#include "win/winuser.h"

namespace vx::setup {
namespace {

using namespace std::chrono_literals;
using win::RegValue;
using win::sim::ShortcutRecord;

// The name comes with its .lnk ending; nothing is added to it.
std::string StartMenuLink(std::string_view name) {
  return std::string(kStartMenuDir) + "\\" + std::string(name);
}

// Compares the machine with the bytes the fixture holds. The checks are EXPECTs, so one run
// reports every difference. For the engine and the icon the comparison sits inside EXPECT_TRUE,
// which keeps a mismatch from printing the whole contents.
void ExpectInstalled(const SetupFixture& s) {
  EXPECT_TRUE(MachineFile(kEnginePath) == s.engine());
  EXPECT_TRUE(MachineFile(kIconPath) == s.icon());
  EXPECT_EQ(MachineFile(kUninstallerPath), s.installer());

  // What the desktop and Start Menu links share. The path is left out because ReadShortcut reports
  // where the link lies, so each copy below sets its own before comparing.
  const ShortcutRecord program{.target = kEnginePath,
                               .icon = kIconPath,
                               .description = "一键给头显开代理热点",
                               .working_directory = kInstallDir};
  ShortcutRecord desktop = program;
  desktop.path = kDesktopLink;
  EXPECT_EQ(win::sim::ReadShortcut(kDesktopLink), desktop);
  ShortcutRecord menu = program;
  menu.path = StartMenuLink("Dove 助手 WiFi 版.lnk");
  EXPECT_EQ(win::sim::ReadShortcut(menu.path), menu);
  const ShortcutRecord uninstall{.path = StartMenuLink("卸载 Dove 助手 WiFi 版.lnk"),
                                 .target = kUninstallerPath,
                                 .icon = kIconPath,
                                 .description = "卸载 Dove 助手 WiFi 版",
                                 .working_directory = kInstallDir};
  EXPECT_EQ(win::sim::ReadShortcut(uninstall.path), uninstall);

  // The install folder lies under "C:\Program Files", so without the quotes the blank would cut
  // the program's path in two when Windows runs the command.
  const std::string quoted = std::string("\"") + kUninstallerPath + "\"";
  // Compared as a whole list: a missing value, an extra one, another type or another order fails.
  // A value added to the uninstall entry has to be added here at its place.
  const std::vector<std::pair<std::string, RegValue>> values = {
      {"DisplayName", RegValue::Sz("Dove 助手 WiFi 版")},
      {"DisplayIcon", RegValue::Sz(kIconPath)},
      {"UninstallString", RegValue::Sz(quoted + " -uninstall")},
      {"QuietUninstallString", RegValue::Sz(quoted + " -uninstall -silent")},
      {"Publisher", RegValue::Sz("Dove 助手")},
      {"DisplayVersion", RegValue::Sz("1.9.12")},
      {"InstallLocation", RegValue::Sz(kInstallDir)},
      {"NoModify", RegValue::Dword(1)},
      {"NoRepair", RegValue::Dword(1)},
  };
  EXPECT_EQ(win::sim::RegistryValuesOf(kUninstallKeyPath), values);
}

// The names left in the temporary folder (the recovery copy's folder must
// be gone).
std::vector<std::string> TempNames() {
  std::vector<std::string> names;
  // A folder that cannot be listed gives no names, the same as an empty one.
  auto entries = fs::ListFolder("C:\\Users\\vx\\AppData\\Local\\Temp");
  if (entries.ok()) {
    for (const auto& e : *entries) names.push_back(e.name);
  }
  return names;
}

TEST_F(SetupTest, ASilentInstallWritesTheFilesShortcutsAndUninstallEntryAfterTheRecovery) {
  ASSERT_EQ(setup_.Run({"/S"}), 0);
  ExpectInstalled(setup_);
  EXPECT_TRUE(win::sim::ShownMessageBoxes().empty());
  // The payload's recovery ran once, from the temporary folder, which is
  // gone again; nothing was started after the install.
  auto starts = setup_.stub().LinesStarting("start ");
  // Fatal, because the next check reads the first entry.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].ends_with(" -recover-network")) << starts[0];
  EXPECT_TRUE(TempNames().empty()) << ::testing::PrintToString(TempNames());
}

TEST_F(SetupTest, ASecondInstallReplacesTheFilesInPlaceAndWritesTheRestAgain) {
  ASSERT_EQ(setup_.Run({"/S"}), 0);
  // Each thing is spoiled in a way the second run must undo: old bytes, a deleted link, a changed
  // value. Without this the leftovers of the first run would satisfy ExpectInstalled. The file
  // calls return an error that tests true on failure, hence ASSERT_FALSE, while the registry call
  // returns 0 on success.
  ASSERT_FALSE(fs::WriteFileAtomic(kEnginePath, "an older engine"));
  ASSERT_FALSE(fs::WriteFileAtomic(kIconPath, "an older icon"));
  ASSERT_FALSE(fs::Remove(kDesktopLink));
  ASSERT_EQ(win::sim::SetRegistryValue(kUninstallKeyPath, "DisplayName", RegValue::Sz("old")), 0u);
  ASSERT_FALSE(fs::WriteFileAtomic(std::string(kInstallDir) + "\\notes.txt", "kept"));

  ASSERT_EQ(setup_.Run({"-silent"}), 0);
  ExpectInstalled(setup_);
  EXPECT_EQ(MachineFile(std::string(kInstallDir) + "\\notes.txt"), "kept");
  // No temporary file of a replace is left beside the targets.
  auto entries = fs::ListFolder(kInstallDir);
  ASSERT_TRUE(entries.ok());
  // Engine, icon, uninstaller and notes.txt make four; a leftover temporary file would be the
  // fifth.
  EXPECT_EQ(entries->size(), 4u);
}

TEST(SetupCasesTest, TheStartQuestionStartsTheProgramWithoutArgumentsOnlyOnYes) {
  struct Case {
    int answer;
    bool started;
  };
  for (const Case c : {Case{win::IDNO, false}, Case{win::IDYES, true}}) {
    SetupFixture s;
    // Scripted before the run, because Run shows the box and needs its answer before it can
    // return.
    ASSERT_TRUE(win::sim::ScriptMessageBoxAnswers({c.answer}));
    ASSERT_EQ(s.Run({}), 0);
    auto boxes = win::sim::ShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "✅ 安装完成！\n\n已在【桌面】和【开始菜单】创建「Dove 助手 WiFi 版」快捷方式。\n"
              "安装位置：C:\\Program Files\\VivuZaruvuVeDa\n\n是否立即启动？");
    EXPECT_EQ(boxes[0].caption, "Dove 助手 WiFi 版");
    EXPECT_EQ(boxes[0].type, 0x44u);
    // The program's own start line has no arguments.
    auto is_plain_start = [](const std::string& line) {
      // "start " is six characters long, so the search begins at the process id: "start 4242" has
      // no further blank and counts, while the recovery's "start 4242 -recover-network" does not.
      return line.starts_with("start ") && line.find(' ', 6) == std::string::npos;
    };
    bool started = false;
    // A yes may take up to 20 s to show in the log and ends the loop as soon as it does. A no can
    // be shown just by waiting, so that case spends its whole second.
    auto until = std::chrono::steady_clock::now() + (c.started ? 20s : 1s);
    while (!started && std::chrono::steady_clock::now() < until) {
      for (const auto& line : s.stub().Log()) started = started || is_plain_start(line);
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(started, c.started) << ::testing::PrintToString(s.stub().Log());
    // Ends the program a yes has started, so it does not outlive its case. After a no there is
    // nothing to end, and that is no error either.
    EXPECT_FALSE(TerminateProcessesByName("vx-helper-wifi.exe"));
  }
}

TEST(SetupCasesTest, AFailedOrOverlongRecoveryBlocksTheInstallBeforeAnyFileChanges) {
  const std::string blocked =
      "安装失败：\n更新前无法安全恢复网络，已阻止安装: offline recovery helper: ";
  struct Case {
    const char* name;
    // Run inside the loop once the case's fixture exists, since the files and the fault belong on
    // that machine and not on the one before it.
    std::function<void()> arrange;
    std::string message_start;
    // The real limit where the recovery ends by itself: the engine under
    // the sanitizers on a loaded machine may take seconds to get there.
    std::chrono::milliseconds deadline = EngineStopLimits{}.recovery_deadline;
  };
  const Case cases[] = {
      {"a journal the recovery cannot read",
       [] {
         ASSERT_FALSE(fs::MkdirAll(kDataDir));
         ASSERT_FALSE(
             fs::WriteFileAtomic(std::string(kDataDir) + "\\gateway-router-state.json", "{ torn"));
       },
       blocked + "exit status 1: [vx-engine] offline recovery failed: 恢复非热点转发状态失败: "},
      // Its first read never returns.
      {"a recovery that overruns its time",
       [] {
         // The held read leaves the deadline as what ends the recovery. The expected message
         // spells out the same 5000 ms as the case's limit, so the two have to change together.
         win::sim::InjectFault({.function = "CreateFileW",
                                .argument = std::string(kDataDir) + "\\modern-hotspot-v2.json",
                                .hold = true});
       },
       blocked + "killed at its deadline of 5000 ms: ", 5000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupFixture s({.real_engine = true});
    s.limits.recovery_deadline = c.deadline;
    ASSERT_FALSE(fs::MkdirAll(kInstallDir));
    // Known old bytes show afterwards that the engine was not replaced. No icon is planted, so
    // "<missing>" below shows that none was written.
    ASSERT_FALSE(fs::WriteFileAtomic(kEnginePath, "the old engine"));
    c.arrange();
    ASSERT_TRUE(win::sim::ScriptMessageBoxAnswers({win::IDOK}));
    EXPECT_EQ(s.Run({}), 1);
    // Cleared before the checks, so that neither they nor the next case run into the fault.
    win::sim::ClearFaults();
    auto boxes = win::sim::ShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_TRUE(boxes[0].text.has_value());
    EXPECT_TRUE(boxes[0].text->starts_with(c.message_start)) << *boxes[0].text;
    EXPECT_EQ(boxes[0].type, 0x10u);
    EXPECT_EQ(MachineFile(kEnginePath), "the old engine");
    EXPECT_EQ(MachineFile(kIconPath), "<missing>");
    EXPECT_FALSE(win::sim::RegistryValuesOf(kUninstallKeyPath).has_value());
    EXPECT_FALSE(win::sim::ReadShortcut(kDesktopLink).has_value());
    EXPECT_TRUE(TempNames().empty()) << ::testing::PrintToString(TempNames());
  }
}

TEST(SetupCasesTest, AFailingStepNamesItselfAndEndsWithOne) {
  struct Case {
    win::sim::Fault fault;
    std::string message_start;
  };
  // The faults follow the install from step to step, and the message's start tells which one
  // failed. Two registry values are failed because their messages differ: DisplayIcon is named in
  // its message, while for NoRepair the system's error follows the step's name directly.
  const Case cases[] = {
      {{.function = "CreateDirectoryW", .argument = kInstallDir, .error = win::ERROR_ACCESS_DENIED},
       "无法创建安装目录（需要管理员权限）: "},
      {{.function = "CoCreateInstance", .argument = "WScript.Shell", .error = 0x80040154},
       "创建桌面快捷方式: "},
      {{.function = "IDispatch::Invoke",
        .argument = "WshShortcut.IconLocation",
        .error = static_cast<win::DWORD>(0x80020009)},
       "创建桌面快捷方式: set IconLocation: "},
      {{.function = "CreateDirectoryW",
        .argument = kStartMenuDir,
        .error = win::ERROR_ACCESS_DENIED},
       "创建开始菜单目录: "},
      {{.function = "CreateFileW",
        .argument = StartMenuLink("Dove 助手 WiFi 版.lnk"),
        .error = win::ERROR_ACCESS_DENIED},
       "创建开始菜单快捷方式: "},
      {{.function = "CreateFileW",
        .argument = StartMenuLink("卸载 Dove 助手 WiFi 版.lnk"),
        .error = win::ERROR_ACCESS_DENIED},
       "创建卸载快捷方式: "},
      {{.function = "RegCreateKeyExW", .error = win::ERROR_ACCESS_DENIED}, "注册卸载信息: "},
      {{.function = "RegSetValueExW", .argument = "DisplayIcon", .error = win::ERROR_ACCESS_DENIED},
       "注册卸载信息: set DisplayIcon: "},
      {{.function = "RegSetValueExW", .argument = "NoRepair", .error = win::ERROR_ACCESS_DENIED},
       "注册卸载信息: Access is denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message_start);
    {
      // The inner block ends this fixture before the silent run makes its own, so the second run
      // starts on a fresh machine and needs the fault injected again.
      SetupFixture s;
      win::sim::InjectFault(c.fault);
      ASSERT_TRUE(win::sim::ScriptMessageBoxAnswers({win::IDOK}));
      EXPECT_EQ(s.Run({}), 1);
      auto boxes = win::sim::ShownMessageBoxes();
      ASSERT_EQ(boxes.size(), 1u);
      ASSERT_TRUE(boxes[0].text.has_value());
      EXPECT_TRUE(boxes[0].text->starts_with("安装失败：\n" + c.message_start)) << *boxes[0].text;
    }
    // Silent, the same failure shows nothing.
    SetupFixture quiet;
    win::sim::InjectFault(c.fault);
    EXPECT_EQ(quiet.Run({"/S"}), 1);
    EXPECT_TRUE(win::sim::ShownMessageBoxes().empty());
  }
}

TEST_F(SetupTest, AFilePlantedInTheRecoveryFolderBeforeItIsProtectedBlocksTheRun) {
  // Held while the folder is made but not yet protected: another program
  // drops a library beside the program the installer is about to run.
  win::sim::InjectFault({.function = "SetNamedSecurityInfoW", .hold = true});
  // A second thread is needed because Run stays inside the held call on this one until
  // ReleaseHeldCalls lets it go on.
  std::thread plant([] {
    ASSERT_TRUE(win::sim::WaitForHeldCalls("SetNamedSecurityInfoW", 1, 20s));
    auto names = TempNames();
    // Just the prefix of the recovery folder's name is known, so the folder is found by listing;
    // it must be the one entry there for names[0] to be it.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("dove-helper-recovery-")) << names[0];
    EXPECT_FALSE(fs::WriteFileAtomic(
        "C:\\Users\\vx\\AppData\\Local\\Temp\\" + names[0] + "\\version.dll", "planted"));
    // Released after the write, so the planted file is in the folder before its protection is set.
    win::sim::ReleaseHeldCalls("SetNamedSecurityInfoW");
  });
  EXPECT_EQ(setup_.Run({"/S"}), 1);
  // Joined before the checks, so the thread's own expectations are finished; a thread still
  // joinable when destroyed would end the whole test program.
  plant.join();
  // Nothing ran from it, nothing was installed, and it is gone.
  EXPECT_TRUE(setup_.stub().LinesStarting("start ").empty());
  EXPECT_EQ(MachineFile(kEnginePath), "<missing>");
  EXPECT_TRUE(TempNames().empty()) << ::testing::PrintToString(TempNames());
}

}  // namespace
}  // namespace vx::setup
