// What HttpClient::Do reports when no answer came back. When the caller's
// context ended, the error is that context's own (Is(err, ContextCanceled())
// or Is(err, DeadlineExceeded()) holds); every other failure carries one of
// the codes below and a TransferFailure record, with libcurl's message as
// the cause's text.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vx::net {

// The client's own whole-request limit passed while the caller's context
// was still running. Not a context error: IsContextError() is false.
inline constexpr std::string_view kHttpTimeout = "timeout";
// The peer's certificate did not verify: unknown authority, host name
// mismatch, expired or otherwise invalid, pinned key mismatch, or no
// usable trust store.
inline constexpr std::string_view kHttpTlsCertificate = "tls_certificate";
// Any other TLS failure (handshake, protocol, cipher, client certificate).
inline constexpr std::string_view kHttpTls = "tls";
// Connection refused or reset, name resolution, the peer closing early,
// and everything else that kept an answer from arriving whole.
inline constexpr std::string_view kHttpTransport = "transport";
// The request itself was refused before anything was sent: a URL that is
// not http(s), a malformed URL, or a method or header that would break the
// request line.
inline constexpr std::string_view kHttpInvalidRequest = "invalid_request";

// Found with As<TransferFailure>(err) on every failure coded above except
// kHttpInvalidRequest.
struct TransferFailure final : ErrorDetail {
  // The answer's status when its status line had arrived before the
  // failure (a body cut short, a time-out while reading it); 0 otherwise.
  int status = 0;
  // The peer closed the connection before the answer was complete: no
  // answer at all, or a body shorter than announced. Callers that retry
  // on a dropped keep-alive connection look at this.
  bool end_of_stream = false;
};

}  // namespace vx::net
