// Which folder holds the machine, and what happens when it is blank, half
// made, foreign or replaced.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/file_helpers.h"
#include "win/sim/core/session.h"
#include "win/sim/files/files_testing.h"
#include "win/sysinfo.h"
#include "win/version.h"

namespace vx::win {
namespace {

namespace fs = std::filesystem;

// A temporary folder, and the environment as it was.
class MachineFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's in place, so it needs a mutable buffer.
    std::string tmpl = (fs::temp_directory_path() / "vx-sim-folder-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    if (const char* t = ::getenv("TMPDIR")) saved_tmpdir_ = t;
  }
  void TearDown() override {
    // Reset comes first, while the variable and the folder it names still exist.
    sim::ResetProcessState();
    ::unsetenv(sim::kMachineEnv);
    // An empty optional means TMPDIR was unset, which is not the same as set to an empty string.
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::remove_all(dir_);
  }
  // Names the machine for the calls that follow. It creates nothing itself: the machine is opened,
  // or made, by the first call after it.
  void Use(const std::string& dir) {
    ::setenv(sim::kMachineEnv, dir.c_str(), 1);
    // Must follow the setenv, so that the next call looks the variable up again instead of going
    // on with the machine opened before.
    sim::ResetProcessState();
  }
  // Parent of every machine a test makes; removing it cleans them all up.
  std::string dir_;
  std::optional<std::string> saved_tmpdir_;
};

// Holds the machine of its variable until it is killed.
VX_TEST_CHILD(hold_machine) {
  // Stays in scope for good, since the loop below never ends; only killing the process ends the
  // hold.
  sim::Session held = sim::OpenSession();
  std::puts("held");
  // Standard output is a pipe here and so is buffered; without the flush the parent would wait in
  // ReadLine for a line that never arrives.
  std::fflush(stdout);
  for (;;) ::pause();
}

VX_TEST_CHILD(use_machine) {
  ::setenv(sim::kMachineEnv, args.at(0).c_str(), 1);
  return GetFileAttributesW("C:\\ProgramData").ok() ? 0 : 1;
}

TEST_F(MachineFolderTest, ABlankFolderGetsTheDefaultMachine) {
  // The folder does not exist yet; the call on the next line makes it and the machine in it.
  Use(dir_ + "/machine");
  EXPECT_EQ(GetFileAttributesW("C:\\Users\\vx\\AppData\\Local").value, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(fs::exists(dir_ + "/machine/machine.json"));
  EXPECT_TRUE(fs::exists(dir_ + "/machine/dpapi.key"));
  RTL_OSVERSIONINFOEXW v;
  ASSERT_EQ(RtlGetVersion(&v), STATUS_SUCCESS);
  EXPECT_EQ(v.dwBuildNumber, 19045u);
  EXPECT_EQ(v.dwPlatformId, 2u);
}

TEST_F(MachineFolderTest, WithoutTheVariableNoMachineIsOpened) {
  Use(dir_ + "/machine");
  // Opens a machine first, so the failures below also show that the process does not fall back on
  // one it used earlier.
  ASSERT_TRUE(GetFileAttributesW("C:\\ProgramData").ok());
  ::setenv("TMPDIR", dir_.c_str(), 1);
  // The cast gives both list elements one type; a bare nullptr next to "" would not deduce. Null
  // stands for an unset variable, "" for one set but empty.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value != nullptr) {
      ::setenv(sim::kMachineEnv, value, 1);
    } else {
      ::unsetenv(sim::kMachineEnv);
    }
    sim::ResetProcessState();
    EXPECT_EQ(GetFileAttributesW("C:\\ProgramData").error, ERROR_GEN_FAILURE);
    RTL_OSVERSIONINFOEXW v;
    EXPECT_EQ(RtlGetVersion(&v), STATUS_UNSUCCESSFUL);
  }
  // TMPDIR points at dir_ during the loop, so a default machine made in the temporary folder under
  // this name would show up here.
  EXPECT_FALSE(fs::exists(dir_ + "/vx-sim-default"));
}

