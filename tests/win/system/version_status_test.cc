// RtlGetVersion reports every failure as an error status, so that callers
// testing NT_SUCCESS never read an untouched struct.
#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/version.h"

namespace vx::win {
namespace {

using VersionStatusTest = vx::testing::SimMachineTest;

TEST_F(VersionStatusTest, AFaultReadsAsAnErrorStatus) {
  struct Case {
    DWORD fault;
    NTSTATUS status;
  };
  const Case cases[] = {
      {ERROR_GEN_FAILURE, STATUS_UNSUCCESSFUL},
      {ERROR_ACCESS_DENIED, STATUS_UNSUCCESSFUL},
      {0x40000000, STATUS_UNSUCCESSFUL},  // an informational status is no failure
      {0xC0000022, static_cast<NTSTATUS>(0xC0000022)},
      {0x80000005, static_cast<NTSTATUS>(0x80000005)},
  };
  for (const Case& c : cases) {
    sim::InjectFault({.function = "RtlGetVersion", .error = c.fault});
    RTL_OSVERSIONINFOEXW v;
    v.dwBuildNumber = 7;
    NTSTATUS status = RtlGetVersion(&v);
    EXPECT_EQ(status, c.status) << std::hex << c.fault;
    EXPECT_LT(status, 0) << std::hex << c.fault;
    EXPECT_EQ(v.dwBuildNumber, 7u) << "filled in on failure";
  }
  RTL_OSVERSIONINFOEXW v;
  EXPECT_EQ(RtlGetVersion(&v), STATUS_SUCCESS);
}

}  // namespace
}  // namespace vx::win
