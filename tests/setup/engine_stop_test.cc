// An update over a running engine: the engine is asked to disconnect over
// its control API with the data folder's token, then every process of its
// file name ends (a native helper stuck in a held call included) while
// other programs live on, and the install goes on after the recovery
// removed what the ended engine left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "setup/machine_program.h"
#include "setup/setup_fixture.h"
#include "support/connectable_pc.h"
#include "support/control_api_client.h"
#include "support/own_netns.h"
#include "vx-setup/terminate_processes.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/process.h"
#include "win/sim/desktop/message_box_testing.h"
#include "win/wait.h"
#include "win/winuser.h"
#include "winnet/adapter.h"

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

// The host file's identity: a replaced file is another one.
ino_t FileIdentity(std::string_view path) {
  struct stat st {};
  EXPECT_EQ(::stat(win::sim::HostPath(path).c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST(EngineStopTest, AConnectedEngineIsAskedToDisconnectThenEndedWithItsHelperWhileOthersLive) {
  if (vx::testing::RerunInOwnNetworkNamespace()) return;
  struct Case {
    const char* name;
    std::string serve_addr;
    bool asked;
  };
  const Case cases[] = {
      {"on the installer's address", "127.0.0.1:9091", true},
      // Never asked: ended all the same, and the recovery removes what
      // it left connected.
      {"on another address", "127.0.0.1:9092", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupFixture s({.real_engine = true});
    auto pc = vx::testing::ConnectablePc::Start();
    ASSERT_TRUE(pc.ok()) << pc.error().text();
    ASSERT_EQ(s.Run({"/S"}), 0);
    const ino_t installed = FileIdentity(kEnginePath);

    MachineProgram engine(kEnginePath, {"-serve", "-machine", "m-0001", "-server", (*pc)->server(),
                                        "-serve-addr", c.serve_addr});
    ASSERT_TRUE(engine.WaitForLine("[api] 本地控制 API + UI 监听 http://" + c.serve_addr, 60s))
        << ::testing::PrintToString(engine.Lines());
    auto up = vx::testing::CallControlApi(c.serve_addr, "POST", "/up");
    ASSERT_EQ(up.status, 200) << up.error << up.body;
    ASSERT_TRUE(winnet::FindAdapter("vudud").ok()) << "connected through its TUN";

    // A native helper of the same program, stuck in a held call.
    win::sim::InjectFault(
        {.function = "CoCreateInstance", .argument = "HNetCfg.HNetShare", .hold = true});
    MachineProgram helper(kEnginePath, {"--vx-native-helper=ics-inspect-v1", "--timeout-ms=60000"});
    ASSERT_TRUE(win::sim::WaitForHeldCalls("CoCreateInstance", 1, 30s));
    ASSERT_FALSE(fs::WriteFileAtomic(kOtherProgram, HostFileBytes(VX_STUB_ENGINE)));
    Started other = Start(kOtherProgram);

    ASSERT_EQ(s.Run({"/S"}), 0);
    EXPECT_EQ(engine.Printed("[engine] 已断开"), c.asked)
        << ::testing::PrintToString(engine.Lines());
    EXPECT_TRUE(engine.WaitForEnd(5s));
    EXPECT_TRUE(helper.WaitForEnd(5s));
    auto names = RunningProcessNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "vx-helper-wifi.exe"), 0)
        << ::testing::PrintToString(names);
    EXPECT_EQ(win::WaitForSingleObject(other.process.get(), 0).value, win::WAIT_TIMEOUT);
    // The disconnect or the recovery took the tunnel away; the files are new.
    EXPECT_FALSE(winnet::FindAdapter("vudud").ok());
    EXPECT_NE(FileIdentity(kEnginePath), installed);
    EXPECT_EQ(win::TerminateProcess(other.process.get(), 1), 0u);
    win::sim::ClearFaults();
  }
}

// What the real program does not answer: a "/down" that still shows the
// hotspot on, seen by a stand-in that logs the request it got; and a token
// the installer must not send.
TEST(EngineStopTest, AnAnswerThatProvesNoCleanupOrABadTokenStillEndsTheEngine) {
  if (vx::testing::RerunInOwnNetworkNamespace()) return;
  struct Case {
    const char* name;
    std::string token_file;
    bool asked;
  };
  const Case cases[] = {
      {"the hotspot still on", kToken, true},
      {"a token with a line break", std::string(kToken, 63) + "\n", false},
  };
  const std::string still_on =
      R"({"ok":true,"status":{"state":"on","hotspot_on":true,"ics_bound":false,)"
      R"("engine":{"state":"connected"}}})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupFixture s;
    ASSERT_EQ(s.Run({"/S"}), 0);
    ASSERT_FALSE(fs::MkdirAll("C:\\ProgramData\\VivuZaruvuVeDa"));
    ASSERT_FALSE(fs::WriteFileAtomic(kTokenFile, c.token_file));
    s.stub().Set("VX_STUB_SERVE", "127.0.0.1:9091");
    s.stub().Set("VX_STUB_DOWN_BODY", still_on);
    Started engine = Start(kEnginePath);
    ASSERT_TRUE(s.stub().WaitForLine("listening ", 20s));
    s.stub().Set("VX_STUB_SERVE", "");

    ASSERT_EQ(s.Run({"/S"}), 0);
    auto requests = s.stub().LinesStarting("request ");
    if (c.asked) {
      EXPECT_EQ(requests, std::vector<std::string>{std::string("request POST /down token=") +
                                                   kToken + " origin=http://127.0.0.1:9091"});
    } else {
      EXPECT_TRUE(requests.empty()) << ::testing::PrintToString(requests);
    }
    EXPECT_EQ(win::WaitForSingleObject(engine.process.get(), 5000).value, win::WAIT_OBJECT_0);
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
  auto names = RunningProcessNames();
  ASSERT_NE(std::find(names.begin(), names.end(), name), names.end());
  EXPECT_FALSE(TerminateProcessesByName(name));
}

}  // namespace
}  // namespace vx::setup
