// Uninstalling: the question, the recovery that must come first, what goes
// at once and what the cleanup copy removes once the uninstaller has
// ended, and what a restart of the PC removes last.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/folder_listing.h"
#include "base/fs.h"
#include "setup/setup_fixture.h"
#include "vx-setup/self_removal.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/sim/com/shell_testing.h"
#include "win/sim/desktop/message_box_testing.h"
#include "win/sim/files/files_testing.h"
#include "win/sim/registry/registry_testing.h"
#include "win/sim/system/reboot_testing.h"
#include "win/wait.h"
#include "win/winuser.h"

namespace vx::setup {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTemp = "C:\\Users\\vx\\AppData\\Local\\Temp";
constexpr const char* kDataFile = "C:\\ProgramData\\VivuZaruvuVeDa\\control-token";
constexpr const char* kSessionManager =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// Any failure of Stat counts as absent, not just a missing file.
bool Exists(std::string_view path) { return fs::Stat(path).ok(); }

// The entries of the temporary folder whose names start with `prefix`.
std::vector<std::string> TempFolders(std::string_view prefix) {
  // A folder that cannot be listed gives the same empty result as one without a match.
  std::vector<std::string> out;
  auto entries = fs::ListFolder(kTemp);
  if (entries.ok()) {
    for (const auto& e : *entries) {
      if (e.name.starts_with(prefix)) out.push_back(std::string(kTemp) + "\\" + e.name);
    }
  }
  return out;
}

// Runs a program of the machine to its end: its exit code.
win::DWORD RunProgram(std::string_view program, const std::vector<std::string>& args) {
  auto started = win::CreateProcessW(program, args, 0, {});
  EXPECT_EQ(started.error, 0u) << program;
  // 1000 makes a caller that expects 0 fail as well, since EXPECT_EQ above does not stop the test.
  if (!started.ok()) return 1000;
  win::UniqueHandle process(started.value.hProcess);
  win::UniqueHandle thread(started.value.hThread);
  // The wait must come first: the exit code of a process that still runs is only a placeholder.
  EXPECT_EQ(win::WaitForSingleObject(process.get(), 120'000).value, win::WAIT_OBJECT_0);
  return win::GetExitCodeProcess(process.get()).value;
}

bool WaitUntilGone(std::string_view path, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  // The path is looked at before the clock, so one that is already gone gives true even with a
  // limit of zero.
  while (Exists(path)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The cleanup as run in this process: its "own file" is the planted
// installer (this test binary lives outside the machine).
CleanupOptions InProcess(CleanupOptions options = {}) {
  options.own_program = [] { return Result<std::string>(std::string(kPlantedInstaller)); };
  return options;
}

// An Error is true when something failed, so ASSERT_FALSE here means the step worked. A failed
// ASSERT leaves only this function, not the test that called it.
void PlantDataFolder() {
  ASSERT_FALSE(fs::MkdirAll("C:\\ProgramData\\VivuZaruvuVeDa"));
  ASSERT_FALSE(fs::WriteFileAtomic(kDataFile, std::string(64, 'a')));
}

TEST(UninstallTest, ASilentUninstallRemovesEverythingButTheDataFolderAndTheCopyGoesAtRestart) {
  // The uninstaller and its cleanup copy run as real processes here, so the planted installer must
  // be a program and not just some bytes.
  SetupFixture s({.runnable_installer = true});
  ASSERT_EQ(s.Run({"/S"}), 0);
  PlantDataFolder();

  // The uninstaller runs from inside the folder that has to go, so its exit code comes back before
  // that folder is sure to be gone. This is why the checks on the folder wait and those on the
  // shortcuts do not.
  ASSERT_EQ(RunProgram(kUninstallerPath, {"/S", "-uninstall"}), 0u);
  // At once: the shortcuts, the Start Menu folder and the entry.
  EXPECT_FALSE(Exists(kDesktopLink));
  EXPECT_FALSE(Exists(kStartMenuDir));
  EXPECT_FALSE(win::sim::RegistryValuesOf(kUninstallKeyPath).has_value());
  EXPECT_TRUE(win::sim::ShownMessageBoxes().empty());
  // Once the uninstaller has ended: the install folder.
  EXPECT_TRUE(WaitUntilGone(kInstallDir, 30s));
  // The folder being gone does not mean the copy has ended. Its traces are checked only after its
  // process has left, when they no longer change.
  ASSERT_TRUE(WaitUntilNoProcessNamed("cleanup.exe", 30s));
  EXPECT_EQ(MachineFile(kDataFile), std::string(64, 'a'));

  // The copy and its folder are listed for the next start, and go then.
  auto copies = TempFolders("dove-helper-uninstall-");
  ASSERT_EQ(copies.size(), 1u);
  const std::string copy = copies[0] + "\\cleanup.exe";
  auto listed = win::sim::RegistryValueOf(kSessionManager, "PendingFileRenameOperations");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->strings,
            (std::vector<std::string>{"\\??\\" + copy, "", "\\??\\" + copies[0], ""}));
  EXPECT_TRUE(Exists(copy));
  ASSERT_EQ(win::sim::RebootMachine(), "");
  EXPECT_FALSE(Exists(copies[0]));
  EXPECT_FALSE(win::sim::RegistryValueOf(kSessionManager, "PendingFileRenameOperations"));
  EXPECT_EQ(MachineFile(kDataFile), std::string(64, 'a'));
}

TEST(UninstallTest, AnswerNoChangesNothingAndEndsWithZero) {
  SetupFixture s;
  ASSERT_EQ(s.Run({"/S"}), 0);
  // Scripted after the silent install, so that the one answer is there for the uninstall's
  // question.
  ASSERT_TRUE(win::sim::ScriptMessageBoxAnswers({win::IDNO}));
  EXPECT_EQ(s.Run({"-uninstall"}), 0);
  auto boxes = win::sim::ShownMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "确定要卸载「Dove 助手 WiFi 版」吗？");
  // MB_YESNO (0x4) together with MB_ICONWARNING (0x30).
  EXPECT_EQ(boxes[0].type, 0x34u);
  EXPECT_TRUE(Exists(kEnginePath));
  EXPECT_TRUE(Exists(kDesktopLink));
  EXPECT_TRUE(win::sim::RegistryValuesOf(kUninstallKeyPath).has_value());
  // Only the install's recovery ran: the uninstall stopped nothing.
  EXPECT_EQ(s.stub().LinesStarting("start ").size(), 1u);
  EXPECT_TRUE(TempFolders("dove-helper-uninstall-").empty());
}

TEST(UninstallTest, AFailedRecoveryBlocksTheUninstallBeforeAnythingIsRemoved) {
  // The real engine is needed because its own recovery has to read the state file and fail on it.
  SetupFixture s({.real_engine = true});
  ASSERT_EQ(s.Run({"/S"}), 0);
  ASSERT_FALSE(fs::MkdirAll(kDataDir));
  // The torn file is planted after the install, whose own recovery would otherwise meet it first.
  ASSERT_FALSE(
      fs::WriteFileAtomic(std::string(kDataDir) + "\\gateway-router-state.json", "{ torn"));
  // Yes goes to the question and OK to the box that reports the failure.
  ASSERT_TRUE(win::sim::ScriptMessageBoxAnswers({win::IDYES, win::IDOK}));
  EXPECT_EQ(s.Run({"/uninstall"}), 1);
  auto boxes = win::sim::ShownMessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  ASSERT_TRUE(boxes[1].text.has_value());
  // The message carries the chain of causes from the uninstaller down to the engine. Only this
  // beginning is compared; what follows the last colon is left open.
  EXPECT_TRUE(boxes[1].text->starts_with(
      "卸载失败：\n卸载前无法安全恢复网络，已阻止卸载: offline recovery helper: exit status 1: "
      "[vx-engine] offline recovery failed: 恢复非热点转发状态失败: "))
      << *boxes[1].text;
  EXPECT_TRUE(Exists(kEnginePath));
  EXPECT_TRUE(Exists(kDesktopLink));
  EXPECT_TRUE(Exists(kStartMenuDir));
  EXPECT_TRUE(win::sim::RegistryValuesOf(kUninstallKeyPath).has_value());
  EXPECT_TRUE(TempFolders("dove-helper-uninstall-").empty());
}

TEST(CleanupTest, OnlyTheInstallFolderIsRemovedInAnyLetterCaseOrWithATrailingSeparator) {
  struct Case {
    std::string dir;
    bool accepted;
  };
  // Refused are another folder, the parent, a relative path and a path that starts in the right
  // folder but leads out through "..". Accepted are other letter case, a trailing separator and
  // forward slashes, which all name the same folder.
  const Case cases[] = {
      {"C:\\Program Files\\Other", false},
      {"C:\\Program Files", false},
      {"Program Files\\VivuZaruvuVeDa", false},
      {"C:\\Program Files\\VivuZaruvuVeDa\\..\\Other", false},
      {"c:\\program files\\VIVUZARUVUVEDA\\", true},
      {"C:/Program Files/VivuZaruvuVeDa", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    // Each case gets its own machine and install, since an accepted case removes the folder the
    // next one needs.
    SetupFixture s;
    ASSERT_EQ(s.Run({"/S"}), 0);
    // The uninstaller's id: a process long gone.
    Error err = CleanupInstalledDirectory(c.dir, 0x7FFFFFF0, InProcess());
    if (c.accepted) {
      EXPECT_FALSE(err) << err.text();
      EXPECT_FALSE(Exists(kInstallDir));
    } else {
      EXPECT_EQ(err.text(), "cleanup directory is not the canonical install directory");
      EXPECT_TRUE(Exists(kEnginePath));
    }
  }
}

TEST_F(SetupTest, TheCleanupWaitsForTheUninstallerAndGivesUpWithTheFolderKept) {
  ASSERT_EQ(setup_.Run({"/S"}), 0);
  // The program that plays the uninstaller runs from the temporary folder. Run from the install
  // folder, its own file would block the removal and the test could not tell the two waits apart.
  ASSERT_FALSE(fs::WriteFileAtomic(std::string(kTemp) + "\\uninstaller.exe", setup_.engine()));
  auto started = win::CreateProcessW(std::string(kTemp) + "\\uninstaller.exe", {}, 0, {});
  ASSERT_EQ(started.error, 0u);
  // The handle stays open through both cleanups, which also keeps Windows from giving the process
  // id to another process.
  win::UniqueHandle uninstaller(started.value.hProcess);
  win::CloseHandle(started.value.hThread);

  Error err = CleanupInstalledDirectory(kInstallDir, started.value.dwProcessId,
                                        InProcess({.uninstaller_wait_ms = 300}));
  // 258 is WAIT_TIMEOUT: the wait itself worked, hence no error, but the 300 ms passed with the
  // process still running.
  EXPECT_EQ(err.text(), "wait for uninstaller: result=258 err=<nil>");
  EXPECT_TRUE(Exists(kEnginePath));

  // It goes on once the uninstaller ends while it waits.
  std::thread end([&] {
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(win::TerminateProcess(uninstaller.get(), 0), 0u);
  });
  err = CleanupInstalledDirectory(kInstallDir, started.value.dwProcessId, InProcess());
  end.join();
  EXPECT_FALSE(err) << err.text();
  EXPECT_FALSE(Exists(kInstallDir));
}

TEST_F(SetupTest, TheRemovalRetriesWhileAProgramInTheFolderRunsAndNeverFollowsALink) {
  ASSERT_EQ(setup_.Run({"/S"}), 0);
  ASSERT_FALSE(fs::MkdirAll("C:\\Outside"));
  ASSERT_FALSE(fs::WriteFileAtomic("C:\\Outside\\keep.txt", "foreign"));
  // The link sits inside the folder to be removed and points at a folder that must survive.
  ASSERT_EQ(win::sim::MakeJunction(std::string(kInstallDir) + "\\link", "C:\\Outside"), 0u);
  auto started = win::CreateProcessW(kEnginePath, {}, 0, {});
  ASSERT_EQ(started.error, 0u);
  win::UniqueHandle engine(started.value.hProcess);
  win::CloseHandle(started.value.hThread);

  // The engine runs through the whole 600 ms, so every try, 100 ms apart, finds its file in use.
  Error err = CleanupInstalledDirectory(
      kInstallDir, 0x7FFFFFF0, InProcess({.removal_limit = 600ms, .removal_retry = 100ms}));
  EXPECT_TRUE(err.text().starts_with("remove install directory: ")) << err.text();
  EXPECT_TRUE(Exists(kEnginePath));
  // One file in use does not stop the rest from going: the icon is already removed while the
  // engine's file stays.
  EXPECT_FALSE(Exists(kIconPath));

  // The engine ends 400 ms into the second cleanup, so the early tries fail and a later one
  // succeeds.
  std::thread end([&] {
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(win::TerminateProcess(engine.get(), 1), 0u);
  });
  err = CleanupInstalledDirectory(kInstallDir, 0x7FFFFFF0, InProcess({.removal_retry = 100ms}));
  end.join();
  EXPECT_FALSE(err) << err.text();
  EXPECT_FALSE(Exists(kInstallDir));
  // The link went with the folder, but the file behind it is untouched.
  EXPECT_EQ(MachineFile("C:\\Outside\\keep.txt"), "foreign");
}

}  // namespace
}  // namespace vx::setup
