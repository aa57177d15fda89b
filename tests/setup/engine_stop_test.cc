// An update over a running engine: the engine is asked to disconnect over
// its control API with the data folder's token, then every process of its
// file name ends (a native helper stuck in a held call included) while
// other programs live on, and the install goes on after the recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "setup/setup_fixture.h"
#include "support/own_netns.h"
#include "vx-setup/terminate_processes.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/process.h"
#include "win/sim/desktop/message_box_testing.h"
#include "win/tlhelp32.h"
#include "win/wait.h"
#include "win/winuser.h"

namespace vx::setup {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kTokenFile = "C:\\ProgramData\\VivuZaruvuVeDa\\control-token";
constexpr const char* kOtherProgram = "C:\\Users\\vx\\Downloads\\other.exe";

struct Started {
  win::UniqueHandle process;
  win::DWORD pid = 0;
};

Started Start(const std::string& program) {
  auto started = win::CreateProcessW(program, {}, 0, {});
  EXPECT_EQ(started.error, 0u) << program;
  if (!started.ok()) return {};
  win::CloseHandle(started.value.hThread);
  return {win::UniqueHandle(started.value.hProcess), started.value.dwProcessId};
}

std::vector<std::string> RunningNames() {
  std::vector<std::string> names;
  win::UniqueHandle snapshot(win::CreateToolhelp32Snapshot(win::TH32CS_SNAPPROCESS, 0).value);
  win::PROCESSENTRY32W entry;
  for (auto rc = win::Process32FirstW(snapshot.get(), &entry); rc == 0;
       rc = win::Process32NextW(snapshot.get(), &entry)) {
    names.push_back(entry.szExeFile);
  }
  return names;
}

TEST(EngineStopTest, ARunningEngineIsAskedToDisconnectThenEndedWithItsHelperAndOthersLive) {
  if (vx::testing::RerunInOwnNetworkNamespace()) return;
  struct Case {
    const char* name;
    std::string token_file;
    std::string serve;
    std::string answer;
    bool asked;
  };
  const std::string still_on =
      R"({"ok":true,"status":{"state":"on","hotspot_on":true,"ics_bound":false,)"
      R"("engine":{"state":"connected"}}})";
  const Case cases[] = {
      {"a clean answer", kToken, "127.0.0.1:9091", kCleanDown, true},
      {"the hotspot still on", kToken, "127.0.0.1:9091", still_on, true},
      {"a token with a line break", std::string(kToken, 63) + "\n", "127.0.0.1:9091", kCleanDown,
       false},
      {"an engine on another address", kToken, "127.0.0.1:9092", kCleanDown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupFixture s;
    ASSERT_EQ(s.Run({"/S"}), 0);
    ASSERT_FALSE(fs::MkdirAll("C:\\ProgramData\\VivuZaruvuVeDa"));
    ASSERT_FALSE(fs::WriteFileAtomic(kTokenFile, c.token_file));
    ASSERT_FALSE(fs::WriteFileAtomic(kOtherProgram, s.engine()));

    s.stub().Set("VX_STUB_SERVE", c.serve);
    s.stub().Set("VX_STUB_DOWN_BODY", c.answer);
    s.stub().Set("VX_STUB_HELPER", "1");
    win::sim::InjectFault({.function = "GetEnvironmentVariableW",
                           .argument = "VX_STUB_HELD",
                           .hold = true,
                           .count = -1});
    Started engine = Start(kEnginePath);
    ASSERT_TRUE(s.stub().WaitForLine("listening ", 20s));
    ASSERT_TRUE(win::sim::WaitForHeldCalls("GetEnvironmentVariableW", 1, 20s));
    s.stub().Set("VX_STUB_HELPER", "0");
    s.stub().Set("VX_STUB_SERVE", "");
    Started other = Start(kOtherProgram);
    ASSERT_TRUE(s.stub().WaitForLine("start " + std::to_string(other.pid), 20s));

    ASSERT_EQ(s.Run({"/S"}), 0);
    auto requests = s.stub().LinesStarting("request ");
    if (c.asked) {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0], std::string("request POST /down token=") + kToken +
                                 " origin=http://127.0.0.1:9091");
    } else {
      EXPECT_TRUE(requests.empty()) << ::testing::PrintToString(requests);
    }
    EXPECT_EQ(win::WaitForSingleObject(engine.process.get(), 5000).value, win::WAIT_OBJECT_0);
    auto names = RunningNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "vx-helper-wifi.exe"), 0)
        << ::testing::PrintToString(names);
    EXPECT_EQ(std::count(names.begin(), names.end(), "other.exe"), 1);
    EXPECT_EQ(win::WaitForSingleObject(other.process.get(), 0).value, win::WAIT_TIMEOUT);
    EXPECT_TRUE(MachineFile(kEnginePath) == s.engine());
    EXPECT_EQ(win::TerminateProcess(other.process.get(), 1), 0u);
    win::sim::ClearFaults();
  }
}

TEST_F(SetupTest, AProcessThatCannotBeOpenedBlocksTheInstallWithItsId) {
  ASSERT_EQ(setup_.Run({"/S"}), 0);
  Started engine = Start(kEnginePath);
  ASSERT_TRUE(setup_.stub().WaitForLine("start " + std::to_string(engine.pid), 20s));
  win::sim::InjectFault({.function = "OpenProcess",
                         .argument = std::to_string(engine.pid),
                         .error = win::ERROR_ACCESS_DENIED});
  ASSERT_TRUE(win::sim::ScriptMessageBoxAnswers({win::IDOK}));
  EXPECT_EQ(setup_.Run({}), 1);
  auto boxes = win::sim::ShownMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "安装失败：\n更新前无法安全恢复网络，已阻止安装: 终止旧客户端: pid " +
                               std::to_string(engine.pid) + ": Access is denied.");
  // Still running, so its file could not have been replaced anyway.
  EXPECT_EQ(win::WaitForSingleObject(engine.process.get(), 0).value, win::WAIT_TIMEOUT);
  EXPECT_FALSE(TerminateProcessesByName("VX-HELPER-WIFI.EXE"));
  EXPECT_EQ(win::WaitForSingleObject(engine.process.get(), 5000).value, win::WAIT_OBJECT_0);
}

TEST_F(SetupTest, TheInstallerNeverEndsItselfWhateverItsFileIsNamed) {
  // This process is on the machine under its own program's name.
  std::string self = win::GetModuleFileNameW(nullptr).value;
  std::string name = self.substr(self.find_last_of("\\/") + 1);
  auto names = RunningNames();
  ASSERT_NE(std::find(names.begin(), names.end(), name), names.end());
  EXPECT_FALSE(TerminateProcessesByName(name));
}

}  // namespace
}  // namespace vx::setup
