// The TUN's connection profile: one candidate per network adapter id from
// the profile list and the Internet connection profile, the match counted
// by the TUN's GUID, the sources told apart, and both list failures.
#include "modernhotspot/winrt/profile_discovery.h"

#include <gtest/gtest.h>

#include "modernhotspot/winrt/mta_runner.h"
#include "platform_fixture.h"
#include "tethering_machine.h"
#include "win/sim/core/testing.h"

namespace vx::modernhotspot::winrt {
namespace {

using testing::MakeTetheringMachine;

// Plain copies of what the discovery found. The profile itself is a runtime reference that has to
// be released on the apartment thread, so only values leave it. A connectivity of -1 means there
// was no single match to read it from.
struct Found {
  int match = 0;
  int candidates = 0;
  ProfileSourceBits source = 0;
  std::string name;
  std::int32_t connectivity = -1;
  Error err;
};

// Runs the discovery where it runs in the program: on an apartment thread,
// every reference released there.
Found Discover(const win::GUID& tun) {
  // The discovery's own error travels inside the value as err, and the runner's error stays empty.
  // A case can thus look at the counts and the failure together, as the Internet profile's failure
  // needs.
  MtaResult<Found> r = RunMTA<Found>(
      Context::Background(),
      [&](const Context& ctx) -> MtaResult<Found> {
        ActivationRetryStats stats;
        ExactProfile p = FindExactProfile(ctx, tun, &stats);
        // The values are matched to Found's fields by position, so a field added or moved there
        // has to be added or moved here too.
        Found f{p.match_count,  p.candidate_count,      p.source,
                p.profile.name, p.profile.connectivity, p.err};
        if (p.match_count != 1) f.connectivity = -1;
        return {std::move(f), {}};
      },
      std::nullopt);
  return r.value;
}

using ProfileDiscoveryTest = testing::PlatformTest;

// Finding nothing is no error: both counts are 0, the source is none and err stays ok. Callers
// have to look at the match count.
TEST_F(ProfileDiscoveryTest, AMachineWithoutProfilesHasNoCandidate) {
  Found f = Discover(*NormalizeGUID("6b29fc40-ca47-1067-b31d-00dd010662da"));
  EXPECT_TRUE(f.err.ok()) << f.err.text();
  EXPECT_EQ(f.candidates, 0);
  EXPECT_EQ(f.match, 0);
  EXPECT_EQ(ProfileSourceOf(f.source), kProfileSourceNone);
}

TEST_F(ProfileDiscoveryTest, TheTunsListedProfileMatchesOnce) {
  auto m = MakeTetheringMachine();
  Found f = Discover(m.Request().tun_guid);
  ASSERT_TRUE(f.err.ok()) << f.err.text();
  // Candidates count the machine's distinct adapter ids, match only those equal to the TUN's GUID:
  // here 3 and 1. Connectivity 1 is Windows' local access, which Inspect reports as "local".
  EXPECT_EQ(f.candidates, 3);
  EXPECT_EQ(f.match, 1);
  EXPECT_EQ(ProfileSourceOf(f.source), kProfileSourceConnectionProfiles);
  EXPECT_EQ(f.name, "vudud-tun");
  EXPECT_EQ(f.connectivity, 1);
}

TEST_F(ProfileDiscoveryTest, SourcesAreTheListTheInternetProfileOrBoth) {
  auto m = MakeTetheringMachine();
  // The Wi-Fi adapter holds the default route: listed and the Internet one.
  Found wifi = Discover(*NormalizeGUID(m.laptop.wifi.guid));
  // The Wi-Fi profile arrives twice, from the list and as the Internet profile, yet the candidates
  // stay at 3: the second arrival only adds its source to the first. Connectivity 3 is Windows'
  // Internet access.
  EXPECT_EQ(ProfileSourceOf(wifi.source), kProfileSourceBoth);
  EXPECT_EQ(wifi.connectivity, 3);
  EXPECT_EQ(wifi.candidates, 3);

  // Now the TUN's profile comes from the Internet query alone. It still matches once, so a profile
  // absent from the list can be found.
  ASSERT_TRUE(win::sim::ListProfileOnlyAsInternetProfile(m.tun.guid));
  Found tun = Discover(m.Request().tun_guid);
  EXPECT_EQ(tun.match, 1);
  EXPECT_EQ(ProfileSourceOf(tun.source), kProfileSourceInternetConnectionProfile);
}

TEST_F(ProfileDiscoveryTest, TwoListingsOfOneIdAreOneCandidate) {
  auto m = MakeTetheringMachine();
  // Neither the second listing of the TUN nor the two profiles without an adapter may raise a
  // count. Counting listings would give 6 candidates and 2 matches; by adapter id it stays 3 and
  // 1.
  ASSERT_TRUE(win::sim::ListProfileTwice(m.tun.guid));
  ASSERT_TRUE(win::sim::AddProfilesWithoutNetworkAdapter(2));
  Found f = Discover(m.Request().tun_guid);
  ASSERT_TRUE(f.err.ok()) << f.err.text();
  EXPECT_EQ(f.candidates, 3);
  EXPECT_EQ(f.match, 1);
}

TEST_F(ProfileDiscoveryTest, ALateProfileIsNotThereYet) {
  auto m = MakeTetheringMachine(/*tun_made_now=*/true);
  // The adapter exists but its profile has no time set to appear, so the discovery sees 0 matches.
  // A caller has to look again later rather than take this as final.
  ASSERT_TRUE(win::sim::SetProfileDelay(m.tun.guid, std::nullopt));
  EXPECT_EQ(Discover(m.Request().tun_guid).match, 0);
}

TEST_F(ProfileDiscoveryTest, TheProfileListsFailureWinsOverTheInternetOnes) {
  auto m = MakeTetheringMachine();
  win::sim::InjectFault({.function = "NetworkInformation.GetInternetConnectionProfile",
                         .error = static_cast<win::DWORD>(win::E_FAIL)});
  // The list itself could be read, yet one failed source discards everything: 0 candidates, so no
  // one acts on half a picture.
  Found internet = Discover(m.Request().tun_guid);
  EXPECT_EQ(internet.err.text().rfind("NetworkInformation.GetInternetConnectionProfile: winrt "
                                      "NetworkInformation.GetInternetConnectionProfile: ",
                                      0),
            0u)
      << internet.err.text();
  EXPECT_EQ(internet.candidates, 0);

  win::sim::InjectFault({.function = "NetworkInformation.GetInternetConnectionProfile",
                         .error = static_cast<win::DWORD>(win::E_FAIL)});
  // Both queries fail now, and the list's error is the one reported. The earlier half shows that
  // the Internet error does surface when it is alone.
  win::sim::InjectFault({.function = "NetworkInformation.GetConnectionProfiles",
                         .error = static_cast<win::DWORD>(win::E_ACCESSDENIED)});
  Found both = Discover(m.Request().tun_guid);
  EXPECT_EQ(both.err.text().rfind("NetworkInformation.GetConnectionProfiles: ", 0), 0u)
      << both.err.text();
}

// A profile object that counts its references, for the candidate rules.
class FakeProfile final : public win::IConnectionProfile {
 public:
  explicit FakeProfile(int* released) : released_(released) {}
  win::HRESULT QueryInterface(const win::IID&, void**) override { return win::E_NOINTERFACE; }
  win::ULONG AddRef() override { return ++refs_; }
  win::ULONG Release() override {
    // Reaching zero is only counted, and the object stays allocated. The test can therefore
    // compare pointers and counts after the set has let go, and deletes the objects itself.
    if (--refs_ == 0) ++*released_;
    return refs_;
  }
  win::HRESULT GetIids(win::ULONG*, win::IID**) override { return win::E_NOTIMPL; }
  win::HRESULT GetRuntimeClassName(win::HSTRING*) override { return win::E_NOTIMPL; }
  win::HRESULT GetTrustLevel(win::TrustLevel*) override { return win::E_NOTIMPL; }
  win::HRESULT get_ProfileName(win::HSTRING*) override { return win::E_NOTIMPL; }
  win::HRESULT GetNetworkConnectivityLevel(win::NetworkConnectivityLevel*) override {
    return win::E_NOTIMPL;
  }
  win::HRESULT GetNetworkNames(win::IInspectable**) override { return win::E_NOTIMPL; }
  win::HRESULT GetConnectionCost(win::IInspectable**) override { return win::E_NOTIMPL; }
  win::HRESULT GetDataPlanStatus(win::IInspectable**) override { return win::E_NOTIMPL; }
  win::HRESULT get_NetworkAdapter(win::INetworkAdapter**) override { return win::E_NOTIMPL; }

