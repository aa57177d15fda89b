// The UDP owner table for tests, on the machine VX_SIM_MACHINE names:
// listeners of other processes, and a table that grows between calls.
// Services hold their own ports (services_testing.h). Faults (testing.h)
// match GetExtendedUdpTable by no argument.
#pragma once

#include <cstdint>
#include <string>

#include "win/types.h"

namespace vx::win::sim {

// A listener on `address` ("0.0.0.0", "10.0.0.5") and `port`, owned by
// process `pid`, until the machine goes. False (with the reason on
// standard error) when the machine could not take it.
bool AddUdpListener(const std::string& address, std::uint16_t port, DWORD pid);

// Removes the listeners of `pid` on `port`, as their sockets closing would.
bool RemoveUdpListeners(std::uint16_t port, DWORD pid);

// Each of the next `calls` owner-table calls (-1: every call) finds
// `rows` more listeners than the one before, so a size asked for is too
// small by the time the table is fetched.
bool SetUdpTableGrowth(int calls, int rows);

// How many owner-table calls the machine has answered.
int UdpTableCalls();

}  // namespace vx::win::sim
