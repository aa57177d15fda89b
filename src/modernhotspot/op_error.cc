/*
 * Builds errors that carry an OpError as their detail and reads them back from an error chain.
 * NewWinRTOperationError and the short MakeOpError only fill in an OpError; the MakeOpError that
 * takes a whole one sets code, text and cause on the outer error. Both ErrorCodeOf and
 * WinRTOperationTraceOf start from FirstOpError, so the code and the trace come from the same node
 * of the chain.
 */
#include "modernhotspot/op_error.h"

#include <memory>
#include <utility>

#include "base/strcat.h"

namespace vx::modernhotspot {

std::string OpError::Text() const {
  return StrCat("modernhotspot ", phase.str(), ": ", code.str());
}

std::string OpErrorText(const OpError* error) {
  return error == nullptr ? std::string("<nil>") : error->Text();
}

Error MakeOpError(OpError op) {
  // Text, code and cause are copied out first, because `op` is moved into the shared detail within
  // the same call that takes them.
  std::string text = op.Text();
  std::string code = op.code.str();
  Error cause = op.cause;
  return WithDetail(std::make_shared<const OpError>(std::move(op)), code, std::move(text), cause);
}

Error MakeOpError(ErrorCode code, Phase phase, const Error& cause) {
  OpError op;
  op.code = std::move(code);
  op.phase = std::move(phase);
  op.cause = cause;
  return MakeOpError(std::move(op));
}

const OpError* FirstOpError(const Error& err) { return As<OpError>(err); }

ErrorCode ErrorCodeOf(const Error& err) {
  const OpError* op = FirstOpError(err);
  return op == nullptr ? ErrorCode() : op->code;
}

std::optional<WinRTOperationTrace> WinRTOperationTraceOf(const Error& err) {
  const OpError* op = FirstOpError(err);
  if (op == nullptr || op->operation_generation == 0) return std::nullopt;
  return CloneWinRTOperationTrace(op->operation);
}

Error NewWinRTOperationError(const ErrorCode& code, const Error& cause,
                             const WinRTOperationTrace& trace) {
  OpError op;
  op.code = code.empty() ? ErrorCode(kCodeStartFailed) : code;
  op.phase = kPhaseStart;
  op.cause = cause;
  const WinRTOperationResult& r = trace.result;
  op.winrt_status = r.status;
  op.winrt_status_code = r.status_code;
  op.hresult_family = r.hresult_family;
  op.native_code = r.native_code;
  op.native_code_present = r.native_code_present;
  op.additional_error_class = r.additional_error_class;
  op.async_elapsed_ms = r.async_elapsed_ms;
  op.timed_out = r.timed_out;
  op.cancelled = r.cancelled;
  op.failure_layer = r.failure_layer;
  op.action = r.action;
  // A trace of generation 0 is stored all the same, but WinRTOperationTraceOf then reports no
  // trace.
  op.operation_generation = trace.operation_generation;
  op.operation = CloneWinRTOperationTrace(trace);
  return MakeOpError(std::move(op));
}

}  // namespace vx::modernhotspot
