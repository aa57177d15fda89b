// Which journal owns the product's TUN: the valid authorities across the
// modern hotspot, gateway, bypass and engine journals when they name one
// device, nothing when another journal cannot be read, and the retirement
// of every removable journal that names the device.
#include "winnet/tun/tun_ownership.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "base/json.h"
#include "winnet/journals/journal_fixture.h"
#include "winnet/network_guid.h"

namespace vx::winnet {
namespace {

using namespace testing;

// Plants raw journal bytes at up to four paths, asks the loaders which journal gives the authority
// to remove the TUN, then retires that authority and looks at which files remain. The builders
// below yield well-formed journals that name kTunGuid unless told otherwise, and tests break them
// by cutting, padding or changing one field. Loading leaves the files alone, so a test can load
// repeatedly; FinalizeTunCleanupAuthority is the step that removes them. State passes between
// calls through the files, so the order of planting, loading and retiring matters within a test.
nlohmann::json ModernDoc() {
  return {{"version", 2},
          {"product", "VivuZaruvuVeDa/modern-hotspot"},
          {"backend", "windows_mobile_hotspot"},
          {"generation", 1700000000987654321u},
          {"attempt_id", "fedcba9876543210fedcba9876543210"},
          {"stage", "modern_on"},
          {"owned", {{"tun_adapter_guid", kTunGuid}, {"route_pins", {1, 2}}}},
          {"session", {{"ssid", "x"}}}};
}

// Only the stage turns the sample into an authority: the loader accepts a bypass journal at
// tun_cleanup_pending and passes over the same journal as SampleBypass gives it. The GUID can be
// replaced to make two journals disagree about the device.
std::string BypassPending(const char* tun_guid = kTunGuid) {
  BypassJournal j = SampleBypass();
  j.stage = "tun_cleanup_pending";
  j.tun_guid = tun_guid;
  return EncodeBypassJournal(j);
}

// Besides the stage, a pending gateway journal gets a cleanup attempt of its own. That value, not
// another id from the sample, is what the loaded authority must carry as attempt_id.
std::string GatewayPending(const char* tun_guid = kTunGuid) {
  GatewayRouterJournal j = SampleGateway();
  j.stage = "tun_cleanup_pending";
  j.tun_guid = tun_guid;
  j.cleanup_attempt_id = "abcdefabcdefabcdefabcdefabcdef01";
  return EncodeGatewayRouterJournal(j);
}

// No stage is set here, unlike the two router builders: a readable engine journal is enough to
// give an authority when no other source outranks it.
std::string Engine(const char* tun_guid = kTunGuid) {
  return EncodeTunAdapterJournal(SampleTunAdapter(tun_guid));
}

// The loader table clears these paths before each case. A path that a case plants but that is
// absent here would leak into the cases after it.
const char* const kAllPaths[] = {kModernPath, kGatewayPath, kBypassPath, kTunAdapterPath};

// The tuple holds references into its argument, so it must be used while that object lives.
// Passing a temporary straight into EXPECT_EQ works because the comparison ends before the
// temporary does; keeping the tuple in a variable would leave it dangling.
auto Fields(const TunCleanupAuthority& a) {
  return std::tie(a.source, a.guid, a.generation, a.attempt_id);
}

// Adds planting of several journals to the journal fixture.
class TunOwnershipTest : public JournalTest {
 protected:
  // Writes bytes as given, without encoding or checks, so torn and invalid journals can be planted
  // too. Files at paths not in the map stay as they were, which lets a test add journals to an
  // earlier state.
  void Plant(const std::map<std::string, std::string>& files) {
    for (const auto& [path, bytes] : files) WriteRaw(path, bytes);
  }
};

// Walks the ways the four journals can combine. When they agree on one device, modern wins over
// bypass, gateway over bypass, and bypass over engine. Two devices give the multiple-journals
// error instead of a choice. A bad gateway, bypass or engine journal blocks the result even beside
// a good authority, since it might name another device; a broken modern journal is merely passed
// over.
TEST_F(TunOwnershipTest, LoaderTable) {
  const std::string modern = DumpJson(ModernDoc());
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    const char* source;  // nullptr: an error
    // Read only when source is null, so successful cases leave it null.
    const Error* error;
  };
  const Error& unavailable = ProductTunOwnershipUnavailable();
  const Error& multiple = MultipleProductTunOwnershipJournals();
  // Two rows rest on details of their input. The engine GUID in lower case without braces must
  // count as the same device as kTunGuid, or the row would end in the multiple-journals error. The
  // oversized bypass is 70,000 blanks and two braces, 70,002 bytes, and must block the pending
  // gateway beside it.
  const Case cases[] = {
      {"no journal", {}, nullptr, &unavailable},
      {"modern only", {{kModernPath, modern}}, "modern", nullptr},
      {"gateway pending only", {{kGatewayPath, GatewayPending()}}, "gateway", nullptr},
      {"bypass pending only", {{kBypassPath, BypassPending()}}, "bypass", nullptr},
      {"routers still prepared",
       {{kBypassPath, EncodeBypassJournal(SampleBypass())},
        {kGatewayPath, EncodeGatewayRouterJournal(SampleGateway())}},
       nullptr,
       &unavailable},
      {"prepared routers beside a modern one",
       {{kModernPath, modern},
        {kBypassPath, EncodeBypassJournal(SampleBypass())},
        {kGatewayPath, EncodeGatewayRouterJournal(SampleGateway())}},
       "modern",
       nullptr},
      {"bypass and gateway pending for one TUN are one proof",
       {{kBypassPath, BypassPending()}, {kGatewayPath, GatewayPending()}},
       "gateway",
       nullptr},
      {"bypass and gateway pending for two TUNs",
       {{kBypassPath, BypassPending()}, {kGatewayPath, GatewayPending(kOtherTunGuid)}},
       nullptr,
       &multiple},
      {"modern and bypass pending for one TUN",
       {{kModernPath, modern}, {kBypassPath, BypassPending()}},
       "modern",
       nullptr},
      {"modern and bypass pending for two TUNs",
       {{kModernPath, modern}, {kBypassPath, BypassPending(kOtherTunGuid)}},
       nullptr,
       &multiple},
      {"engine only", {{kTunAdapterPath, Engine()}}, "engine", nullptr},
      {"engine and bypass pending for one TUN, the GUID in another form",
       {{kTunAdapterPath, Engine("6b29fc40-ca47-1067-b31d-00dd010662da")},
        {kBypassPath, BypassPending()}},
       "bypass",
       nullptr},
      {"engine and a prepared bypass",
       {{kTunAdapterPath, Engine()}, {kBypassPath, EncodeBypassJournal(SampleBypass())}},
       "engine",
       nullptr},
      {"engine naming another TUN than the gateway",
       {{kTunAdapterPath, Engine(kOtherTunGuid)}, {kGatewayPath, GatewayPending()}},
       nullptr,
       &multiple},
      {"a torn engine journal hides the modern authority",
       {{kModernPath, modern}, {kTunAdapterPath, Engine().substr(0, 25)}},
       nullptr,
       &unavailable},
      {"an engine journal of another version",
       {{kTunAdapterPath, R"({"version":2})"}, {kBypassPath, BypassPending()}},
       nullptr,
       &unavailable},
      {"a broken modern journal gives no authority but no error either",
       {{kModernPath, "{"}, {kBypassPath, BypassPending()}},
       "bypass",
       nullptr},
      {"a torn gateway journal hides the modern authority",
       {{kModernPath, modern}, {kGatewayPath, GatewayPending().substr(0, 30)}},
       nullptr,
       &unavailable},
      {"an invalid bypass journal hides the gateway authority",
       {{kGatewayPath, GatewayPending()}, {kBypassPath, R"({"version":5})"}},
       nullptr,
       &unavailable},
      {"an oversized bypass journal",
       {{kGatewayPath, GatewayPending()}, {kBypassPath, std::string(70000, ' ') + "{}"}},
       nullptr,
       &unavailable},
  };
  for (const Case& c : cases) {
    // All cases share one data folder, so the journals of the case before must go first. The
    // result is dropped because few cases plant all the paths and a missing file is expected.
    for (const char* path : kAllPaths) (void)fs::Remove(path);
    Plant(c.files);
    auto got = LoadTunCleanupAuthority();
    if (c.source != nullptr) {
      // Stops the test here on failure, because the lines below dereference the result.
      ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().text();
      EXPECT_EQ(got->source, c.source) << c.what;
      EXPECT_TRUE(got->Valid()) << c.what;
      // Both sides are normalized, so the spelling a journal uses for its GUID does not decide the
      // case.
      EXPECT_EQ(NormalizeNetworkGUID(got->guid), NormalizeNetworkGUID(kTunGuid)) << c.what;
    } else {
      ASSERT_FALSE(got.ok()) << c.what;
      EXPECT_TRUE(Is(got.error(), *c.error)) << c.what << ": " << got.error().text();
      // The text must match as well, so the loader hands these errors on without adding words of
      // its own about the journal at fault.
      EXPECT_EQ(got.error().text(), c.error->text()) << c.what;
    }
  }
}

// Checks every field of the authority, where the table above looks only at source and GUID. The
// gateway goes through the general loader and the modern journal through its own.
TEST_F(TunOwnershipTest, EachSourceCarriesItsJournalsIdentity) {
  WriteRaw(kGatewayPath, GatewayPending());
  auto gateway = LoadTunCleanupAuthority();
  ASSERT_TRUE(gateway.ok()) << gateway.error().text();
  EXPECT_EQ(Fields(*gateway),
            Fields(TunCleanupAuthority{.source = "gateway",
                                       .guid = kTunGuid,
                                       .generation = kGeneration,
                                       .attempt_id = "abcdefabcdefabcdefabcdefabcdef01"}));
  // Remove reports an error or nothing, so false means the file went. The modern half then starts
  // without the gateway journal.
  ASSERT_FALSE(fs::Remove(kGatewayPath));

  WriteRaw(kModernPath, DumpJson(ModernDoc()));
  auto modern = LoadModernTunCleanupAuthority();
  ASSERT_TRUE(modern.ok()) << modern.error().text();
  // The generation also tests exact integer reading. Near 1.7e18 neighbouring doubles lie 256
  // apart, and 1700000000987654321 is odd, so a trip through a double would change it and fail
  // this comparison.
  EXPECT_EQ(Fields(*modern),
            Fields(TunCleanupAuthority{.source = "modern",
                                       .guid = kTunGuid,
                                       .generation = 1700000000987654321u,
                                       .attempt_id = "fedcba9876543210fedcba9876543210"}));
}

// Each row changes one thing in an otherwise valid document, so a refusal can come only from that
// field. With modern_on from the unchanged row, the table accepts seven stages; unlike the
// routers, a modern journal gives authority at each of them, even before the hotspot is on.
TEST_F(TunOwnershipTest, ModernJournalTable) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(nlohmann::json&);
    bool valid;
  };
  const Case cases[] = {
      {"as written", [](nlohmann::json&) {}, true},
      {"profile_resolved", [](nlohmann::json& d) { d["stage"] = "profile_resolved"; }, true},
      {"modern_starting", [](nlohmann::json& d) { d["stage"] = "modern_starting"; }, true},
      {"hotspot_off_pins_active", [](nlohmann::json& d) { d["stage"] = "hotspot_off_pins_active"; },
       true},
      {"releasing_pins", [](nlohmann::json& d) { d["stage"] = "releasing_pins"; }, true},
      {"stopping", [](nlohmann::json& d) { d["stage"] = "stopping"; }, true},
      {"stopped", [](nlohmann::json& d) { d["stage"] = "stopped"; }, true},
      {"GUID in lower case without braces, with blanks",
       [](nlohmann::json& d) {
         // Blanks, letter case and missing braces are all tolerated at once here, while the short
         // "{6B29}" further down is refused.
         d["owned"]["tun_adapter_guid"] = "  6b29fc40-ca47-1067-b31d-00dd010662da ";
       },
       true},
      {"stage outside the seven", [](nlohmann::json& d) { d["stage"] = "released"; }, false},
      {"no stage", [](nlohmann::json& d) { d.erase("stage"); }, false},
      {"generation 0", [](nlohmann::json& d) { d["generation"] = 0; }, false},
      {"generation negative", [](nlohmann::json& d) { d["generation"] = -5; }, false},
      {"version 1", [](nlohmann::json& d) { d["version"] = 1; }, false},
      {"version as text", [](nlohmann::json& d) { d["version"] = "2"; }, false},
      {"another product", [](nlohmann::json& d) { d["product"] = "VivuZaruvuVeDa/hotspot"; },
       false},
      {"another backend", [](nlohmann::json& d) { d["backend"] = "hosted_network"; }, false},
      {"attempt of 31 digits",
       [](nlohmann::json& d) { d["attempt_id"] = "fedcba9876543210fedcba987654321"; }, false},
      {"no owned TUN", [](nlohmann::json& d) { d.erase("owned"); }, false},
      {"owned not an object", [](nlohmann::json& d) { d["owned"] = "x"; }, false},
      {"GUID not well formed", [](nlohmann::json& d) { d["owned"]["tun_adapter_guid"] = "{6B29}"; },
       false},
  };
  for (const Case& c : cases) {
    // A fresh document for each row keeps one row's change out of the next.
    nlohmann::json doc = ModernDoc();
    c.change(doc);
    // Kept so that the file can be compared byte for byte after the load, for accepted and refused
    // journals alike.
    const std::string bytes = DumpJson(doc);
    WriteRaw(kModernPath, bytes);
    auto got = LoadModernTunCleanupAuthority();
    EXPECT_EQ(got.ok(), c.valid) << c.what << ": " << (got.ok() ? "" : got.error().text());
    if (!c.valid) {
      EXPECT_TRUE(Is(got.error(), ProductTunOwnershipUnavailable())) << c.what;
    }
    EXPECT_EQ(ReadFileIfAny(kModernPath), bytes) << c.what << ": the file is never written";
  }
}

