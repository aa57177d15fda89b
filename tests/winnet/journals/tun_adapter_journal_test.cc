// The engine's TUN journal: its exact compact text, what validation and
// loading refuse, create-only writes, and the fresh GUIDs it records.
#include "winnet/journals/tun_adapter_journal.h"

#include <gtest/gtest.h>

#include <set>

#include "winnet/journals/journal_fixture.h"
#include "winnet/network_guid.h"

namespace vx::winnet {
namespace {

using namespace testing;

// Takes the TUN journal through create, load, refusal and removal on the fixture's data folder,
// then checks the generator of new GUIDs on its own. This constant is the file text of
// SampleTunAdapter(), and the tests compare against it or cut pieces from it, so the sample and
// the text must change together.
constexpr const char* kSampleText =
    R"({"version":1,"tun_guid":"{6B29FC40-CA47-1067-B31D-00DD010662DA}",)"
    R"("cleanup_generation":1700000000123456790,)"
    R"("cleanup_attempt_id":"99999999aaaaaaaabbbbbbbbcccccccc",)"
    R"("created_at":"2026-12-15T19:14:44.5Z"})";

class TunAdapterJournalTest : public JournalTest {};

TEST_F(TunAdapterJournalTest, WritesTheExactCompactTextAndReadsItBack) {
  ASSERT_FALSE(CreateTunAdapterJournal(SampleTunAdapter()));
  EXPECT_EQ(ReadFileIfAny(kTunAdapterPath), kSampleText);
  LoadedTunAdapterJournal loaded = LoadTunAdapterJournal();
  ASSERT_FALSE(loaded.error) << loaded.error.text();
  ASSERT_TRUE(loaded.journal);
  EXPECT_EQ(*loaded.journal, SampleTunAdapter());
  // The authority is taken from the loaded journal, not from the sample, so it also shows that
  // what was read from the file is enough for a cleanup.
  const TunCleanupAuthority a = loaded.journal->CleanupAuthority();
  EXPECT_EQ(a.source, "engine");
  EXPECT_TRUE(a.Valid());
}

TEST_F(TunAdapterJournalTest, CreateRefusesAnExistingJournalByteForByte) {
  ASSERT_FALSE(CreateTunAdapterJournal(SampleTunAdapter()));
  // Built with kHotspotGuid instead of the default, so that an overwrite would show in the bytes
  // compared below.
  Error err = CreateTunAdapterJournal(SampleTunAdapter(kHotspotGuid));
  EXPECT_EQ(err.text(), "tun adapter journal already exists");
  EXPECT_EQ(err.code(), kTunJournalExists);
  EXPECT_EQ(ReadFileIfAny(kTunAdapterPath), kSampleText);
  ASSERT_FALSE(RemoveTunAdapterJournal());
  EXPECT_FALSE(ReadFileIfAny(kTunAdapterPath));
  EXPECT_FALSE(RemoveTunAdapterJournal()) << "already gone counts as removed";
}

// Bytes that cannot be decoded into the record, a number in place of a GUID among them, are
// corrupt. A record that decodes but breaks a field rule is invalid.
TEST_F(TunAdapterJournalTest, LoadRefusalTable) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* want_prefix;
  };
  const std::string sample = kSampleText;
  // The torn case keeps 40 characters, which ends the text inside the GUID string, just after
  // "CA47-".
  const Case cases[] = {
      {"torn", sample.substr(0, 40), "tun adapter journal is corrupt: "},
      {"empty", "", "tun adapter journal is corrupt: "},
      {"GUID as a number", R"({"tun_guid":7})", "tun adapter journal is corrupt: "},
      {"version 2", R"({"version":2})", "tun adapter journal is invalid"},
      {"no attempt",
       R"({"version":1,"tun_guid":"6b29fc40-ca47-1067-b31d-00dd010662da",)"
       R"("cleanup_generation":1,"created_at":"2026-12-15T19:14:44Z"})",
       "tun adapter journal is invalid"},
      {"GUID not well formed",
       R"({"version":1,"tun_guid":"{6B29FC40}","cleanup_generation":1,)"
       R"("cleanup_attempt_id":"99999999aaaaaaaabbbbbbbbcccccccc","created_at":"2026-12-15T19:14:44Z"})",
       "tun adapter journal is invalid"},
      {"no creation time",
       R"({"version":1,"tun_guid":"6b29fc40-ca47-1067-b31d-00dd010662da","cleanup_generation":1,)"
       R"("cleanup_attempt_id":"99999999aaaaaaaabbbbbbbbcccccccc"})",
       "tun adapter journal is invalid"},
  };
  for (const Case& c : cases) {
    WriteRaw(kTunAdapterPath, c.bytes);
    LoadedTunAdapterJournal loaded = LoadTunAdapterJournal();
    EXPECT_FALSE(loaded.journal) << c.what;
    ASSERT_TRUE(loaded.error) << c.what;
    // Only the start is compared, since a corrupt message goes on with the detail of the failure.
    EXPECT_TRUE(loaded.error.text().starts_with(c.want_prefix))
        << c.what << ": " << loaded.error.text();
    EXPECT_EQ(ReadFileIfAny(kTunAdapterPath), c.bytes) << c.what << ": a load never writes";
  }
}

TEST_F(TunAdapterJournalTest, FreshGUIDsAreValidRandomAndOfVersionFour) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto g = NewTunAdapterGUID();
    ASSERT_TRUE(g.ok()) << g.error().text();
    const std::string text = NetworkGUIDText(*g);
    EXPECT_TRUE(ValidNetworkGUID(text)) << text;
    // The text has no braces: eight digits, a dash at 8, four digits and a dash at 13 put the
    // version digit at 14. Braces would shift it by one.
    EXPECT_EQ(text[14], '4') << text;
    // The variant bits of a random GUID are binary 10, so this digit can only be 8, 9, a or b,
    // here in lower case.
    EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
    seen.insert(text);
  }
  // A repeated GUID would leave the set smaller than the number of draws.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace vx::winnet
