// The digest an end-to-end run compares before and after: the machine's
// (win/sim/machine_digest_testing.h, the WLAN service left out, as a
// preflight may start it and a stop leaves it) and the journals in the
// data folder, each by name with its bytes. Spools, the client log, the
// device salt, the pending usage and the control token are no journals.
#pragma once

#include <string>

namespace vx::wifi::e2e {

std::string MachineDigest();
// Its journal part alone.
std::string JournalDigest();

// The lines where two digests differ, for a failing test's message.
std::string DigestDifference(const std::string& before, const std::string& after);

}  // namespace vx::wifi::e2e
