// NetworkStatusChanged of NetworkInformation: each registration holds a
// reference to its delegate and has a thread of the machine's own that
// calls the delegate's Invoke whenever the machine's network status moves:
// the network model changes, a connection profile appears or goes (also
// one that appears only its delay after its adapter came up), or the
// hotspot changes state, whichever process made the change.
#pragma once

#include "win/winrt.h"

namespace vx::win::sim {

// Registration asks the delegate for the handler interface and for
// IAgileObject, as Windows does, and keeps the handler's reference.
HRESULT AddNetworkStatusChanged(INetworkStatusChangedEventHandler* handler,
                                EventRegistrationToken* token);
// Waits for an Invoke under way, unless called from it; then releases the
// reference. E_INVALIDARG for a token that names no registration.
HRESULT RemoveNetworkStatusChanged(EventRegistrationToken token);

// This process's registrations: counted for tests, and all ended when a
// test machine goes (the caller must not hold the process mutex).
int LiveNetworkStatusRegistrations();
void ForgetNetworkStatusRegistrations();

}  // namespace vx::win::sim