// Covers input that fails before any field is looked at. Each kind must give the same unavailable
// error, so a caller need not tell an absent journal from an unreadable one.
TEST_F(TunOwnershipTest, ModernFilesThatAreNoJournalGiveNoAuthority) {
  std::string oversized = DumpJson(ModernDoc());
  // Inserting before the closing brace keeps the text valid JSON with one more member. The 65,536
  // letters alone fill the limit, so size is the only thing wrong with it.
  oversized.insert(oversized.size() - 1, R"(,"pad":")" + std::string(65536, 'x') + "\"");
  const std::pair<const char*, std::string> files[] = {
      {"empty", ""}, {"not JSON", "modern"}, {"an array", "[]"}, {"past 64 KiB", oversized}};
  // Must run before the loop, while no modern journal has been written yet.
  EXPECT_FALSE(LoadModernTunCleanupAuthority().ok()) << "absent";
  for (const auto& [what, bytes] : files) {
    WriteRaw(kModernPath, bytes);
    auto got = LoadModernTunCleanupAuthority();
    ASSERT_FALSE(got.ok()) << what;
    EXPECT_TRUE(Is(got.error(), ProductTunOwnershipUnavailable())) << what;
  }
  // A good journal goes back first, so the failure that follows comes from the blank ProgramData
  // and not from the last bad file.
  WriteRaw(kModernPath, DumpJson(ModernDoc()));
  SetProgramData("  ");
  EXPECT_FALSE(LoadModernTunCleanupAuthority().ok()) << "blank ProgramData";
}

