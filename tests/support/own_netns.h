// Tests that need fixed loopback ports (the engine's 127.0.0.1:9091) run
// in a network namespace of their own, so that nothing else on the host
// holds or answers those ports.
#pragma once

namespace vx::testing {

// Call first in the test's body. Outside a namespace of its own, runs this
// test again in a child process inside a fresh network namespace (its
// loopback up), reports the child's failures as the test's own, and
// answers true: the caller returns. Inside that child it answers false and
// the body runs. Without root the test is skipped with the reason (and
// true is answered).
bool RerunInOwnNetworkNamespace();

}  // namespace vx::testing
