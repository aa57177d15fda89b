// The records a Mobile Hotspot attempt passes between the backend, its
// platform and the hotspot controller. Plain values: a copy copies its
// lists. Interface, adapter and profile identities are GUID texts.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/ip_address.h"
#include "modernhotspot/diagnostic.h"
#include "modernhotspot/enums.h"
#include "modernhotspot/operation_trace.h"

namespace vx::modernhotspot {

// One proxy endpoint and the physical path to it, from the controller's
// underlay probe.
struct PhysicalRoute {
  // Must be a literal address; absent (invalid) only in an all-empty route.
  IpAddress endpoint;
  std::string interface_guid;
  uint64_t interface_luid = 0;
  uint32_t interface_index = 0;
  // Next hop; unspecified (0.0.0.0 or ::) means on-link.
  IpAddress gateway;
};

struct PrepareRequest {
  std::vector<PhysicalRoute> routes;
};

// One host route (/32 or /128) pinned to an endpoint through a physical
// interface: what the platform creates and removes and the journal keeps.
// Two pins are the same pin when their pin keys are equal.
struct RoutePin {
  // Endpoint text, unmapped; IPv6 canonical, zone kept.
  std::string ip;
  // canonicalIdentity form after normalisation.
  std::string interface_guid;
  uint64_t interface_luid = 0;
  // Never 0 in a valid pin.
  uint32_t interface_index = 0;
  // Next-hop text, unmapped, of the family of `ip`.
  std::string gateway;

  friend bool operator==(const RoutePin&, const RoutePin&) = default;
};

// "ip", "interface_guid" (left out when empty), "interface_luid" (left out
// when 0), "interface_index", "gateway".
nlohmann::ordered_json ToJson(const RoutePin& pin);

// The argument of StartWithTUN.
struct StartRequest {
  // The hotspot shares exactly the connection profile of this identity.
  std::string tun_adapter_guid;
  uint64_t tun_interface_luid = 0;
  uint32_t tun_interface_index = 0;
  // Empty lets the platform choose the single matching adapter.
  std::string wifi_adapter_guid;
  // 1 to 32 bytes.
  std::string ssid;
  // 8 to 63 bytes.
  std::string passphrase;
};

// The argument of every platform operation. It lives in memory only: it
// has no text form, and nothing made from it (an error, a trace, a
// diagnostic) carries the passphrase.
struct Request {
  // Non-zero in every request the backend builds.
  uint64_t generation = 0;
  // 32 hexadecimal digits.
  std::string attempt_id;
  std::string tun_adapter_guid;
  uint64_t tun_interface_luid = 0;
  uint32_t tun_interface_index = 0;
  // The profile the hotspot shares, resolved by the profile wait; the
  // platform refuses one that differs from the TUN adapter's.
  std::string public_profile_guid;
  // As requested, then as resolved by the profile wait.
  std::string wifi_adapter_guid;
  std::string ssid;
  std::string passphrase;
  std::vector<RoutePin> pins;
};

// The pins the platform holds after PreparePins.
struct PrepareResult {
  std::vector<RoutePin> applied_pins;
};

// The pins the platform removed.
struct ReleaseResult {
  std::vector<RoutePin> removed_pins;
};

// The tethering state read for the TUN profile and the Wi-Fi adapter.
struct Snapshot {
  OperationalState operational_state;
  // The configured network name, read back.
  std::string ssid;
  // Empty when not exactly one.
  std::string public_profile_guid;
  // Empty when not exactly one.
  std::string wifi_adapter_guid;
  int64_t client_count = 0;
  RadioState radio_state;
  int64_t wifi_match_count = 0;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// What a start did: the state read afterwards, the operation's status, its
// whole trace, the system's additional error message and the pins in force.
struct StartResult {
  Snapshot snapshot;
  OperationStatus operation_status;
  WinRTOperationTrace operation;
  std::string message;
  std::vector<RoutePin> applied_pins;
};

struct StopResult {
  Snapshot snapshot;
  OperationStatus operation_status;
  std::string message;
};

// One device on the hotspot; the platform fills the MAC only.
struct Client {
  std::string mac;
  std::vector<std::string> host_names;

  friend bool operator==(const Client&, const Client&) = default;
};

// The readiness of the TUN interface, from the platform's readiness probe.
struct TUNReadiness {
  // The probe ran (whether or not it found the adapter).
  bool probed = false;
  bool guid_matched = false;
  bool luid_matched = false;
  bool if_index_matched = false;
  TUNOperStatus oper_status;
  TUNMediaState media_state;
  TUNCompartmentState compartment;
  int64_t unicast_address_count = 0;
  int64_t target_route_count = 0;
  bool metric_known = false;
  uint32_t interface_metric = 0;

  // Nothing probed blocks nothing; a probed interface is ready only when
  // it matched and is up, connected, in the default compartment, with an
  // address, a route and a known metric. Texts compare exactly.
  bool Ready() const;

  friend bool operator==(const TUNReadiness&, const TUNReadiness&) = default;
};

struct Identity {
  // The process runs with a package identity.
  bool packaged = false;
  std::string package_full_name;
};

struct Profile {
  std::string guid;
  std::string name;
  // "none", "local", "constrained_internet", "internet" or "unknown_<n>".
  std::string connectivity;
};

struct WiFiAdapter {
  std::string guid;
};

// The result of Inspect.
struct Inspection {
  Identity identity;
  // Filled only when profile_match_count is 1.
  Profile profile;
  ProfileSource profile_source;
  int64_t profile_candidate_count = 0;
  // Filled only when wifi_match_count is 1.
  WiFiAdapter wifi_adapter;
  // Profiles whose identity equals the TUN adapter's GUID.
  int64_t profile_match_count = 0;
  int64_t wifi_match_count = 0;
  Capability capability;
  // Zero unless the platform offers the readiness probe.
  TUNReadiness tun_readiness;
  std::vector<Diagnostic> diagnostics;
};

}  // namespace vx::modernhotspot