TEST_F(TunOwnershipTest, AModernJournalOfExactly64KiBIsStillRead) {
  // Padded with a key the loader ignores to exactly `size` bytes.
  auto padded = [](size_t size) {
    std::string text = DumpJson(ModernDoc());
    const std::string head = R"(,"pad":")";
    // The filler takes what is left after the document, the key and the closing quote. With a
    // document of 300 bytes and the 8 bytes of head, 65536 - 300 - 8 - 1 gives 65,227 letters, and
    // 300 + 8 + 65227 + 1 is 65,536 again.
    text.insert(text.size() - 1,
                head + std::string(size - text.size() - head.size() - 1, 'x') + "\"");
    return text;
  };
  // Checks the padding itself, since a result one byte off would move the test away from the
  // boundary.
  ASSERT_EQ(padded(65536).size(), 65536u);
  WriteRaw(kModernPath, padded(65536));
  auto at_limit = LoadModernTunCleanupAuthority();
  EXPECT_TRUE(at_limit.ok()) << at_limit.error().text();
  // One byte more is refused, so the limit itself still belongs to the accepted sizes.
  WriteRaw(kModernPath, padded(65537));
  EXPECT_TRUE(Is(LoadModernTunCleanupAuthority().error(), ProductTunOwnershipUnavailable()));
}

