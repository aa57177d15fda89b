/*
 * Hands the tests a laptop machine by calling the simulator's own setup.
 */
#include "proxyengine/engine_machine.h"

#include "win/sim/network/network_testing.h"

namespace vx::proxyengine::testing {

void MakeLaptopMachine() { win::sim::MakeLaptop(); }

}  // namespace vx::proxyengine::testing
