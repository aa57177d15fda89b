// The filtering engine's enumerations: pages of entries in memory the
// caller releases, a view fixed when the handle is made, handles tied to
// their session, and faults by page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/fwpm.h"
#include "win/sim/core/testing.h"
#include "win/sim/filtering/fwpm_testing.h"

namespace vx::win {
namespace {

// The tests open an engine session, make an enumeration on it and read entries page by page,
// comparing them with the providers and filters they added to the simulated machine. An
// enumeration is used with the session that made it, and a page with a count of zero marks its
// end. Each page is memory the caller has to release; FwpmEntries does so, and the fixture checks
// after each test that none is left. Text turns a null string into "<null>", so that a missing
// name can be compared like any other.
std::u16string Text(const char16_t* p) { return p ? std::u16string(p) : u"<null>"; }

class FwpmEnumerationTest : public vx::testing::SimMachineTest {
 protected:
  // The locals of the test body are destroyed before this runs, so pages held by FwpmEntries are
  // already released and a count above zero means that one leaked.
  void TearDown() override { EXPECT_EQ(sim::OutstandingFwpmMemory(), 0); }

  // The caller owns the handle and has to close it or wrap it in UniqueFwpmEngine. The check is an
  // EXPECT because a fatal assertion cannot be used in a function that returns a value.
  HANDLE Open() {
    auto engine = FwpmEngineOpen0(nullptr, RPC_C_AUTHN_DEFAULT, nullptr, nullptr);
    EXPECT_EQ(engine.error, 0u);
    return engine.value;
  }
};

TEST_F(FwpmEnumerationTest, ProvidersComeInPagesUntilAnEmptyOne) {
  std::string vpn = sim::AddWfpProvider({.name = "WireGuard — tunnel",
                                         .description = std::nullopt,
                                         .service_name = "WireGuardTunnel$wg0"});
  sim::AddWfpProvider({.name = "Microsoft Corporation"});
  // This provider has no name, which is where the "<null>" at the end of the expected names comes
  // from.
  sim::AddWfpProvider({});
  UniqueFwpmEngine engine(Open());
  auto enumeration = FwpmProviderCreateEnumHandle0(engine.get(), nullptr);
  ASSERT_EQ(enumeration.error, 0u);

  std::vector<std::u16string> names;
  std::vector<UINT32> pages;
  for (;;) {
    FwpmEntries<FWPM_PROVIDER0> entries;
    // No page here can hold 99 entries, so a count of 0 at the end was written by the call and is
    // not left over from the start.
    UINT32 n = 99;
    // At most two entries are asked for at a time, so three providers come as pages of 2, 1 and 0.
    // Running out is not an error: the call still succeeds, and only the count tells the loop to
    // stop.
    ASSERT_EQ(FwpmProviderEnum0(engine.get(), enumeration.value, 2, entries.out(), &n), 0u);
    pages.push_back(n);
    if (n == 0) {
      EXPECT_EQ(entries.get(), nullptr);
      break;
    }
    // A page is one block however many entries it holds. The count stays at 1 on the second page
    // as well, because entries is declared inside the loop and the first page went with it.
    EXPECT_EQ(sim::OutstandingFwpmMemory(), 1);
    for (UINT32 i = 0; i < n; ++i) names.push_back(Text(entries.get()[i]->displayData.name));
    if (pages.size() == 1) {
      const FWPM_PROVIDER0& first = *entries.get()[0];
      EXPECT_EQ(Text(first.serviceName), u"WireGuardTunnel$wg0");
      EXPECT_EQ(first.displayData.description, nullptr);
      // The key's text begins with the eight hex digits of Data1, so parsing that part is enough
      // to match the key with the provider added above.
      EXPECT_EQ(first.providerKey.Data1, std::stoul(vpn.substr(0, 8), nullptr, 16));
    }
  }
  EXPECT_EQ(pages, (std::vector<UINT32>{2, 1, 0}));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"WireGuard \u2014 tunnel",
                                                u"Microsoft Corporation", u"<null>"}));
  EXPECT_EQ(FwpmProviderDestroyEnumHandle0(engine.get(), enumeration.value), 0u);
}

