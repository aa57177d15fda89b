/*
 * Runs WriteFileAtomic on a simulated Windows machine and checks what is left on disk after
 * success, refusal and failure. Each test writes a target in the folder that SetUp creates, then
 * reads it back or lists the folder, so a stray temporary file shows up as well as wrong content.
 * Failures come from faults injected into single Win32 calls, from a hook that returns an error,
 * or from a file already sitting at the temporary name.
 */
#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"

namespace vx::fs {
namespace {

constexpr const char* kDir = "C:\\ProgramData\\Vx";
constexpr const char* kTarget = "C:\\ProgramData\\Vx\\state.json";

class AtomicFileTest : public testing::SimMachineTest {
 protected:
  // An Error converts to true when something failed, so ASSERT_FALSE around a call here and below
  // means that it succeeded.
  void SetUp() override { ASSERT_FALSE(MkdirAll(kDir)); }
  // Lists the host folder behind the simulated path, so leftovers are seen without going through
  // the code under test. The iteration order is unspecified, which is harmless while at most one
  // name is expected.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(win::sim::HostPath(kDir))) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
};

TEST_F(AtomicFileTest, ReplacesTheWholeFileAndLeavesOnlyIt) {
  ASSERT_FALSE(WriteFileAtomic(kTarget, "old content"));
  ASSERT_FALSE(WriteFileAtomic(kTarget, "new"));
  EXPECT_EQ(ReadFile(kTarget).value(), "new");
  EXPECT_EQ(Names(), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicFileTest, NoReplaceKeepsAnExistingTarget) {
  ASSERT_FALSE(WriteFileAtomic(kTarget, "first"));
  Error err = WriteFileAtomic(kTarget, "second", {.replace = false});
  EXPECT_TRUE(IsExist(err)) << err.text();
  EXPECT_EQ(ReadFile(kTarget).value(), "first");
  EXPECT_EQ(Names(), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicFileTest, AFailedStepLeavesTheTargetAndNoTemporaryFile) {
  ASSERT_FALSE(WriteFileAtomic(kTarget, "kept"));
  struct Case {
    const char* function;
    const char* want_prefix;
  };
  // Pairs a Win32 call with the label that must start the error text when that call fails.
  const Case cases[] = {
      {"WriteFile", "write step: "},
      {"FlushFileBuffers", "sync step: "},
      {"CloseHandle", "close step: "},
      {"MoveFileExW", "publish step: "},
  };
  const AtomicWriteSteps steps{.create_temp = "create step",
                               .write = "write step",
                               .sync = "sync step",
                               .close = "close step",
                               .publish = "publish step"};
  for (const Case& c : cases) {
    win::sim::InjectFault({.function = c.function, .error = win::ERROR_ACCESS_DENIED});
    Error err = WriteFileAtomic(kTarget, "lost", {.steps = steps});
    // Cleared before the checks, so that the read-back and the next round run without the fault.
    win::sim::ClearFaults();
    EXPECT_TRUE(err.text().starts_with(c.want_prefix)) << c.function << ": " << err.text();
    EXPECT_EQ(ReadFile(kTarget).value(), "kept") << c.function;
    EXPECT_EQ(Names(), std::vector<std::string>{"state.json"}) << c.function;
  }
}

TEST_F(AtomicFileTest, TempHookErrorAbandonsTheWrite) {
  std::string seen;
  // The hook learns the temporary path once that file exists. Its error must come back with the
  // text unchanged, with neither the target nor the temporary file left behind.
  Error err = WriteFileAtomic(kTarget, "x", {.on_temp_created = [&](std::string_view temp) {
                                seen = temp;
                                return MakeError("refused");
                              }});
  EXPECT_EQ(err.text(), "refused");
  EXPECT_TRUE(seen.starts_with("C:\\ProgramData\\Vx\\state.json.tmp-")) << seen;
  EXPECT_TRUE(Names().empty());
}

TEST_F(AtomicFileTest, AFixedTemporaryNameIsUsedOnceAndALeftoverOfItFailsTheWrite) {
  const std::string temp = std::string(kTarget) + ".tmp-7";
  ASSERT_FALSE(WriteFileAtomic(kTarget, "first", {.temp_path = temp}));
  EXPECT_EQ(ReadFile(kTarget).value(), "first");
  EXPECT_EQ(Names(), std::vector<std::string>{"state.json"});

  // Plants a file at the temporary name. The next write must fail with an "exists" error and leave
  // both files as they were, not overwrite the leftover.
  ASSERT_FALSE(WriteFileAtomic(temp, "leftover"));
  Error err = WriteFileAtomic(kTarget, "second", {.temp_path = temp});
  EXPECT_TRUE(IsExist(err)) << err.text();
  EXPECT_EQ(ReadFile(kTarget).value(), "first");
  EXPECT_EQ(ReadFile(temp).value(), "leftover");
}

}  // namespace
}  // namespace vx::fs
