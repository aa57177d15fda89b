// The file's values take the place of the flags' own, unless the command
// line named the same flag: then the file is refused, whatever value the
// flag was given.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "vx-engine/credentials/credentials_file.h"

namespace vx::cmd {
namespace {

// Runs ApplyCredentialValues on a chosen mix of present fields and of flag names given on the
// command line, then checks the error and what the three flag strings hold afterwards. Values sets
// a field's mark and its text together, so a field left out has a false mark and no text assigned.
// Each row starts from freshly set strings, so no row depends on another.
CredentialValues Values(bool machine_id, bool ssid, bool password) {
  CredentialValues v;
  v.has_machine_id = machine_id;
  v.has_ssid = ssid;
  v.has_password = password;
  if (machine_id) v.machine_id = "m-file";
  if (ssid) v.ssid = "ssid-file";
  if (password) v.password = "pass-file";
  return v;
}

TEST(ApplyCredentialValuesTest, TheFileReplacesFlagsNotGivenAndConflictsWithGivenOnes) {
  struct Case {
    const char* name;
    CredentialValues values;
    std::set<std::string, std::less<>> given;
    std::string error;  // "" when applied
    const char* machine;
    const char* ssid;
    const char* pass;
  };
  Case cases[] = {
      {"all three, none given",
       Values(true, true, true),
       {"wifi", "duration"},
       "",
       "m-file",
       "ssid-file",
       "pass-file"},
      {"only the password replaces the default",
       Values(false, false, true),
       {},
       "",
       "",
       "quest",
       "pass-file"},
      {"a given flag the file leaves alone",
       Values(false, true, false),
       {"machine"},
       "",
       "m-flag",
       "ssid-file",
       "40962751"},
      {"machine given",
       Values(true, false, false),
       {"machine"},
       "credentials machineId conflicts with plaintext -machine",
       "m-flag",
       "quest",
       "40962751"},
      // Given at its default value is given all the same.
      {"ssid given",
       Values(false, true, true),
       {"ssid"},
       "credentials ssid conflicts with plaintext -ssid",
       "",
       "quest",
       "40962751"},
      {"pass given",
       Values(false, false, true),
       {"pass"},
       "credentials password conflicts with plaintext -pass",
       "",
       "quest",
       "40962751"},
      {"the first conflict stops",
       Values(true, true, true),
       {"ssid", "pass"},
       "credentials ssid conflicts with plaintext -ssid",
       "m-file",
       "quest",
       "40962751"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The machine string is filled only when the row lists machine as given. The other two start
    // at the same text either way, so a conflict can come only from the name in the set.
    std::string machine = c.given.contains("machine") ? "m-flag" : "";
    std::string ssid = "quest";
    std::string pass = "40962751";
    // Fields are applied in the order machine, ssid, pass, and a conflict does not undo earlier
    // ones: in the last row machine is already m-file when ssid is refused, and pass is never
    // reached.
    Error err = ApplyCredentialValues(c.values, c.given, &machine, &ssid, &pass);
    EXPECT_EQ(err.text(), c.error);
    EXPECT_EQ(err.code(), err ? "credentials_conflict" : "");
    EXPECT_EQ(machine, c.machine);
    EXPECT_EQ(ssid, c.ssid);
    EXPECT_EQ(pass, c.pass);
  }
}

}  // namespace
}  // namespace vx::cmd
