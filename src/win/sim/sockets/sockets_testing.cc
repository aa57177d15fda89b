/*
 * Records in the machine's outside state which public addresses and names a test wants to exist,
 * and reads back what was asked for in vain. Each declaration checks its arguments before a
 * session is opened, then goes through one load, change and store inside that session, so a
 * rejected declaration leaves the stored state as it was.
 */
#include "win/sim/sockets/sockets_testing.h"

#include <algorithm>
#include <cstdio>

#include "win/errors.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/network/ip_address.h"
#include "win/sim/sockets/outside_state.h"
#include "win/sim/sockets/socket_object.h"

namespace vx::win::sim {
namespace {

void Complain(const std::string& what) { std::fprintf(stderr, "vx sim: %s\n", what.c_str()); }

std::optional<SOCKADDR_INET> Ipv4(const std::string& text) {
  auto a = ParseIp(text);
  if (!a || a->si_family != AF_INET) {
    Complain("not an IPv4 address: " + text);
    return std::nullopt;
  }
  return a;
}

// An error from the load or from `change` itself returns before the store, so the file keeps what
// it held.
template <class F>
DWORD ChangeOutside(F change) {
  Session s = OpenSession();
  if (s.error()) return s.error();
  OutsideState state;
  if (DWORD err = StateFileStatus(LoadOutside(s.machine(), &state))) return err;
  if (DWORD err = change(state)) return err;
  return StateFileStatus(StoreOutside(s.machine(), state));
}

void AddName(OutsideState& state, const std::string& name, const SOCKADDR_INET& address) {
  // Names are stored and compared by this key, so spellings that give the same key share one
  // entry.
  std::string key = OutsideNameKey(name);
  auto it = std::find_if(state.names.begin(), state.names.end(),
                         [&](const OutsideName& n) { return n.name == key; });
  if (it == state.names.end()) {
    state.names.push_back({.name = key});
    // push_back may move the elements and leave `it` dangling, so it is fetched anew.
    it = std::prev(state.names.end());
  }
  for (const SOCKADDR_INET& a : it->addresses) {
    if (SameAddress(a, address)) return;
  }
  it->addresses.push_back(address);
}

}  // namespace

DWORD DeclareOutsideService(const OutsideServiceSpec& spec) {
  auto address = Ipv4(spec.address);
  auto answered_by = Ipv4(spec.answered_by);
  if (!address || !answered_by) return ERROR_INVALID_PARAMETER;
  if (answered_by->sin_addr[0] != 127) {
    Complain("an outside service is answered on loopback, not " + spec.answered_by);
    return ERROR_INVALID_PARAMETER;
  }
  if (spec.protocol != 6 && spec.protocol != 17) {
    Complain("not TCP or UDP: " + std::to_string(spec.protocol));
    return ERROR_INVALID_PARAMETER;
  }
  return ChangeOutside([&](OutsideState& state) {
    // Removing the match first keeps one service per address, port and protocol. TCP 53 and UDP 53
    // on one address stay side by side.
    std::erase_if(state.services, [&](const OutsideService& s) {
      return SameAddress(s.address, *address) && s.port == spec.port && s.protocol == spec.protocol;
    });
    state.services.push_back({.address = *address,
                              .port = spec.port,
                              .protocol = spec.protocol,
                              .answered_by = *answered_by,
                              .answered_by_port = spec.answered_by_port});
    // Names are only added here: declaring the service again under another name leaves the earlier
    // name in place.
    if (!spec.name.empty()) AddName(state, spec.name, *address);
    return DWORD{0};
  });
}

DWORD DeclareOutsideName(const std::string& name, const std::string& address) {
  auto a = Ipv4(address);
  if (!a) return ERROR_INVALID_PARAMETER;
  return ChangeOutside([&](OutsideState& state) {
    AddName(state, name, *a);
    return DWORD{0};
  });
}

// Reading takes nothing off the list, so a second call returns the earlier entries again.
std::vector<std::string> UnansweredOutside() {
  Session s = OpenSession();
  if (s.error()) return {};
  OutsideState state;
  if (std::string err = LoadOutside(s.machine(), &state); !err.empty()) Complain(err);
  return state.unanswered;
}

int OpenSockets() { return OpenSocketCount(); }

}  // namespace vx::win::sim
