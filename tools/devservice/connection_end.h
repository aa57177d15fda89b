// Ending an accepted connection from inside its request handler, without
// an answer. httplib gives a handler no hold on its connection: the socket
// is found by its two ports.
#pragma once

namespace vx::devservice {

// Closing leaves the client reading end of stream; resetting makes it
// read a connection reset (the socket is dropped with a zero linger, and
// the descriptor httplib still holds is pointed at an unconnected socket,
// so httplib's own close later hits nothing of the client's).
void EndConnection(int local_port, int remote_port, bool reset);

}  // namespace vx::devservice
