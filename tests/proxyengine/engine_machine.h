// The machine the engine tests run on, declared in a file of its own so
// that tests which also include the host's socket headers (the HTTP
// client) can use it: a laptop whose default route leaves through Wi-Fi,
// and outside services answered on loopback.
#pragma once

#include "support/outside_table.h"

namespace vx::proxyengine::testing {

void MakeLaptopMachine();
using vx::testing::DeclareOutsideTcp;
using vx::testing::DeclareOutsideUdp;

}  // namespace vx::proxyengine::testing
