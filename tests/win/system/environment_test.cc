// Environment variables belong to the process and pass to its children; the
// standard ones come from the machine until the process changes them.
#include "win/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/errors.h"

namespace vx::win {
namespace {

constexpr const char* kName = "VX_SIM_TEST_VARIABLE";
// What a child is told to expect of a variable it must not find.
constexpr const char* kAbsent = "(absent)";

// args: name, the value it must have (or kAbsent).
VX_TEST_CHILD(expect_variable) {
  auto v = GetEnvironmentVariableW(args.at(0));
  if (args.at(1) == kAbsent) return v.error == ERROR_ENVVAR_NOT_FOUND ? 0 : 1;
  return v.ok() && v.value == args.at(1) ? 0 : 1;
}

using EnvironmentTest = vx::testing::SimMachineTest;

TEST_F(EnvironmentTest, SetReadRemoveAndInherit) {
  EXPECT_EQ(GetEnvironmentVariableW(kName).error, ERROR_ENVVAR_NOT_FOUND);
  std::string value = "C:\\ProgramData\\x";
  ASSERT_EQ(SetEnvironmentVariableW(kName, &value), 0u);
  EXPECT_EQ(GetEnvironmentVariableW(kName).value, value);
  EXPECT_EQ(vx::testing::RunChild("expect_variable", {kName, value}), 0);
  ASSERT_EQ(SetEnvironmentVariableW(kName, nullptr), 0u);
  EXPECT_EQ(GetEnvironmentVariableW(kName).error, ERROR_ENVVAR_NOT_FOUND);
  EXPECT_EQ(SetEnvironmentVariableW("A=B", &value), ERROR_INVALID_PARAMETER);
}

TEST(StandardEnvironmentTest, AProcessStartedWithoutThemHasTheMachinesOwn) {
  vx::testing::ScopedSimMachine machine({.computer_name = "Lab-7"});
  struct Case {
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"ProgramData", "C:\\ProgramData"},
      {"ALLUSERSPROFILE", "C:\\ProgramData"},
      {"LOCALAPPDATA", "C:\\Users\\vx\\AppData\\Local"},
      {"APPDATA", "C:\\Users\\vx\\AppData\\Roaming"},
      {"USERPROFILE", "C:\\Users\\vx"},
      {"HOMEDRIVE", "C:"},
      {"HOMEPATH", "\\Users\\vx"},
      {"TEMP", "C:\\Users\\vx\\AppData\\Local\\Temp"},
      {"TMP", "C:\\Users\\vx\\AppData\\Local\\Temp"},
      {"SystemRoot", "C:\\Windows"},
      {"windir", "C:\\Windows"},
      {"SystemDrive", "C:"},
      {"ProgramFiles", "C:\\Program Files"},
      {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
      {"COMPUTERNAME", "LAB-7"},
      {"USERDOMAIN", "LAB-7"},
      {"USERNAME", "vx"},
      {"OS", "Windows_NT"},
      // Windows finds them whatever the case of the name.
      {"PROGRAMDATA", "C:\\ProgramData"},
      {"WinDir", "C:\\Windows"},
  };
  for (const Case& c : cases) {
    auto got = GetEnvironmentVariableW(c.name);
    EXPECT_EQ(got.error, 0u) << c.name;
    EXPECT_EQ(got.value, c.want) << c.name;
  }
  // The machine's folders are there to be used.
  auto temp = GetEnvironmentVariableW("TEMP");
  EXPECT_TRUE(std::filesystem::is_directory(win::sim::HostPath(temp.value)));
}

// A host variable, set for the scope and put back after.
class ScopedHostVariable {
 public:
  ScopedHostVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedHostVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(EnvironmentTest, TheHostsVariablesOfTheSameNameAreNotTheMachines) {
  ScopedHostVariable temp("TEMP", "/var/tmp");
  ScopedHostVariable tmp("TMP", "/var/tmp");
  ScopedHostVariable data("ProgramData", "/srv/data");
  EXPECT_EQ(GetEnvironmentVariableW("TEMP").value, "C:\\Users\\vx\\AppData\\Local\\Temp");
  EXPECT_EQ(GetEnvironmentVariableW("ProgramData").value, "C:\\ProgramData");
  // Changing the process's TMP leaves the host's, which steers the host's
  // own temporary folder.
  std::string mine = "C:\\Scratch";
  ASSERT_EQ(SetEnvironmentVariableW("TMP", &mine), 0u);
  EXPECT_EQ(GetEnvironmentVariableW("tmp").value, mine);
  EXPECT_STREQ(::getenv("TMP"), "/var/tmp");
}

TEST_F(EnvironmentTest, AChangeOrRemovalStandsForTheProcessAndItsChildren) {
  std::string blank;
  ASSERT_EQ(SetEnvironmentVariableW("LOCALAPPDATA", &blank), 0u);
  ASSERT_EQ(SetEnvironmentVariableW("ProgramData", nullptr), 0u);
  EXPECT_EQ(GetEnvironmentVariableW("LOCALAPPDATA").value, "");
  EXPECT_EQ(GetEnvironmentVariableW("LOCALAPPDATA").error, 0u);
  EXPECT_EQ(GetEnvironmentVariableW("ProgramData").error, ERROR_ENVVAR_NOT_FOUND);
  EXPECT_EQ(vx::testing::RunChild("expect_variable", {"LOCALAPPDATA", ""}), 0);
  EXPECT_EQ(vx::testing::RunChild("expect_variable", {"ProgramData", kAbsent}), 0);
  {
    // A new case's process starts with the machine's own again.
    vx::testing::ScopedSimMachine next;
    EXPECT_EQ(GetEnvironmentVariableW("ProgramData").value, "C:\\ProgramData");
  }
  EXPECT_EQ(GetEnvironmentVariableW("ProgramData").error, ERROR_ENVVAR_NOT_FOUND);
  std::string elsewhere = "D:\\Data";
  ASSERT_EQ(SetEnvironmentVariableW("programdata", &elsewhere), 0u);
  EXPECT_EQ(GetEnvironmentVariableW("ProgramData").value, elsewhere);
  EXPECT_EQ(vx::testing::RunChild("expect_variable", {"ProgramData", elsewhere}), 0);
}

}  // namespace
}  // namespace vx::win
