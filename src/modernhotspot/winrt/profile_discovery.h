// Which Windows connection profile belongs to the TUN adapter: every
// listed profile and the Internet connection profile, one candidate per
// network adapter id, then the candidates whose id is the TUN's GUID. Runs
// on an apartment thread; the references found belong to their holder.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "modernhotspot/winrt/activation.h"
#include "modernhotspot/winrt/com_ref.h"
#include "modernhotspot/winrt/name_tables.h"
#include "win/winrt.h"

namespace vx::modernhotspot::winrt {

struct ProfileCandidate {
  win::GUID id;
  Ref<win::IConnectionProfile> ptr;
  ProfileSourceBits source = 0;
};

// At most one candidate per network adapter id. The first listed profile
// of an id is kept, except that the Internet connection profile's object
// takes the place of a listed one; the source is the union of both.
class ProfileCandidateSet {
 public:
  void Add(const win::GUID& id, Ref<win::IConnectionProfile> profile, ProfileSourceBits source);
  // Releases every candidate's reference and forgets them.
  void Release() { candidates_.clear(); }

  std::size_t size() const { return candidates_.size(); }
  ProfileCandidate* Find(const win::GUID& id);
  template <class F>
  void ForEach(F f) {
    for (auto& [key, candidate] : candidates_) f(candidate);
  }

 private:
  std::map<std::string, ProfileCandidate> candidates_;
};

struct NativeProfile {
  win::GUID guid;
  std::string name;
  std::int32_t connectivity = 0;
  ProfileSourceBits source = 0;
  Ref<win::IConnectionProfile> ptr;
};

// Takes the profile over. Its network adapter's id names the candidate; a
// profile without a network adapter adds nothing.
Error AddProfileCandidate(Ref<win::IConnectionProfile> profile, ProfileSourceBits source,
                          ProfileCandidateSet& set);
// The listed profiles into `set`; the first failure ends the walk.
Error CollectConnectionProfiles(win::INetworkInformationStatics* statics, ProfileCandidateSet& set);
// The profiles error wins over the Internet one.
Error ProfileDiscoveryError(const Error& profiles_err, const Error& internet_err);
// Every candidate, or an empty set and the error. `stats` may be null.
Result<ProfileCandidateSet> CollectProfileCandidates(const Context& ctx,
                                                     ActivationRetryStats* stats);

Result<std::string> ProfileName(win::IConnectionProfile* profile);
Result<std::int32_t> ProfileConnectivity(win::IConnectionProfile* profile);

struct ExactProfile {
  // Filled only when exactly one candidate matched.
  NativeProfile profile;
  int match_count = 0;
  int candidate_count = 0;
  ProfileSourceBits source = 0;
  Error err;
};
ExactProfile FindExactProfile(const Context& ctx, const win::GUID& tun_guid,
                              ActivationRetryStats* stats);

}  // namespace vx::modernhotspot::winrt
