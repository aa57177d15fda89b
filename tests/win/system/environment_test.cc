// Environment variables belong to the process and pass to its children.
#include "win/environment.h"

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/errors.h"

namespace vx::win {
namespace {

constexpr const char* kName = "VX_SIM_TEST_VARIABLE";

VX_TEST_CHILD(expect_variable) {
  auto v = GetEnvironmentVariableW(kName);
  return v.ok() && v.value == args.at(0) ? 0 : 1;
}

using EnvironmentTest = vx::testing::SimMachineTest;

TEST_F(EnvironmentTest, SetReadRemoveAndInherit) {
  EXPECT_EQ(GetEnvironmentVariableW(kName).error, ERROR_ENVVAR_NOT_FOUND);
  std::string value = "C:\\ProgramData\\x";
  ASSERT_EQ(SetEnvironmentVariableW(kName, &value), 0u);
  EXPECT_EQ(GetEnvironmentVariableW(kName).value, value);
  EXPECT_EQ(vx::testing::RunChild("expect_variable", {value}), 0);
  ASSERT_EQ(SetEnvironmentVariableW(kName, nullptr), 0u);
  EXPECT_EQ(GetEnvironmentVariableW(kName).error, ERROR_ENVVAR_NOT_FOUND);
  EXPECT_EQ(SetEnvironmentVariableW("A=B", &value), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace vx::win
