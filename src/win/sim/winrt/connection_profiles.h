// The machine's connection profiles, from the one network model: an
// adapter that is up with a usable address has one (its network adapter id
// the adapter's GUID), once its declared delay has passed since the
// address was made; the Internet connection profile is that of the adapter
// holding the best default route. Tests declare what differs
// (winrt_testing.h). Callers hold the machine session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win/sim/core/machine.h"
#include "win/sim/winrt/network_adapter.h"
#include "win/sim/winrt/runtime_object.h"
#include "win/sim/winrt/winrt_state.h"
#include "win/winrt.h"

namespace vx::win::sim {

struct ProfileFacts {
  // None: a profile without a network adapter.
  std::optional<NetworkAdapterFacts> adapter;
  std::string name;
  NetworkConnectivityLevel connectivity = NetworkConnectivityLevel_LocalAccess;
};

struct ProfilesNow {
  std::vector<ProfileFacts> listed;
  std::optional<ProfileFacts> internet;
};

ProfilesNow ConnectionProfilesNow(const NetworkState& net, const WinrtState& winrt,
                                  std::int64_t now_ms);
// The same, read from the machine; false when a state file cannot be read.
bool ReadConnectionProfiles(const Machine& m, ProfilesNow* out);

class ConnectionProfileObject final : public Object<ConnectionProfileObject, IConnectionProfile> {
 public:
  explicit ConnectionProfileObject(ProfileFacts facts)
      : Object("Windows.Networking.Connectivity.ConnectionProfile"), facts_(std::move(facts)) {}

  const ProfileFacts& facts() const { return facts_; }

  HRESULT get_ProfileName(HSTRING* value) override;
  HRESULT GetNetworkConnectivityLevel(NetworkConnectivityLevel* value) override;
  HRESULT GetNetworkNames(IInspectable**) override { return E_NOTIMPL; }
  HRESULT GetConnectionCost(IInspectable**) override { return E_NOTIMPL; }
  HRESULT GetDataPlanStatus(IInspectable**) override { return E_NOTIMPL; }
  HRESULT get_NetworkAdapter(INetworkAdapter** value) override;

 private:
  std::string FaultArgument() const;
  ProfileFacts facts_;
};

// The facts of a profile the machine handed out; null for anything else.
const ProfileFacts* FactsOf(IConnectionProfile* profile);

}  // namespace vx::win::sim
