/*
 * Each function fills in one service record, which only for TCP can carry a name, and hands it to
 * the simulation, failing the running test on any result but 0.
 */
#include "support/outside_table.h"

#include <gtest/gtest.h>

#include "win/sim/sockets/sockets_testing.h"
#include "win/winsock.h"

namespace vx::testing {

void DeclareOutsideTcp(const std::string& address, std::uint16_t port, std::uint16_t loopback_port,
                       const std::string& name) {
  // A failed ASSERT_EQ returns from this helper only: the calling test runs on unless it checks
  // HasFatalFailure() itself.
  ASSERT_EQ(win::sim::DeclareOutsideService({.address = address,
                                             .port = port,
                                             .protocol = win::IPPROTO_TCP,
                                             .answered_by_port = loopback_port,
                                             .name = name}),
            0u);
}

void DeclareOutsideUdp(const std::string& address, std::uint16_t port,
                       std::uint16_t loopback_port) {
  ASSERT_EQ(win::sim::DeclareOutsideService({.address = address,
                                             .port = port,
                                             .protocol = win::IPPROTO_UDP,
                                             .answered_by_port = loopback_port}),
            0u);
}

}  // namespace vx::testing
