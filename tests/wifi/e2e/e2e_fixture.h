// The end-to-end test: a fresh PC (e2e_pc.h) and its world (e2e_world.h)
// per case, the controller's variables cleared, and the machine's digest
// taken before anything of the program ran, for the case to compare.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "controller_child.h"
#include "e2e_pc.h"
#include "e2e_world.h"
#include "engine/options.h"
#include "machine_digest.h"
#include "support/sim_machine.h"

namespace vx::wifi::e2e {

class E2eTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The digest now equals the one taken before the case ran.
  void ExpectMachineRestored(const std::string& when = "");
  // The headset's TCP exchange (one new connection at the outside echo)
  // and its UDP datagrams come back exactly.
  void ExpectHeadsetCarried(std::size_t tcp_bytes, int datagrams);
  // The disconnect of a hotspot connect the headset used: off, the hotspot
  // off, nothing carried any more; the child ends, the headset leaves and
  // the PC is as it was.
  void ExpectHotspotDisconnectRestores(ControllerChild& child);

  // The engine driver's options as the controller's child fills them.
  engine::Options EngineOptions() const;

  // How SetUp makes the PC; a case changes it before SetUp runs.
  PcOptions pc_options_;
  Pc pc_;
  World world_;
  std::string before_;
};

}  // namespace vx::wifi::e2e
