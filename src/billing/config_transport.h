// How a configuration request that brought no (whole) answer fails, tested
// in this order (the phase is always "invoke"):
//
// clang-format off
//  the caller's context ended by its deadline  timeout  timed out        request_deadline_exceeded
//  the caller's context was cancelled          internal                  request_canceled
//  the certificate did not verify              network                   tls_certificate_invalid
//  the client's own time limit                 timeout  timed out, temp. transport_timeout
//  a temporary transport failure               network  temporary        transport_temporary
//  anything else                               network                   transport_failure
// clang-format on
//
// Only the temporary ones are retried.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "billing/config_error.h"

namespace vx::billing {

// Any failed verification of the peer's certificate: unknown authority,
// host name mismatch, an invalid certificate, no trust store.
bool IsCertificateError(const Error& err);

// The peer closed the connection before the answer was whole: no answer
// at all, or a body cut short (a dropped keep-alive connection, a
// restarting service). A reset is not among them.
bool IsTemporaryTransportError(const Error& err);

// The fetch's error for `err` at attempt `attempt`; `status` is the
// answer's when its status line had arrived. The caller fills in the
// request's identifier and role.
ConfigError ClassifyConfigTransportError(const Context& ctx, const Error& err, int status,
                                         int attempt);

}  // namespace vx::billing
