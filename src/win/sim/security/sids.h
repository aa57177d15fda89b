// The SIDs the simulated machine knows by name, and its one local account.
#pragma once

namespace vx::win::sim {

inline constexpr const char* kSidEveryone = "S-1-1-0";
inline constexpr const char* kSidLocal = "S-1-2-0";
inline constexpr const char* kSidCreatorOwner = "S-1-3-0";
inline constexpr const char* kSidCreatorGroup = "S-1-3-1";
inline constexpr const char* kSidOwnerRights = "S-1-3-4";
inline constexpr const char* kSidInteractive = "S-1-5-4";
inline constexpr const char* kSidAuthenticatedUsers = "S-1-5-11";
inline constexpr const char* kSidLocalSystem = "S-1-5-18";
inline constexpr const char* kSidAdministrators = "S-1-5-32-544";
inline constexpr const char* kSidUsers = "S-1-5-32-545";
inline constexpr const char* kSidTrustedInstaller =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The interactive user "vx" of the machine's own account domain, and that
// domain's "None" group, every local account's primary group.
inline constexpr const char* kSidUser = "S-1-5-21-1004336348-1177238915-682003330-1001";
inline constexpr const char* kSidUserPrimaryGroup = "S-1-5-21-1004336348-1177238915-682003330-513";
inline constexpr const char* kUserName = "vx";

}  // namespace vx::win::sim