// Retires three authorities in turn on one folder, so each part starts from what the one before
// left. A journal goes when it names the authority's GUID and is removable: a modern journal never
// is here, and a router journal is only once its cleanup is pending.
TEST_F(TunOwnershipTest, RetirementRemovesEveryRemovableJournalThatStillNamesTheGUID) {
  const std::string modern = DumpJson(ModernDoc());
  const std::string other_gateway = GatewayPending(kOtherTunGuid);
  // One journal for each outcome: the modern one stays though it names the TUN, the bypass goes,
  // the gateway stays for its other GUID, and the engine goes although its GUID is spelled
  // differently.
  Plant({{kModernPath, modern},
         {kBypassPath, BypassPending()},
         {kGatewayPath, other_gateway},
         {kTunAdapterPath, Engine("6b29fc40-ca47-1067-b31d-00dd010662da")}});
  TunCleanupAuthority a{.source = "modern",
                        .guid = kTunGuid,
                        .generation = 1700000000987654321u,
                        .attempt_id = "fedcba9876543210fedcba9876543210"};
  EXPECT_FALSE(FinalizeTunCleanupAuthority(a));
  EXPECT_EQ(DataFolderNames(),
            (std::set<std::string>{"modern-hotspot-v2.json", "gateway-router-state.json"}))
      << "the modern journal is its backend's; the gateway names another TUN";
  EXPECT_EQ(ReadFileIfAny(kGatewayPath), other_gateway);

  // A router journal that still holds what it must undo is no proof and stays.
  const std::string prepared = EncodeBypassJournal(SampleBypass());
  Plant({{kBypassPath, prepared}, {kTunAdapterPath, Engine()}});
  // Only the source changes. Generation and attempt are still those of the modern document, and
  // the engine journal goes all the same.
  a.source = "engine";
  EXPECT_FALSE(FinalizeTunCleanupAuthority(a));
  EXPECT_EQ(ReadFileIfAny(kBypassPath), prepared);
  EXPECT_FALSE(ReadFileIfAny(kTunAdapterPath));
  EXPECT_FALSE(FinalizeTunCleanupAuthority(a)) << "already gone counts as removed";

  // Aims at the device of the gateway journal planted at the start, which the earlier retirements
  // had to leave alone. Now that the GUID matches, it goes.
  a = {.source = "gateway",
       .guid = kOtherTunGuid,
       .generation = kGeneration,
       .attempt_id = "abcdefabcdefabcdefabcdefabcdef01"};
  EXPECT_FALSE(FinalizeTunCleanupAuthority(a));
  EXPECT_FALSE(ReadFileIfAny(kGatewayPath));

  // The other fields are still complete, so the refusal comes from the source name alone.
  a.source = "unknown";
  EXPECT_TRUE(Is(FinalizeTunCleanupAuthority(a), ProductTunOwnershipUnavailable()));
  // The opposite case: a known source, but no GUID or attempt given. An incomplete authority must
  // be refused before it can touch a journal.
  a = {.source = "bypass"};
  EXPECT_TRUE(Is(FinalizeTunCleanupAuthority(a), ProductTunOwnershipUnavailable()));
  EXPECT_EQ(ReadFileIfAny(kBypassPath), prepared);
}

