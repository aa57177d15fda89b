// Whether the stale-TUN cleanup may remove what it found: only the one
// device a valid authority names, with nothing else that looks like it.
#include "winnet/tun/stale_tun_decision.h"

#include <gtest/gtest.h>

#include "winnet/journals/journal_fixture.h"

namespace vx::winnet {
namespace {

// One table drives TunCleanupAuthorized with an authority, a count of look-alike devices, a count
// of exact matches and the adapter GUIDs found, and compares the whole decision. It ends in one of
// three ways: nothing to do, refused as owner unknown, or authorized. Several findings appear both
// with and without an authority, which shows whether the authority or the finding decides.
constexpr const char* kOther = "{00000000-1111-2222-3333-444444444444}";

TunCleanupAuthority Valid() {
  return {.source = "bypass",
          .guid = testing::kTunGuid,
          .generation = testing::kGeneration,
          .attempt_id = testing::kAttempt};
}

TEST(StaleTunDecisionTest, Table) {
  const TunCleanupDecision nothing{};
  const TunCleanupDecision refused{.refusal = ForeignTunCode::kOwnerUnknown};
  const TunCleanupDecision authorized{.authorized = true};
  // Only the generation differs from Valid(). The row that uses it has the same counts and adapter
  // as an authorized row, so the refusal comes from the zero alone.
  TunCleanupAuthority invalid = Valid();
  invalid.generation = 0;
  struct Case {
    const char* what;
    TunCleanupAuthority authority;
    int candidates;
    int exact;
    std::vector<std::string> adapters;
    TunCleanupDecision want;
  };
  // Counts of 1 and 1 with the named GUID authorize, but 2 candidates with 1 exact refuse: a
  // single look-alike blocks removal of the owned device too.
  const Case cases[] = {
      {"no authority, nothing found", {}, 0, 0, {}, nothing},
      {"no authority, a leftover adapter", {}, 1, 0, {testing::kTunGuid}, refused},
      {"no authority, a device alone", {}, 1, 0, {}, refused},
      {"no authority, an adapter without device", {}, 0, 0, {testing::kTunGuid}, refused},
      {"invalid authority counts as none", invalid, 1, 1, {testing::kTunGuid}, refused},
      {"authority, nothing left", Valid(), 0, 0, {}, nothing},
      {"authority, its adapter and device", Valid(), 1, 1, {testing::kTunGuid}, authorized},
      {"GUIDs compared in normal form",
       Valid(),
       1,
       1,
       {" {6b29fc40-ca47-1067-b31d-00dd010662da}"},
       authorized},
      {"a device not present is enough", Valid(), 1, 1, {}, authorized},
      {"an adapter of its own without device", Valid(), 0, 0, {testing::kTunGuid}, authorized},
      {"a second adapter of another GUID", Valid(), 2, 1, {testing::kTunGuid, kOther}, refused},
      {"another adapter alone", Valid(), 1, 0, {kOther}, refused},
      {"a candidate that is not exact", Valid(), 2, 1, {testing::kTunGuid}, refused},
      {"a candidate device, no exact one", Valid(), 1, 0, {}, refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TunCleanupAuthorized(c.authority, c.candidates, c.exact, c.adapters), c.want)
        << c.what;
  }
}

}  // namespace
}  // namespace vx::winnet