 private:
  // A new object starts with one reference, as COM objects do. Ref takes that one over: if it
  // added its own, no count would reach zero and released would stay 0.
  int refs_ = 1;
  int* released_;
};

TEST(ProfileCandidateSetTest, TheInternetProfilesObjectTakesTheListedOnesPlace) {
  struct Case {
    std::vector<ProfileSourceBits> adds;  // one id, in order
    std::size_t kept;                     // which add's object stays
    ProfileSourceBits source;
  };
  // The sources are bits, 1 for the list and 2 for the Internet profile, and add up to 3. In the
  // first row the Internet object replaces the listed one, so kept is 1. In the third it came
  // first and stays, and the later listing only adds its bit. The last row shows that a listing
  // does not take the place back.
  const Case cases[] = {
      {{kSourceConnectionProfiles, kSourceInternetConnectionProfile}, 1, 3},
      {{kSourceConnectionProfiles, kSourceConnectionProfiles}, 0, 1},
      {{kSourceInternetConnectionProfile, kSourceConnectionProfiles}, 0, 3},
      {{kSourceConnectionProfiles, kSourceInternetConnectionProfile, kSourceConnectionProfiles},
       1,
       3},
  };
  win::GUID id{1, 2, 3, {4}};
  for (const Case& c : cases) {
    // Sized in full up front, because each FakeProfile keeps a pointer to its element; growing the
    // vector later would leave those pointers dangling.
    std::vector<int> released(c.adds.size(), 0);
    std::vector<FakeProfile*> objects;
    {
      ProfileCandidateSet set;
      for (std::size_t i = 0; i < c.adds.size(); ++i) {
        objects.push_back(new FakeProfile(&released[i]));
        set.Add(id, Ref<win::IConnectionProfile>(objects.back()), c.adds[i]);
      }
      ASSERT_EQ(set.size(), 1u);
      EXPECT_EQ(set.Find(id)->ptr.get(), objects[c.kept]);
      EXPECT_EQ(set.Find(id)->source, c.source);
      // An object that lost its place must be released at once, not when the set ends; the kept
      // one has to wait for set.Release().
      for (std::size_t i = 0; i < c.adds.size(); ++i) EXPECT_EQ(released[i], i == c.kept ? 0 : 1);
      set.Release();
      EXPECT_EQ(released[c.kept], 1);
    }
    // Deleted only after the inner scope has destroyed the set, which could otherwise still refer
    // to one of them.
    for (FakeProfile* p : objects) delete p;
  }
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