TEST_F(MachineFolderTest, AForeignFolderIsLeftAlone) {
  ASSERT_TRUE(fs::create_directories(dir_ + "/foreign"));
  { std::ofstream(dir_ + "/foreign/notes.txt") << "mine"; }
  Use(dir_ + "/foreign");
  EXPECT_EQ(GetFileAttributesW("C:\\ProgramData").error, ERROR_GEN_FAILURE);
  RTL_OSVERSIONINFOEXW v;
  // A marker value: a failed RtlGetVersion must leave the caller's structure as it was.
  v.dwBuildNumber = 7;
  EXPECT_EQ(RtlGetVersion(&v), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(v.dwBuildNumber, 7u);
  EXPECT_FALSE(fs::exists(dir_ + "/foreign/machine.json"));
  // CreateMachine returns an empty string on success and a message otherwise, so a non-empty
  // result is the refusal.
  EXPECT_NE(sim::CreateMachine(dir_ + "/foreign"), "");
  EXPECT_TRUE(fs::exists(dir_ + "/foreign/notes.txt"));
}

TEST_F(MachineFolderTest, AnInterruptedCreationIsMadeAfresh) {
  // What a creation killed before machine.json leaves behind.
  auto interrupted = [&](const std::string& m) {
    ASSERT_TRUE(fs::create_directories(m + "/fs/c/ProgramData"));
    for (const char* name : {"lock", "dpapi.key", "network.json", "registry.json.tmp.4242",
                             "machine.json.tmp.4242", "fs/c/ProgramData/half.txt"}) {
      std::ofstream(m + "/" + name) << "partial";
    }
  };
  // Both ways in must recover: the first call on a folder named by the variable, and an explicit
  // CreateMachine.
  for (bool by_create : {false, true}) {
    std::string m = dir_ + (by_create ? "/created" : "/used");
    interrupted(m);
    if (by_create) {
      ASSERT_EQ(sim::CreateMachine(m), "");
    }
    Use(m);
    EXPECT_EQ(GetFileAttributesW("C:\\ProgramData").value, FILE_ATTRIBUTE_DIRECTORY) << m;
    // The leftover half.txt is gone, so the old tree was discarded and not taken over as part of
    // the new machine.
    EXPECT_EQ(GetFileAttributesW("C:\\ProgramData\\half.txt").error, ERROR_FILE_NOT_FOUND) << m;
    EXPECT_TRUE(fs::exists(m + "/machine.json")) << m;
    EXPECT_FALSE(fs::exists(m + "/machine.json.tmp.4242")) << m;
    EXPECT_FALSE(fs::exists(m + "/registry.json.tmp.4242")) << m;
  }
}

TEST_F(MachineFolderTest, ARelativeFolderIsTakenFromWhereItWasNamed) {
  fs::path was = fs::current_path();
  fs::current_path(dir_);
  // Relative to dir_, the current folder at this point. The writes below open the machine before
  // the current folder changes back.
  Use("m");
  const char* file = "C:\\ProgramData\\target.txt";
  const char* link = "C:\\Users\\vx\\link.txt";
  EXPECT_EQ(testing::WriteText(file, "here"), 0u);
  EXPECT_EQ(sim::MakeSymbolicLink(link, file), 0u);
  fs::current_path(was);
  // The same machine, named absolutely from somewhere else.
  Use(dir_ + "/m");
  // Following the link still works from another current folder, so its target does not depend on
  // where the process stood when the link was made.
  EXPECT_EQ(testing::ReadText(link), "here");
}

TEST_F(MachineFolderTest, TheSpecShapesTheMachine) {
  ASSERT_EQ(sim::CreateMachine(dir_ + "/m", {.major = 10, .minor = 0, .build = 22631}), "");
  Use(dir_ + "/m");
  RTL_OSVERSIONINFOEXW v;
  ASSERT_EQ(RtlGetVersion(&v), STATUS_SUCCESS);
  EXPECT_EQ(v.dwMajorVersion, 10u);
  EXPECT_EQ(v.dwBuildNumber, 22631u);
  // A null pointer gives a failure status, not a crash.
  EXPECT_NE(RtlGetVersion(nullptr), STATUS_SUCCESS);
}

// Says the machine's name for each line it reads.
VX_TEST_CHILD(name_on_request) {
  ::setenv(sim::kMachineEnv, args.at(0).c_str(), 1);
  // Asks for the name afresh on each line and ends with exit code 0 when its input closes.
  for (std::string line; std::getline(std::cin, line);) {
    std::puts(GetComputerNameExW(ComputerNameDnsHostname).value.c_str());
    std::fflush(stdout);
  }
  return 0;
}

TEST_F(MachineFolderTest, AMachineMadeAnewInTheSameFolderIsSeenAtOnceByAnotherProcess) {
  std::string m = dir_ + "/m";
  ASSERT_EQ(sim::CreateMachine(m, {.computer_name = "OLD-PC"}), "");
  vx::testing::RunningChild child("name_on_request", {m}, /*capture_output=*/true,
                                  /*give_input=*/true);
  ASSERT_TRUE(child.WriteLine(""));
  // Waiting for this answer makes sure the child has already opened the old machine before its
  // folder is removed.
  ASSERT_EQ(child.ReadLine(), "OLD-PC");
  fs::remove_all(m);
  ASSERT_EQ(sim::CreateMachine(m, {.computer_name = "NEW-PC"}), "");
  ASSERT_TRUE(child.WriteLine(""));
  // The same child process answers, with nothing telling it that the machine was replaced.
  EXPECT_EQ(child.ReadLine(), "NEW-PC");
}

TEST_F(MachineFolderTest, AMachineMadeAnewInTheSameFolderIsSeenAtOnce) {
  std::string m = dir_ + "/m";
  ASSERT_EQ(sim::CreateMachine(m), "");
  Use(m);
  ASSERT_EQ(testing::WriteText("C:\\ProgramData\\old.txt", "x"), 0u);
  fs::remove_all(m);
  ASSERT_EQ(sim::CreateMachine(m), "");
  // There is no Use, and so no reset, after the folder is remade: this process has to notice the
  // new machine by itself.
  EXPECT_EQ(GetFileAttributesW("C:\\ProgramData\\old.txt").error, ERROR_FILE_NOT_FOUND);
}

// A folder copied while a process was inside the machine (to look at a
// failing test's machine) does not keep that process's hold on its lock.
TEST_F(MachineFolderTest, ACopyOfAMachineInUseIsFreeToUse) {
  Use(dir_ + "/machine");
  // Makes the machine before the child starts. The child takes no argument and finds the folder
  // through the inherited variable.
  ASSERT_TRUE(GetFileAttributesW("C:\\ProgramData").ok());
  vx::testing::RunningChild holder("hold_machine", {}, /*capture_output=*/true);
  // "held" is printed only after the session is open, so the copy below is surely taken during the
  // hold.
  ASSERT_EQ(holder.ReadLine(), "held");
  fs::copy(dir_ + "/machine", dir_ + "/copy", fs::copy_options::recursive);
  // Stuck, it is killed at its deadline.
  EXPECT_EQ(vx::testing::RunChild("use_machine", {dir_ + "/copy"}), 0);
}

}  // namespace
}  // namespace vx::win
