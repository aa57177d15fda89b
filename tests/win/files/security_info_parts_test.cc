// SetNamedSecurityInfoW sets exactly the parts it is told to, the Windows
// way when a part comes without a value: a NULL DACL for the list, a bad
// call for the owner or group.
#include <gtest/gtest.h>

#include "support/sim_files.h"
#include "support/sim_machine.h"
#include "win/file_helpers.h"
#include "win/security.h"
#include "win/sim/files/files_testing.h"
#include "win/token.h"

namespace vx::win {
namespace {

constexpr const char* kFile = "C:\\ProgramData\\parts.txt";
// Owned by the caller (elevated: Administrators), who may rewrite the list
// but is given nothing else.
constexpr const char* kSystemOnly = "O:BAG:SYD:P(A;;FA;;;SY)";

class SecurityInfoPartsTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(testing::WriteText(kFile, "x"), 0u);
    ASSERT_EQ(sim::ForceSecurity(kFile, kSystemOnly), 0u);
  }
  static DWORD Set(SECURITY_INFORMATION info, const Sid* owner, const Sid* group, const Acl* dacl) {
    return SetNamedSecurityInfoW(kFile, SE_FILE_OBJECT, info, owner, group, dacl, nullptr);
  }
};

TEST_F(SecurityInfoPartsTest, NoListIsANullDaclThatLetsEveryoneIn) {
  struct Case {
    SECURITY_INFORMATION extra;
    const char* dacl_after;
  };
  const Case cases[] = {
      {0, "D:PNO_ACCESS_CONTROL"},  // stays as protected as it was
      {PROTECTED_DACL_SECURITY_INFORMATION, "D:PNO_ACCESS_CONTROL"},
      {UNPROTECTED_DACL_SECURITY_INFORMATION, "D:NO_ACCESS_CONTROL"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(sim::ForceSecurity(kFile, kSystemOnly), 0u);
    ASSERT_EQ(testing::WriteText(kFile, "y", OPEN_EXISTING), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Set(DACL_SECURITY_INFORMATION | c.extra, nullptr, nullptr, nullptr), 0u) << c.extra;
    EXPECT_EQ(vx::testing::DaclOf(kFile), c.dacl_after) << c.extra;
    EXPECT_EQ(vx::testing::OwnerOf(kFile), "BA") << c.extra;
    EXPECT_EQ(testing::WriteText(kFile, "y", OPEN_EXISTING), 0u) << c.extra;
    auto sd = GetNamedSecurityInfoW(kFile, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION);
    ASSERT_TRUE(sd.ok());
    auto dacl = GetSecurityDescriptorDacl(sd.value);
    EXPECT_TRUE(dacl.value.present);
    EXPECT_EQ(dacl.value.dacl, nullptr);
  }
}

TEST_F(SecurityInfoPartsTest, AnOwnerOrGroupWithoutItsSidIsABadCall) {
  const Sid admins{"S-1-5-32-544"};
  Acl acl;
  for (SECURITY_INFORMATION info : {OWNER_SECURITY_INFORMATION, GROUP_SECURITY_INFORMATION,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION}) {
    EXPECT_EQ(Set(info, nullptr, nullptr, &acl), ERROR_INVALID_PARAMETER) << info;
    EXPECT_EQ(sim::SecuritySddl(kFile), kSystemOnly) << info;
  }
  // With its SID (and the right to change it) the same call goes through.
  ASSERT_EQ(sim::ForceSecurity(kFile, "D:P(A;;FA;;;BA)"), 0u);
  EXPECT_EQ(Set(GROUP_SECURITY_INFORMATION, nullptr, &admins, nullptr), 0u);
  EXPECT_EQ(sim::SecuritySddl(kFile), "O:BAG:BAD:P(A;;FA;;;BA)");
}

TEST_F(SecurityInfoPartsTest, AnAuditListNeedsThePrivilegeEvenWithoutAList) {
  EXPECT_EQ(SetNamedSecurityInfoW(kFile, SE_FILE_OBJECT, SACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, nullptr, nullptr),
            ERROR_PRIVILEGE_NOT_HELD);
}

}  // namespace
}  // namespace vx::win
