/*
 * Lets tests declare UDP listeners and table growth, and read how often the table was asked for.
 * Changes load, edit and store the state within one session, and the next table call picks them up
 * from the file.
 */
#include "win/sim/sockets/udp_owners_testing.h"

#include <cstdio>
#include <vector>

#include "win/sim/core/session.h"
#include "win/sim/network/host_inet.h"
#include "win/sim/sockets/udp_owners_state.h"

namespace vx::win::sim {
namespace {

template <class Change>
bool Update(Change change) {
  Session s = OpenSession();
  if (s.error()) return false;
  UdpOwnersState state;
  std::string err = LoadUdpOwners(s.machine(), &state);
  // A failed load skips the store too, so an unreadable file is not overwritten with an empty
  // state.
  if (err.empty()) {
    change(state);
    err = StoreUdpOwners(s.machine(), state);
  }
  if (!err.empty()) std::fprintf(stderr, "vx sim: udp owners: %s\n", err.c_str());
  return err.empty();
}

}  // namespace

bool AddUdpListener(const std::string& address, std::uint16_t port, DWORD pid) {
  auto parsed = HostParseIpv4(address);
  if (!parsed) {
    std::fprintf(stderr, "vx sim: bad UDP listener address %s\n", address.c_str());
    return false;
  }
  return Update([&](UdpOwnersState& state) {
    state.declared.push_back({.address = *parsed, .port = port, .pid = pid});
  });
}

bool RemoveUdpListeners(std::uint16_t port, DWORD pid) {
  return Update([&](UdpOwnersState& state) {
    // The address is not compared, so listeners of `pid` on several addresses go together. Rows of
    // services and bound sockets stay.
    std::erase_if(state.declared,
                  [&](const UdpOwnerRow& r) { return r.port == port && r.pid == pid; });
  });
}

bool SetUdpTableGrowth(int calls, int rows) {
  return Update([&](UdpOwnersState& state) {
    // Replaces the earlier setting but leaves grown_rows alone, so rows already added remain even
    // after a call with 0 and 0.
    state.growth_calls = calls;
    state.growth_rows = rows;
  });
}

int UdpTableCalls() {
  Session s = OpenSession();
  if (s.error()) return 0;
  UdpOwnersState state;
  if (!LoadUdpOwners(s.machine(), &state).empty()) return 0;
  return state.table_calls;
}

}  // namespace vx::win::sim
