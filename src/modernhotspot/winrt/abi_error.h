// The error of one failed Windows Runtime or COM call: the call's label,
// its HRESULT, a coarse kind, and for activation the attempts made and the
// time they took. It rides on a vx::Error (code "abi_error", the HRESULT
// kept for FindHresult) whose text is Text().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "win/types.h"

namespace vx::modernhotspot::winrt {

class ABIError final : public ErrorDetail {
 public:
  std::string op;
  win::HRESULT hresult = 0;
  std::string kind;
  int attempts = 0;
  std::int64_t duration_ms = 0;

  // "winrt <op>: <kind> (HRESULT=0x<8 hex>)", and with attempts
  // "... (HRESULT=0x<8 hex> attempts=<n> duration_ms=<ms>)".
  std::string Text() const;
  // The HRESULT as an unsigned 32-bit value.
  std::int64_t TelemetryNativeCode() const;
};

// The kind the HRESULT falls in.
std::string_view KindForHR(win::HRESULT hr);

// No error for hr >= 0 (S_FALSE is success); otherwise an ABIError of
// `op` with no attempts.
Error ErrorForHR(std::string_view op, win::HRESULT hr);
// The same, for an activation that made `attempts` attempts in
// `duration_ms`.
Error ActivationErrorForHR(std::string_view op, win::HRESULT hr, int attempts,
                           std::int64_t duration_ms);

// The first ABIError of the chain; null when there is none.
const ABIError* FindABIError(const Error& err);
// Its native code; 0 without one.
std::int64_t TelemetryNativeCode(const Error& err);

}  // namespace vx::modernhotspot::winrt
