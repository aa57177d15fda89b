// Each check of the one protection a credentials file and its folder may
// carry, with the message that names it.
#include "vx-engine/credentials/canonical_acl.h"

#include <gtest/gtest.h>

#include <string>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/file_helpers.h"
#include "win/files.h"
#include "win/security.h"

namespace vx::cmd {
namespace {

// Puts descriptors parsed from SDDL text through ValidateCanonicalCredentialSecurityDescriptor,
// then has RequireCanonicalCredentialACL read the descriptor of an open handle and judge it the
// same way. Both take a label that begins the refusal and the inheritance flags the entries must
// carry. The two accepted lists differ in owner, in entry order and in those flags, which shows
// that owner and order are free within the pair while the flags are not.
constexpr const char* kFileList = "O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)";
constexpr const char* kFolderList = "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

class CanonicalACLTest : public vx::testing::SimMachineTest {};

TEST_F(CanonicalACLTest, EachCheckRefusesWithItsMessage) {
  struct Case {
    const char* name;
    const char* sddl;
    // Compared exactly with the flags of each entry: 3 is object inherit (1) plus container
    // inherit (2), the OICI of the SDDL. A file's list therefore fails under 3 and a folder's list
    // under 0.
    std::uint8_t flags;
    const char* refusal;  // after the label; "" when accepted
  };
  // The number of entries is judged before their content: three entries get this message although
  // the third names BU, which in a list of two gets the ordinary-principal message.
  const std::string only = "DACL must contain only SYSTEM and Administrators full-control entries";
  const std::string entry = "DACL contains a non-canonical access entry";
  // O:SY has no D: part and so no protected flag, which stops it at the inheritance check; the
  // NULL list does carry P and gets as far as the entry count. The mask 0x1f01fe is full access,
  // 0x1f01ff, without its lowest bit, so a nearly full mask is refused too.
  const Case cases[] = {
      {"a file's list", kFileList, 0, ""},
      {"a folder's list, in the other order", kFolderList, 3, ""},
      {"owned by Administrators", "O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)", 0, ""},
      {"unprotected", "O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)", 0,
       "DACL must be protected from inheritance"},
      {"no list at all", "O:SY", 0, "DACL must be protected from inheritance"},
      {"a NULL list", "O:SYD:PNO_ACCESS_CONTROL", 0, only.c_str()},
      {"one entry", "O:SYD:P(A;;FA;;;SY)", 0, only.c_str()},
      {"three entries", "O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;BU)", 0, only.c_str()},
      {"owner absent", "D:P(A;;FA;;;SY)(A;;FA;;;BA)", 0, "must have a trusted owner"},
      {"owner a user", "O:S-1-5-21-1004336348-1177238915-682003330-1001D:P(A;;FA;;;SY)(A;;FA;;;BA)",
       0, "is owned by an ordinary principal"},
      {"a deny entry", "O:SYD:P(D;;FA;;;SY)(A;;FA;;;BA)", 0,
       "DACL contains a non-canonical ACE type"},
      {"an inherited entry", "O:SYD:P(A;ID;FA;;;SY)(A;;FA;;;BA)", 0, entry.c_str()},
      {"OICI missing on the folder", kFileList, 3, entry.c_str()},
      {"OICI on the file", "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", 0, entry.c_str()},
      {"only one entry with OICI", "O:SYD:P(A;OICI;FA;;;SY)(A;;FA;;;BA)", 3, entry.c_str()},
      {"mask 0x1F01FE", "O:SYD:P(A;;0x1f01fe;;;SY)(A;;FA;;;BA)", 0, entry.c_str()},
      {"an ordinary principal", "O:SYD:P(A;;FA;;;SY)(A;;FA;;;BU)", 0,
       "DACL grants access to an ordinary principal"},
      {"SY twice", "O:SYD:P(A;;FA;;;SY)(A;;FA;;;SY)", 0,
       "DACL must grant full control exactly once to SYSTEM and Administrators"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sd = win::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl);
    ASSERT_TRUE(sd.ok()) << sd.error;
    Error err =
        ValidateCanonicalCredentialSecurityDescriptor(&sd.value, "credentials file", c.flags);
    if (std::string(c.refusal).empty()) {
      EXPECT_FALSE(err) << err.text();
    } else {
      EXPECT_EQ(err.text(), std::string("credentials file ") + c.refusal);
      // One code covers the refusals of this table; only the text tells them apart.
      EXPECT_EQ(err.code(), "credentials_acl_refused");
    }
  }
  EXPECT_EQ(ValidateCanonicalCredentialSecurityDescriptor(nullptr, "x", 0).text(),
            "x must have a restrictive security descriptor");
}

TEST_F(CanonicalACLTest, TheHandlesObjectIsReadAndAFailedReadIsWrapped) {
  constexpr const char* kFile = "C:\\ProgramData\\c.json";
  ASSERT_EQ(win::testing::WriteText(kFile, "{}"), 0u);
  ASSERT_EQ(win::sim::ForceSecurity(kFile, kFileList), 0u);
  // READ_CONTROL is the right needed to read the owner and the DACL; the file's data is not asked
  // for.
  auto h = win::CreateFileW(kFile, win::READ_CONTROL, win::FILE_SHARE_READ, win::OPEN_EXISTING, 0);
  ASSERT_TRUE(h.ok());
  win::UniqueHandle file(h.value);
  EXPECT_FALSE(RequireCanonicalCredentialACL(file.get(), "credentials file", 0));
  EXPECT_EQ(RequireCanonicalCredentialACL(file.get(), "credentials parent directory", 3).text(),
            "credentials parent directory DACL contains a non-canonical access entry");

  // The wrapped error must keep its Win32 code beneath the added text, so that IsWin32 still finds
  // it.
  win::sim::InjectFault({.function = "GetSecurityInfo", .error = win::ERROR_ACCESS_DENIED});
  Error err = RequireCanonicalCredentialACL(file.get(), "credentials file", 0);
  EXPECT_EQ(err.text(), "read credentials file ACL: Access is denied.");
  EXPECT_TRUE(IsWin32(err, win::ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace vx::cmd
