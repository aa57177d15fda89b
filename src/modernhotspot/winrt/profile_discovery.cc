/*
 * Finds the connection profile whose network adapter is the TUN adapter. FindExactProfile has
 * CollectProfileCandidates fill a set, first from the listed profiles and then from the Internet
 * connection profile, and looks the TUN's GUID up in it. COM references move along by ownership:
 * from Windows into the set, and for the match on into the result, while the rest are released
 * with the set. A failure while collecting leaves no partial set for the caller.
 */
#include "modernhotspot/winrt/profile_discovery.h"

#include "modernhotspot/winrt/abi_error.h"
#include "modernhotspot/winrt/guid_text.h"
#include "modernhotspot/winrt/hstring.h"
#include "modernhotspot/winrt/vector_view.h"

namespace vx::modernhotspot::winrt {

// Takes `profile` over in every case. If an id is listed and is also the Internet profile's, there
// is one candidate with both source bits, holding the Internet object; the size stays 1.
void ProfileCandidateSet::Add(const win::GUID& id, Ref<win::IConnectionProfile> profile,
                              ProfileSourceBits source) {
  std::string key = WindowsGUIDText(id);
  auto it = candidates_.find(key);
  if (it == candidates_.end()) {
    candidates_.emplace(key, ProfileCandidate{id, std::move(profile), source});
    return;
  }
  ProfileCandidate& kept = it->second;
  // The second test keeps the first Internet object if another one arrives for the same id.
  if (source == kSourceInternetConnectionProfile &&
      (kept.source & kSourceInternetConnectionProfile) == 0) {
    kept.ptr = std::move(profile);  // the kept one is released
  }
  // Otherwise `profile` is released as it goes out of scope.
  kept.source |= source;
}

// Uses the same text form as Add, so equal GUIDs meet at the same key. The pointer leads into the
// set and is void after Release.
ProfileCandidate* ProfileCandidateSet::Find(const win::GUID& id) {
  auto it = candidates_.find(WindowsGUIDText(id));
  return it == candidates_.end() ? nullptr : &it->second;
}

Error AddProfileCandidate(Ref<win::IConnectionProfile> profile, ProfileSourceBits source,
                          ProfileCandidateSet& set) {
  Ref<win::INetworkAdapter> adapter;
  if (Error err = ErrorForHR("ConnectionProfile.NetworkAdapter",
                             profile->get_NetworkAdapter(adapter.out()))) {
    return err;
  }
  // Success with a null adapter is a valid answer; the profile is dropped and the walk goes on.
  if (!adapter) return {};
  win::GUID id;
  win::HRESULT hr = adapter->get_NetworkAdapterId(&id);
  // The id is already copied and the result kept in `hr`, so the adapter can be let go before
  // either is used.
  adapter.reset();
  if (Error err = ErrorForHR("NetworkAdapter.NetworkAdapterId", hr)) return err;
  set.Add(id, std::move(profile), source);
  return {};
}

// Candidates added before a failure stay in `set`; the caller has to discard them.
Error CollectConnectionProfiles(win::INetworkInformationStatics* statics,
                                ProfileCandidateSet& set) {
  Ref<win::IVectorView<win::IConnectionProfile*>> profiles;
  if (Error err = ErrorForHR("NetworkInformation.GetConnectionProfiles",
                             statics->GetConnectionProfiles(profiles.out()))) {
    return err;
  }
  if (!profiles) return {};
  Result<std::uint32_t> size = VectorSize(profiles.get(), "ConnectionProfiles");
  if (!size.ok()) return size.error();
  for (std::uint32_t i = 0; i < *size; ++i) {
    Result<Ref<win::IConnectionProfile>> profile =
        VectorGetAt(profiles.get(), i, "ConnectionProfiles");
    if (!profile.ok()) return profile.error();
    if (Error err = AddProfileCandidate(std::move(*profile), kSourceConnectionProfiles, set)) {
      return err;
    }
  }
  return {};
}

Error ProfileDiscoveryError(const Error& profiles_err, const Error& internet_err) {
  if (profiles_err) return Wrap(profiles_err, "NetworkInformation.GetConnectionProfiles");
  if (internet_err) return Wrap(internet_err, "NetworkInformation.GetInternetConnectionProfile");
  return {};
}

Result<ProfileCandidateSet> CollectProfileCandidates(const Context& ctx,
                                                     ActivationRetryStats* stats) {
  ProfileCandidateSet set;
  auto statics = ActivationFactory<win::INetworkInformationStatics>(
      ctx, win::RuntimeClass_Windows_Networking_Connectivity_NetworkInformation,
      win::IID_INetworkInformationStatics, stats);
  if (!statics.ok()) return statics.error();
  // Not returned at once: the Internet profile is still asked for, and ProfileDiscoveryError
  // weighs the two results afterwards.
  Error profiles_err = CollectConnectionProfiles(statics->get(), set);
  Ref<win::IConnectionProfile> internet;
  Error internet_err = ErrorForHR("NetworkInformation.GetInternetConnectionProfile",
                                  (*statics)->GetInternetConnectionProfile(internet.out()));
  // A null profile without an error means that there is no Internet connection, which is no
  // failure.
  if (!internet_err && internet) {
    if (Error err =
            AddProfileCandidate(std::move(internet), kSourceInternetConnectionProfile, set)) {
      set.Release();
      return err;
    }
  }
  if (Error err = ProfileDiscoveryError(profiles_err, internet_err)) {
    set.Release();
    return err;
  }
  return set;
}

Result<std::string> ProfileName(win::IConnectionProfile* profile) {
  win::HSTRING name = nullptr;
  win::HRESULT hr = profile->get_ProfileName(&name);
  // Done before `hr` is looked at, so the string is handed over on the failure path as well.
  // `name` starts as null in case the call sets nothing.
  std::string text = ConsumeHString(name);
  if (Error err = ErrorForHR("ConnectionProfile.ProfileName", hr)) return err;
  return text;
}

Result<std::int32_t> ProfileConnectivity(win::IConnectionProfile* profile) {
  win::NetworkConnectivityLevel level = win::NetworkConnectivityLevel_None;
  if (Error err = ErrorForHR("ConnectionProfile.GetNetworkConnectivityLevel",
                             profile->GetNetworkConnectivityLevel(&level))) {
    return err;
  }
  return static_cast<std::int32_t>(level);
}

// Failures come back in `err`, not as a Result, next to whatever was already counted. No match is
// not an error: `match_count` is 0 and `profile` stays at its defaults.
ExactProfile FindExactProfile(const Context& ctx, const win::GUID& tun_guid,
                              ActivationRetryStats* stats) {
  ExactProfile out;
  Result<ProfileCandidateSet> set = CollectProfileCandidates(ctx, stats);
  if (!set.ok()) {
    out.err = set.error();
    return out;
  }
  // Keyed by id: at most one candidate matches.
  ProfileCandidate* match = set->Find(tun_guid);
  // Set before the name and connectivity are read, so a failure there returns a count of 1
  // together with an error and an empty profile.
  out.match_count = match != nullptr ? 1 : 0;
  out.source = match != nullptr ? match->source : 0;
  out.candidate_count = static_cast<int>(set->size());
  if (match != nullptr) {
    Result<std::string> name = ProfileName(match->ptr.get());
    // Connectivity is not asked for once the name has failed. The 0 is only a filler, as the test
    // below returns before it could be used.
    Result<std::int32_t> connectivity =
        name.ok() ? ProfileConnectivity(match->ptr.get()) : Result<std::int32_t>(0);
    if (!name.ok() || !connectivity.ok()) {
      set->Release();
      out.err = name.ok() ? connectivity.error() : name.error();
      return out;
    }
    // The reference is moved out before the set is released; the other way round, `match` would
    // point to a destroyed candidate.
    out.profile = {.guid = match->id,
                   .name = std::move(*name),
                   .connectivity = *connectivity,
                   .source = match->source,
                   .ptr = std::move(match->ptr)};
  }
  set->Release();
  return out;
}

}  // namespace vx::modernhotspot::winrt
