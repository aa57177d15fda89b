// A fresh machine for each installer test, the installer run in this
// process with the small stand-in engine as its payload, and what the
// stand-in's processes logged.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "support/sim_machine.h"
#include "vx-setup/setup_env.h"
#include "vx-setup/setup_run.h"
#include "win/handles.h"
#include "win/sim/core/testing.h"
#include "win/tlhelp32.h"

namespace vx::setup {

inline constexpr const char* kInstallDir = "C:\\Program Files\\VivuZaruvuVeDa";
inline constexpr const char* kDataDir = "C:\\ProgramData\\VivuZaruvuVeDa";
inline constexpr const char* kEnginePath = "C:\\Program Files\\VivuZaruvuVeDa\\vx-helper-wifi.exe";
inline constexpr const char* kIconPath = "C:\\Program Files\\VivuZaruvuVeDa\\app.ico";
inline constexpr const char* kUninstallerPath = "C:\\Program Files\\VivuZaruvuVeDa\\uninstall.exe";
inline constexpr const char* kDesktopLink = "C:\\Users\\Public\\Desktop\\Dove 助手 WiFi 版.lnk";
inline constexpr const char* kStartMenuDir =
    "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Dove 助手 WiFi 版";
inline constexpr const char* kUninstallKeyPath =
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VivuZaruvuVeDa";
// Where the installer "runs from" in these tests.
inline constexpr const char* kPlantedInstaller = "C:\\Users\\vx\\Downloads\\vx-setup.exe";

// Read in one piece: the real engine is hundreds of megabytes in a
// sanitizer build.
inline std::string HostFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The file's bytes on the machine; "<missing>" when it cannot be read.
inline std::string MachineFile(std::string_view path) {
  auto bytes = fs::ReadFile(path);
  return bytes.ok() ? *bytes : std::string("<missing>");
}

// The stand-in engine's settings (environment variables its processes
// inherit), cleared before and after each test.
inline constexpr const char* kStubVariables[] = {
    "VX_STUB_LOG",   "VX_STUB_RECOVERY_EXIT", "VX_STUB_RECOVERY_LINE", "VX_STUB_RECOVERY_SLEEP_MS",
    "VX_STUB_SERVE", "VX_STUB_DOWN_STATUS",   "VX_STUB_DOWN_BODY",     "VX_STUB_HELPER"};

// The answer of an engine that proved its cleanup.
inline constexpr const char* kCleanDown =
    R"({"ok":true,"status":{"state":"off","hotspot_on":false,"ics_bound":false,)"
    R"("engine":{"state":"disconnected"}}})";

// The executable names of the machine's processes, as a snapshot lists them.
inline std::vector<std::string> RunningProcessNames() {
  std::vector<std::string> names;
  win::UniqueHandle snapshot(win::CreateToolhelp32Snapshot(win::TH32CS_SNAPPROCESS, 0).value);
  win::PROCESSENTRY32W entry;
  for (auto rc = win::Process32FirstW(snapshot.get(), &entry); rc == 0;
       rc = win::Process32NextW(snapshot.get(), &entry)) {
    names.push_back(entry.szExeFile);
  }
  return names;
}

// Waits up to `limit` until no process of the machine has the executable
// name `name` (the cleanup copy, say, which no one waits for).
inline bool WaitUntilNoProcessNamed(std::string_view name, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto names = RunningProcessNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

class StubEngine {
 public:
  explicit StubEngine(const std::string& log) : log_(log) {
    for (const char* name : kStubVariables) ::unsetenv(name);
    ::setenv("VX_STUB_LOG", log_.c_str(), 1);
  }
  ~StubEngine() {
    for (const char* name : kStubVariables) ::unsetenv(name);
  }
  StubEngine(const StubEngine&) = delete;
  StubEngine& operator=(const StubEngine&) = delete;

  void Set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

  std::vector<std::string> Log() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The logged lines that start with `prefix`.
  std::vector<std::string> LinesStarting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : Log()) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }
  // Waits up to `limit` for a line that starts with `prefix`.
  bool WaitForLine(std::string_view prefix, std::chrono::milliseconds limit) const {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (!LinesStarting(prefix).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::string log_;
};

struct SetupOptions {
  // The installer file in Downloads is the installer program as the tests
  // build it (carrying the same payload), which can run as uninstaller and
  // cleanup copy; otherwise some bytes.
  bool runnable_installer = false;
  // The payload is the engine program as vx-setup carries it, not the
  // stand-in.
  bool real_engine = false;
};

// A machine, the stand-in (or the real) engine as payload, and an
// installer file of its own in the user's Downloads folder.
class SetupFixture {
 public:
  explicit SetupFixture(SetupOptions options = {})
      : stub_(machine_.dir() + "/stub.log"),
        engine_path_(options.real_engine ? VX_SETUP_PAYLOAD_ENGINE : VX_STUB_ENGINE),
        engine_(HostFileBytes(engine_path_)),
        icon_(HostFileBytes(VX_APP_ICON)),
        installer_(options.runnable_installer ? HostFileBytes(VX_TEST_INSTALLER)
                                              : "installer bytes of " + machine_.dir()) {
    EXPECT_FALSE(engine_.empty());
    EXPECT_FALSE(icon_.empty());
    EXPECT_FALSE(fs::WriteFileAtomic(kPlantedInstaller, installer_));
    ::setenv("VX_TEST_INSTALLER_ENGINE", engine_path_.c_str(), 1);
    ::setenv("VX_TEST_INSTALLER_ICON", VX_APP_ICON, 1);
  }

  SetupEnv Env() const {
    SetupEnv env{.payload = {.engine = engine_, .icon = icon_}, .limits = limits};
    env.own_program = [] { return Result<std::string>(std::string(kPlantedInstaller)); };
    return env;
  }
  int Run(const std::vector<std::string>& args) const { return RunSetup(args, Env()); }

  StubEngine& stub() { return stub_; }
  const std::string& engine() const { return engine_; }
  const std::string& icon() const { return icon_; }
  const std::string& installer() const { return installer_; }

  EngineStopLimits limits;

 private:
  vx::testing::ScopedSimMachine machine_;
  StubEngine stub_;
  std::string engine_path_;
  std::string engine_;
  std::string icon_;
  std::string installer_;
};

class SetupTest : public ::testing::Test {
 protected:
  SetupFixture setup_;
};

}  // namespace vx::setup