// One unreadable journal must not stop the retirement of the others. The readable one goes, the
// torn one is kept because nothing shows which device it names, and the error still reaches the
// caller.
TEST_F(TunOwnershipTest, AJournalThatCannotBeReadAtRetirementStaysAndIsReported) {
  Plant({{kBypassPath, BypassPending()}, {kTunAdapterPath, "{torn"}});
  TunCleanupAuthority a = SampleBypass().CleanupAuthority();
  Error err = FinalizeTunCleanupAuthority(a);
  // Looks for a part of the text, which leaves room for other words around it.
  EXPECT_NE(err.text().find("tun adapter journal is corrupt"), std::string::npos) << err.text();
  EXPECT_FALSE(ReadFileIfAny(kBypassPath)) << "the journal that could be read again went";
  EXPECT_EQ(ReadFileIfAny(kTunAdapterPath), "{torn");
}

// Follows one bypass journal from creation to retirement and loads at each point where the program
// might die. What each load finds must come from the files alone, as after a restart.
TEST_F(TunOwnershipTest, EveryStepOfABypassLifecycleLeavesAStateTheNextLoadHandles) {
  // Set up: the journal is written before any change and is no authority.
  ASSERT_FALSE(CreateBypassJournal(SampleBypass()));
  EXPECT_TRUE(Is(LoadTunCleanupAuthority().error(), ProductTunOwnershipUnavailable()));

  // Teardown undid the changes and moved the journal on; the program then
  // dies before the TUN is removed. The next start finds the same identity.
  BypassJournal pending = SampleBypass();
  pending.stage = "tun_cleanup_pending";
  ASSERT_FALSE(ReplaceBypassJournal(pending));
  auto after_crash = LoadTunCleanupAuthority();
  ASSERT_TRUE(after_crash.ok()) << after_crash.error().text();
  // The fingerprint is the same before and after the stage change, so cleanup can recognise the
  // authority that setup recorded.
  EXPECT_EQ(after_crash->Fingerprint(), SampleBypass().CleanupAuthority().Fingerprint());

  // The device went but the program died before retiring the authority:
  // the authority is still there for the next cleanup to retire.
  auto again = LoadTunCleanupAuthority();
  ASSERT_TRUE(again.ok());
  ASSERT_FALSE(FinalizeTunCleanupAuthority(*again));
  EXPECT_TRUE(Is(LoadTunCleanupAuthority().error(), ProductTunOwnershipUnavailable()));
  // The authority is a value held in memory, so it can be presented again after its file has gone.
  EXPECT_FALSE(FinalizeTunCleanupAuthority(*again)) << "retiring twice is harmless";
}

// A refused deletion must be reported and must leave the proof of ownership on disk, or the next
// cleanup would have no authority to work with.
TEST_F(TunOwnershipTest, AFailedRetirementLeavesTheAuthorityInPlace) {
  WriteRaw(kGatewayPath, GatewayPending());
  auto a = LoadTunCleanupAuthority();
  ASSERT_TRUE(a.ok());
  win::sim::InjectFault({.function = "DeleteFileW", .error = win::ERROR_ACCESS_DENIED});
  Error err = FinalizeTunCleanupAuthority(*a);
  // Cleared before the checks, so the load that follows runs on an undisturbed system.
  win::sim::ClearFaults();
  EXPECT_TRUE(IsWin32(err, win::ERROR_ACCESS_DENIED)) << err.text();
  auto still = LoadTunCleanupAuthority();
  ASSERT_TRUE(still.ok()) << still.error().text();
  // Equal in every field, so the same retirement can simply be tried again.
  EXPECT_EQ(Fields(*still), Fields(*a));
}

}  // namespace
}  // namespace vx::winnet