TEST_F(FwpmEnumerationTest, FiltersCarryTheirProviderActionAndConditionCount) {
  std::string provider = sim::AddWfpProvider({.name = "vpn"});
  UINT64 block = sim::AddWfpFilter({.name = "block all",
                                    .provider_key = provider,
                                    .flags = FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT,
                                    .action_type = FWP_ACTION_BLOCK,
                                    .condition_count = 3});
  // With no provider, name or action given, this filter shows the defaults: null pointers for the
  // first two and FWP_ACTION_PERMIT for the third.
  sim::AddWfpFilter({.description = "no provider"});
  UniqueFwpmEngine engine(Open());
  auto enumeration = FwpmFilterCreateEnumHandle0(engine.get(), nullptr);
  ASSERT_EQ(enumeration.error, 0u);
  FwpmEntries<FWPM_FILTER0> entries;
  UINT32 n = 0;
  // Far more entries are asked for than exist, so one call brings both filters, in the order they
  // were added.
  ASSERT_EQ(FwpmFilterEnum0(engine.get(), enumeration.value, 256, entries.out(), &n), 0u);
  ASSERT_EQ(n, 2u);
  const FWPM_FILTER0& first = *entries.get()[0];
  EXPECT_EQ(first.filterId, block);
  EXPECT_EQ(Text(first.displayData.name), u"block all");
  // The provider key is a pointer that may be null, as the second filter shows, so it is checked
  // before it is followed.
  ASSERT_NE(first.providerKey, nullptr);
  EXPECT_EQ(first.providerKey->Data1, std::stoul(provider.substr(0, 8), nullptr, 16));
  EXPECT_EQ(first.flags, FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT);
  EXPECT_EQ(first.action.type, FWP_ACTION_BLOCK);
  EXPECT_EQ(first.numFilterConditions, 3u);
  const FWPM_FILTER0& second = *entries.get()[1];
  EXPECT_EQ(second.providerKey, nullptr);
  EXPECT_EQ(second.displayData.name, nullptr);
  EXPECT_EQ(second.action.type, FWP_ACTION_PERMIT);
  // The page is released by hand while the engine is still open, to show that its memory does not
  // depend on closing the session.
  entries.reset();
  EXPECT_EQ(sim::OutstandingFwpmMemory(), 0);
}

TEST_F(FwpmEnumerationTest, AnEnumerationSeesWhatExistedWhenItWasMade) {
  sim::AddWfpProvider({.name = "before"});
  UniqueFwpmEngine engine(Open());
  auto enumeration = FwpmProviderCreateEnumHandle0(engine.get(), nullptr);
  ASSERT_EQ(enumeration.error, 0u);
  // This one is added after the handle is made but before the first page is read, so the view must
  // be fixed at creation and not at the first read.
  sim::AddWfpProvider({.name = "after"});
  FwpmEntries<FWPM_PROVIDER0> entries;
  UINT32 n = 0;
  ASSERT_EQ(FwpmProviderEnum0(engine.get(), enumeration.value, 128, entries.out(), &n), 0u);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(Text(entries.get()[0]->displayData.name), u"before");
}

