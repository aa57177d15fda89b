// What the foreign-TUN inspection reads and what it concludes: the
// vocabularies (each a type of its own, spoken as its text), the
// observation the classifier decides on and the report it gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_address.h"

namespace vx::winnet {

enum class ForeignTunLevel {
  kInactive,
  kPresentNonInterfering,
  kConfirmedInterfering,
  kUnknown,
};

enum class ForeignTunDestinationKind {
  kDns,
  kNtp,
  kEndpoint,
  kControlPlane,
};

enum class ForeignTunTakeoverKind {
  kDefaultIpv4,
  kDefaultIpv6,
  kHalfDefaultIpv4Low,
  kHalfDefaultIpv4High,
  kHalfDefaultIpv6Low,
  kHalfDefaultIpv6High,
  kSubnetOverlap,
  kDns,
  kNtp,
  kEndpoint,
  kControlPlane,
  kWfpFilter,
  kNrptPolicy,
};

enum class ForeignTunCode {
  kInactive,
  kPresent,
  kRouteTakeover,
  kSubnetOverlap,
  kWfpPolicy,
  kOwnerUnknown,
  // Set only by the stale-TUN cleanup.
  kStopDenied,
  kPostcheckFailed,
};

// Their texts: "inactive", "dns", "subnet_overlap", "foreign_tun_present",
// ... A value outside its enumeration reads as "".
std::string_view ForeignTunLevelName(ForeignTunLevel level);
std::string_view ForeignTunDestinationKindName(ForeignTunDestinationKind kind);
std::string_view ForeignTunTakeoverKindName(ForeignTunTakeoverKind kind);
std::string_view ForeignTunCodeName(ForeignTunCode code);

// One of the four kinds (a value cast from elsewhere may be none).
bool ValidForeignTunDestinationKind(ForeignTunDestinationKind kind);

// What must not be captured: the caller's list.
struct ForeignTunDestination {
  IpAddress address;
  ForeignTunDestinationKind kind = ForeignTunDestinationKind::kEndpoint;
  friend bool operator==(const ForeignTunDestination&, const ForeignTunDestination&) = default;
};

struct ForeignTunInterface {
  std::uint32_t if_index = 0;
  std::string guid;  // as Windows reports it
  bool up = false;
  bool known_owner = false;    // the adapter's owner is recognised
  bool product_owned = false;  // this system's own TUN adapter
  bool vpn = false;
  bool is_virtual = false;
};

struct ForeignTunRoute {
  std::uint32_t if_index = 0;
  IpPrefix destination;  // may be invalid
};

// The path of one destination.
struct ForeignTunRouteProof {
  ForeignTunDestinationKind kind = ForeignTunDestinationKind::kEndpoint;
  std::uint32_t if_index = 0;  // 0: no interface was found
  bool ipv6 = false;
  bool complete = false;  // the path was established
};

// The classifier's input. Its zero value stands for an observation that
// failed.
struct ForeignTunObservation {
  std::vector<ForeignTunInterface> interfaces;
  std::vector<ForeignTunRoute> routes;
  std::vector<ForeignTunRouteProof> proofs;
  int wfp_provider_count = 0;
  int wfp_filter_count = 0;
  bool wfp_blocking = false;
  bool wfp_uncertain = false;
  int nrpt_rule_count = 0;
  bool nrpt_catch_all = false;
  bool wfp_inspected = false;
  bool nrpt_inspected = false;
  bool collected = false;
  int dns_count = 0;
};

struct ForeignTunReport {
  ForeignTunLevel level = ForeignTunLevel::kInactive;
  ForeignTunCode code = ForeignTunCode::kInactive;
  int interface_count = 0;
  int up_count = 0;
  int down_count = 0;
  int route_count = 0;
  int destination_count = 0;
  int proved_count = 0;
  int dns_count = 0;
  bool owner_unknown = false;
  std::vector<ForeignTunTakeoverKind> takeovers;  // ascending by text
  std::vector<std::string> guid_hashes;           // ascending, at most 16
  int wfp_provider_count = 0;
  int wfp_filter_count = 0;
  int nrpt_rule_count = 0;

  // The controller refuses to start on "confirmed_interfering" and
  // "unknown".
  bool BlocksStartup() const {
    return level == ForeignTunLevel::kConfirmedInterfering || level == ForeignTunLevel::kUnknown;
  }
  friend bool operator==(const ForeignTunReport&, const ForeignTunReport&) = default;
};

}  // namespace vx::winnet
