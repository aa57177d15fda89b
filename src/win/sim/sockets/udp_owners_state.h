// The machine's UDP listeners beyond those of its services, kept in
// <machine>/udp_owners.json (absent: none): the bound sockets of every
// process of the machine, rows a test declared, and how the owner table is
// declared to grow between calls.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "win/sim/core/machine.h"
#include "win/types.h"

namespace vx::win::sim {

struct UdpOwnerRow {
  std::array<std::uint8_t, 4> address{};
  std::uint16_t port = 0;
  DWORD pid = 0;
};

// A bound socket: its row lasts until the socket closes or its process is
// gone (a process of that id with another start time is another process).
struct SocketRow {
  UdpOwnerRow row;
  std::uint64_t process_start = 0;
  std::uint64_t socket = 0;  // its serial in the process
  bool exclusive = false;
};

struct UdpOwnersState {
  std::vector<SocketRow> sockets;
  std::vector<UdpOwnerRow> declared;
  // Each of the next `growth_calls` owner-table calls (-1: every call)
  // first adds `growth_rows` rows of a process that comes and goes.
  int growth_calls = 0;
  int growth_rows = 0;
  int grown_rows = 0;   // rows the growth has added so far
  int table_calls = 0;  // GetExtendedUdpTable calls answered
};

inline constexpr std::string_view kUdpOwnersFile = "udp_owners.json";
// "" or what went wrong. Rows of sockets whose process is gone are left out.
std::string LoadUdpOwners(const Machine& m, UdpOwnersState* state);
std::string StoreUdpOwners(const Machine& m, const UdpOwnersState& state);

}  // namespace vx::win::sim
