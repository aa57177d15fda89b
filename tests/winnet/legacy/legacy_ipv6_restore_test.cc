// The legacy IPv6 restore: only a journal that asks for it, the binding
// written back and read back, each failure as it came.
#include "winnet/legacy/legacy_ipv6_restore.h"

#include <gtest/gtest.h>

#include <vector>

namespace vx::winnet {
namespace {

// The journals and the expected write both use this one GUID, so a write aimed at a different
// adapter would fail the comparison.
constexpr const char* kGuid = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";

// Holds the phase names and binding writes in call order. The steps keep a raw pointer to it, so
// it has to outlive them.
struct Recorder {
  std::vector<std::string> phases;
  std::vector<std::pair<std::string, bool>> writes;
};

// The defaults describe a restore that succeeds: the write returns an empty Error and the
// read-back is {true, true}. A test overrides only the step it wants to go wrong, and read_back
// takes either a state or an Error because it is a Result.
LegacyIPv6RestoreSteps Steps(Recorder* rec, std::optional<BypassJournalIPv6> journal,
                             Result<IPv6BindingState> read_back = IPv6BindingState{true, true},
                             Error write_error = {}) {
  LegacyIPv6RestoreSteps steps;
  // An empty optional here is a successful load that found no journal, which is a different
  // outcome from a load that returns an Error.
  steps.load_journal = [journal]() -> Result<std::optional<BypassJournalIPv6>> { return journal; };
  steps.set_binding = [rec, write_error](const Context&, std::string_view guid, bool enabled) {
    rec->writes.emplace_back(guid, enabled);
    return write_error;
  };
  steps.read_binding = [read_back](const Context&, std::string_view) { return read_back; };
  return steps;
}

// Version 3 restores without the managed flag, while version 4 restores only when
// hotspot_ipv6_managed is set. Plain version 4 and version 5 journals carry a GUID and are still
// refused, so a GUID alone is not enough.
TEST(LegacyIPv6RestoreTest, OnlyAJournalThatAsksForItIsRestored) {
  struct Case {
    const char* what;
    std::optional<BypassJournalIPv6> journal;
    bool restores;
  };
  const Case cases[] = {
      {"no journal", std::nullopt, false},
      {"version 4", BypassJournalIPv6{.version = 4, .hotspot_guid = kGuid}, false},
      {"version 5", BypassJournalIPv6{.version = 5, .hotspot_guid = kGuid}, false},
      {"version 3",
       BypassJournalIPv6{.version = 3, .hotspot_guid = kGuid, .hotspot_ipv6_old = true}, true},
      {"version 4, managed",
       BypassJournalIPv6{.version = 4,
                         .hotspot_ipv6_managed = true,
                         .hotspot_guid = kGuid,
                         .hotspot_ipv6_old = true},
       true},
  };
  for (const Case& c : cases) {
    // A fresh recorder for each case keeps an earlier case's write from satisfying or breaking a
    // later check.
    Recorder rec;
    Error err = RestoreLegacyBypassIPv6Direct(
        [&](std::string_view p) { rec.phases.emplace_back(p); }, Steps(&rec, c.journal));
    if (c.restores) {
      EXPECT_FALSE(err) << c.what << ": " << err.text();
      EXPECT_EQ(rec.phases, (std::vector<std::string>{"write", "verify"})) << c.what;
      EXPECT_EQ(rec.writes, (std::vector<std::pair<std::string, bool>>{{kGuid, true}})) << c.what;
    } else {
      EXPECT_EQ(err.text(), "journal does not require legacy IPv6 restore") << c.what;
      // The refusal has to come before any write, since an error returned after one would leave
      // the binding changed.
      EXPECT_TRUE(rec.writes.empty()) << c.what;
    }
  }
}

// Load, write and read-back fail in turn, and Is must find the same error in what comes back. The
// null phase callback also shows that progress reporting is optional.
TEST(LegacyIPv6RestoreTest, FailuresComeBackAsTheyCame) {
  const BypassJournalIPv6 journal{.version = 3, .hotspot_guid = kGuid, .hotspot_ipv6_old = true};
  const Error load_error = MakeError("journal 内容无效");
  const Error write_error = MakeError("INetCfg.Apply hr=0x80004005");
  const Error read_error = MakeError("INetCfg.Initialize hr=0x80004005");
  Recorder rec;
  LegacyIPv6RestoreSteps failing_load = Steps(&rec, journal);
  failing_load.load_journal = [load_error]() -> Result<std::optional<BypassJournalIPv6>> {
    return load_error;
  };
  EXPECT_TRUE(Is(RestoreLegacyBypassIPv6Direct(nullptr, failing_load), load_error));
  EXPECT_TRUE(Is(RestoreLegacyBypassIPv6Direct(
                     nullptr, Steps(&rec, journal, IPv6BindingState{true, true}, write_error)),
                 write_error));
  EXPECT_TRUE(
      Is(RestoreLegacyBypassIPv6Direct(nullptr, Steps(&rec, journal, read_error)), read_error));
}

// The journal's old value is true, so the read-back must be {true, true}. Each call turns one flag
// off, which proves that neither is ignored.
TEST(LegacyIPv6RestoreTest, ABindingThatReadsBackOtherwiseIsAMismatch) {
  const BypassJournalIPv6 journal{.version = 3, .hotspot_guid = kGuid, .hotspot_ipv6_old = true};
  Recorder rec;
  EXPECT_EQ(
      RestoreLegacyBypassIPv6Direct(nullptr, Steps(&rec, journal, IPv6BindingState{true, false}))
          .text(),
      "legacy IPv6 binding baseline mismatch");
  EXPECT_EQ(
      RestoreLegacyBypassIPv6Direct(nullptr, Steps(&rec, journal, IPv6BindingState{false, true}))
          .text(),
      "legacy IPv6 binding baseline mismatch");
}

// With no steps passed, the function runs its own defaults. An empty Error here would claim a
// restore that was not carried out.
TEST(LegacyIPv6RestoreTest, TheRealStepsFailRatherThanPretend) {
  EXPECT_TRUE(RestoreLegacyBypassIPv6Direct(nullptr));
}

}  // namespace
}  // namespace vx::winnet
