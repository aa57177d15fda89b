// This process's change notification registrations, as the machine's
// process-wide bookkeeping sees them (LiveChangeNotifications, for tests,
// is in network_testing.h).
#pragma once

namespace vx::win::sim {

// Cancels every registration, waiting for callbacks under way; the caller
// must not hold the process mutex, which such a callback may be waiting for.
void ForgetChangeNotifications();

}  // namespace vx::win::sim