TEST_F(FwpmEnumerationTest, HandlesBelongToTheirSession) {
  // This session is kept as a raw handle because the test closes it itself and then goes on using
  // the closed value.
  HANDLE first = Open();
  UniqueFwpmEngine second(Open());
  EXPECT_EQ(sim::OpenFwpmEngines(), 2);
  auto enumeration = FwpmFilterCreateEnumHandle0(first, nullptr);
  ASSERT_EQ(enumeration.error, 0u);
  // A raw pointer will do here, since every enumeration call below is expected to fail and leaves
  // no page to release.
  FWPM_FILTER0** entries = nullptr;
  UINT32 n = 0;
  EXPECT_EQ(FwpmFilterEnum0(second.get(), enumeration.value, 1, &entries, &n),
            ERROR_INVALID_HANDLE);
  // The enumeration exists, but not for this session, so the other session can neither read it nor
  // destroy it.
  EXPECT_EQ(FwpmFilterDestroyEnumHandle0(second.get(), enumeration.value), ERROR_INVALID_HANDLE);
  // With the right session and handle, a page size of zero is refused as a bad parameter.
  EXPECT_EQ(FwpmFilterEnum0(first, enumeration.value, 0, &entries, &n), ERROR_INVALID_PARAMETER);
  // A null out pointer is a bad parameter when the handle is good. The provider call below also
  // passes null but gets ERROR_INVALID_HANDLE, so the handle is checked before the pointer.
  EXPECT_EQ(FwpmFilterEnum0(first, enumeration.value, 1, nullptr, &n), ERROR_INVALID_PARAMETER);
  // A provider enumeration handle is not a filter one.
  EXPECT_EQ(FwpmProviderEnum0(first, enumeration.value, 1, nullptr, &n), ERROR_INVALID_HANDLE);

  ASSERT_EQ(FwpmEngineClose0(first), 0u);
  // The enumeration value has not changed, but the session it is used with is gone, and that alone
  // makes the call fail.
  EXPECT_EQ(FwpmFilterEnum0(first, enumeration.value, 1, &entries, &n), ERROR_INVALID_HANDLE);
  EXPECT_EQ(FwpmEngineClose0(first), ERROR_INVALID_HANDLE);
  EXPECT_EQ(sim::OpenFwpmEngines(), 1);
  // Closing the session did not destroy the enumeration for its caller.
  EXPECT_EQ(sim::OpenFwpmEnumerations(), 1);
}

TEST_F(FwpmEnumerationTest, OnlyTheLocalEngineOpens) {
  auto remote = FwpmEngineOpen0(u"server", RPC_C_AUTHN_DEFAULT, nullptr, nullptr);
  EXPECT_EQ(remote.error, RPC_S_SERVER_UNAVAILABLE);
  // Naming RPC_C_AUTHN_WINNT works as well as the default; it is the server name above that gets
  // the remote open refused.
  auto winnt = FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, nullptr);
  EXPECT_EQ(winnt.error, 0u);
  EXPECT_EQ(FwpmEngineClose0(winnt.value), 0u);
  EXPECT_EQ(sim::OpenFwpmEngines(), 0);
}

TEST_F(FwpmEnumerationTest, FaultsHitTheEngineOpenAndOnePageByPosition) {
  // The fault is used up by the one open below, so the later call to Open succeeds.
  sim::InjectFault({.function = "FwpmEngineOpen0", .error = ERROR_ACCESS_DENIED});
  EXPECT_EQ(FwpmEngineOpen0(nullptr, RPC_C_AUTHN_DEFAULT, nullptr, nullptr).error,
            ERROR_ACCESS_DENIED);

  for (int i = 0; i < 3; ++i) sim::AddWfpFilter({});
  // With three filters in pages of two, the first page starts at position 0 and the second at 2.
  // The fault names position 2, so the first page passes and the second fails.
  sim::InjectFault({.function = "FwpmFilterEnum0", .argument = "2", .error = ERROR_GEN_FAILURE});
  UniqueFwpmEngine engine(Open());
  auto enumeration = FwpmFilterCreateEnumHandle0(engine.get(), nullptr);
  ASSERT_EQ(enumeration.error, 0u);
  FwpmEntries<FWPM_FILTER0> entries;
  UINT32 n = 0;
  ASSERT_EQ(FwpmFilterEnum0(engine.get(), enumeration.value, 2, entries.out(), &n), 0u);
  EXPECT_EQ(n, 2u);
  // The object still holds the first page when this call is made. After the failure it is empty
  // and the count is 0, so the caller is left with no old entries to take for new ones.
  EXPECT_EQ(FwpmFilterEnum0(engine.get(), enumeration.value, 2, entries.out(), &n),
            ERROR_GEN_FAILURE);
  EXPECT_EQ(entries.get(), nullptr);
  EXPECT_EQ(n, 0u);
  // The failed call handed nothing out: the next one goes on from there.
  ASSERT_EQ(FwpmFilterEnum0(engine.get(), enumeration.value, 2, entries.out(), &n), 0u);
  // This is the third filter: the failure did not skip it.
  EXPECT_EQ(n, 1u);
}

}  // namespace
}  // namespace vx::win
