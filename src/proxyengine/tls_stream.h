// TLS over an engine stream (OpenSSL), verifying the server against the
// host's default roots and the machine's ROOT store, and its name.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "proxyengine/stream.h"

namespace vx::proxyengine {

// The handshake's failure reads "tls handshake: <cause>".
Result<std::unique_ptr<Stream>> StartTls(std::unique_ptr<Stream> inner, const std::string& host);

}  // namespace vx::proxyengine
