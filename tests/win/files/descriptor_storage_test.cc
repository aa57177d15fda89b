// A descriptor belongs to the object: it moves with it, hard links share
// it, and it goes when the object goes.
#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/file_helpers.h"
#include "win/security.h"
#include "win/sim/files/files_testing.h"

namespace vx::win {
namespace {

// Puts a recognisable descriptor on a file, then moves, links, deletes or opens it by another name
// and reads the descriptor back as SDDL. Comparing the strings shows whether the descriptor
// followed the object or stayed with the path.
constexpr const char* kFile = "C:\\ProgramData\\secret.txt";
// Owned by the caller (elevated: Administrators), so it may read it back.
constexpr const char* kOwn = "O:BAG:SYD:P(A;;FA;;;SY)";

class DescriptorStorageTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(testing::WriteText(kFile, "x"), 0u);
    // Forced on after the write, because the list names SYSTEM alone and would refuse the caller.
    ASSERT_EQ(sim::ForceSecurity(kFile, kOwn), 0u);
  }
};

TEST_F(DescriptorStorageTest, MovesWithTheFileIntoAnotherFolder) {
  ASSERT_EQ(MoveFileExW(kFile, "C:\\Users\\vx\\secret.txt", MOVEFILE_WRITE_THROUGH), 0u);
  EXPECT_EQ(sim::SecuritySddl("C:\\Users\\vx\\secret.txt"), kOwn);
}

TEST_F(DescriptorStorageTest, AnInheritedDescriptorStaysAsItWasAfterAMove) {
  const char* plain = "C:\\ProgramData\\plain.txt";
  ASSERT_EQ(testing::WriteText(plain, "x"), 0u);
  // Taken before the move, as this descriptor comes from the folder the file was created in.
  // Equality afterwards shows that it was not worked out again from the new folder.
  std::string before = sim::SecuritySddl(plain);
  ASSERT_EQ(MoveFileExW(plain, "C:\\Users\\vx\\plain.txt", 0), 0u);
  EXPECT_EQ(sim::SecuritySddl("C:\\Users\\vx\\plain.txt"), before);
}

TEST_F(DescriptorStorageTest, HardLinksShareOneDescriptor) {
  ASSERT_EQ(sim::MakeHardLink(kFile, "C:\\Users\\vx\\alias.txt"), 0u);
  EXPECT_EQ(sim::SecuritySddl("C:\\Users\\vx\\alias.txt"), kOwn);
  // The string has no owner or group, so those stay BA and SY and just the list is replaced.
  // Reading through the first name shows the change made through the second.
  ASSERT_EQ(sim::ForceSecurity("C:\\Users\\vx\\alias.txt", "D:P(A;;FR;;;BU)"), 0u);
  EXPECT_EQ(sim::SecuritySddl(kFile), "O:BAG:SYD:P(A;;FR;;;BU)");
}

TEST_F(DescriptorStorageTest, GoesWithTheFile) {
  ASSERT_EQ(DeleteFileW(kFile), 0u);
  // CREATE_NEW fails if the name is still there, so this is certain to be a new file and not the
  // old one emptied.
  ASSERT_EQ(testing::WriteText(kFile, "again", CREATE_NEW), 0u);
  EXPECT_NE(sim::SecuritySddl(kFile), kOwn);
}

TEST_F(DescriptorStorageTest, ALinkReadsAsItsTarget) {
  ASSERT_EQ(sim::MakeSymbolicLink("C:\\ProgramData\\link", kFile), 0u);
  EXPECT_EQ(sim::SecuritySddl("C:\\ProgramData\\link"), kOwn);
  auto sd = GetNamedSecurityInfoW("C:\\ProgramData\\link", SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
  ASSERT_TRUE(sd.ok());
  // Only owner and list are asked for, so the G:SY part of kOwn does not appear in the result.
  EXPECT_EQ(ConvertSecurityDescriptorToStringSecurityDescriptorW(
                sd.value, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION)
                .value,
            "O:BAD:P(A;;FA;;;SY)");
}

}  // namespace
}  // namespace vx::win
