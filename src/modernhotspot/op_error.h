// The error of the backend and of the platform's start: a code and a phase,
// the cause, and for a failed start the trace with its result fields. It
// rides on a vx::Error whose code is the OpError's code and whose text is
// "modernhotspot <phase>: <code>" (the cause's text is not part of it).
//
// Callers branch on the first OpError of an error chain, met depth-first
// in order: a node, then its cause, then a joined error's members in their
// order, each member's causes before the next member. FirstOpError is that
// search; every reader of codes and traces goes through it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "modernhotspot/enums.h"
#include "modernhotspot/error_codes.h"
#include "modernhotspot/operation_trace.h"

namespace vx::modernhotspot {

class OpError final : public ErrorDetail {
 public:
  ErrorCode code;
  Phase phase;
  // May be empty.
  Error cause;
  // Copied from the trace's result by NewWinRTOperationError.
  WinRTStatus winrt_status;
  int32_t winrt_status_code = 0;
  NativeFailureFamily hresult_family;
  int64_t native_code = 0;
  bool native_code_present = false;
  AdditionalErrorClass additional_error_class;
  int64_t async_elapsed_ms = 0;
  bool timed_out = false;
  bool cancelled = false;
  OperationFailureLayer failure_layer;
  WinRTAction action;
  // The trace's generation; 0 when the error carries no trace.
  uint64_t operation_generation = 0;
  WinRTOperationTrace operation;

  // "modernhotspot <phase>: <code>".
  std::string Text() const;
};

// "<nil>" for no error, else its text.
std::string OpErrorText(const OpError* error);

// The error carrying `op`; `op.cause` becomes its cause.
Error MakeOpError(OpError op);
// An OpError with only code, phase and cause, as the backend makes them.
Error MakeOpError(ErrorCode code, Phase phase, const Error& cause = {});

// The first OpError in the chain, or nullptr. The pointer lives as long as
// `err` (or a copy of it) does.
const OpError* FirstOpError(const Error& err);

// The first OpError's code; empty when there is none.
ErrorCode ErrorCodeOf(const Error& err);

// A clone of the first OpError's trace when that error carries one (its
// generation is not 0); nothing otherwise, even when a deeper OpError has
// a trace.
std::optional<WinRTOperationTrace> WinRTOperationTraceOf(const Error& err);

// The error of a failed start: `code` (empty gives "start_failed"), phase
// "start", `cause` (may be empty), the trace's result fields, its
// generation and a clone of it.
Error NewWinRTOperationError(const ErrorCode& code, const Error& cause,
                             const WinRTOperationTrace& trace);

}  // namespace vx::modernhotspot
