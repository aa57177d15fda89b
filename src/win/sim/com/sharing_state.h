// Internet Connection Sharing on the simulated machine, kept in
// <machine>/sharing.json (absent: sharing installed, nothing shared). The
// connections are the machine's adapters (network.json); this file keeps
// only which of them share, and how.
#pragma once

#include <string>
#include <vector>

#include "win/hnetcfg.h"
#include "win/sim/core/machine.h"

namespace vx::win::sim {

struct SharedConnectionState {
  std::string guid;  // lower case, no braces
  int type = ICSSHARINGTYPE_PUBLIC;
};

struct SharingState {
  bool installed = true;
  // Whether connection elements also answer INetConnectionProps (Windows'
  // answer only INetConnection).
  bool elements_answer_props = false;
  std::vector<SharedConnectionState> shared;

  SharedConnectionState* Find(std::string_view guid);
};

inline constexpr std::string_view kSharingFile = "sharing.json";
// "" or what went wrong.
std::string LoadSharing(const Machine& m, SharingState* state);
std::string StoreSharing(const Machine& m, const SharingState& state);

// The address Windows gives the private side of a sharing.
inline constexpr const char* kSharingPrivateAddress = "192.168.137.1";

}  // namespace vx::win::sim
