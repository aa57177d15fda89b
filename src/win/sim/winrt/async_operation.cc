/*
 * Answers IAsyncInfo and the start of GetResults by asking the operation's source where it stands
 * at the moment of the call; no thread or timer moves an operation along. Calls go through Begin,
 * which opens the runtime call and refuses a closed object, and then use that session's machine to
 * query the source. LocalAsyncSource works its answer out from a stored timeline and the steady
 * clock.
 */
#include "win/sim/winrt/async_operation.h"

#include <cstdio>

#include "win/sim/core/state_file.h"
#include "win/sim/network/network_state.h"
#include "win/sim/winrt/winrt_state.h"

namespace vx::win::sim {
namespace {

std::atomic<UINT32> next_id{1};

}  // namespace

LocalAsyncSource::LocalAsyncSource(const AsyncPlan& plan)
    : timeline_{.plan = plan, .created_ms = SteadyMillis(), .cancel_ms = std::nullopt} {}

AsyncProgress LocalAsyncSource::Progress(const Machine&) {
  std::lock_guard lock(mu_);
  return EvaluateAsync(timeline_, SteadyMillis());
}

void LocalAsyncSource::RequestCancel(const Machine&) {
  std::lock_guard lock(mu_);
  // The first request fixes the time. With kCompleteDespiteCancel and a delay of 100, a cancel at
  // 50 completes at 150; letting a second one at 120 replace it would move that to 220.
  if (!timeline_.cancel_ms) timeline_.cancel_ms = SteadyMillis();
}

AsyncPlan NextAsyncPlan(const Machine& m, std::string_view label, const AsyncPlan& fallback) {
  WinrtState state;
  if (std::string err = LoadWinrt(m, &state); !err.empty()) {
    std::fprintf(stderr, "vx sim: %s\n", err.c_str());
    return fallback;
  }
  std::optional<AsyncPlan> plan = state.TakePlan(label);
  if (!plan) return fallback;
  // Written back just when a plan was taken. A failed write is reported, but the plan taken still
  // applies to this operation.
  if (std::string err = StoreWinrt(m, state); !err.empty()) {
    std::fprintf(stderr, "vx sim: %s\n", err.c_str());
  }
  return *plan;
}

AsyncInfoState::AsyncInfoState(std::string label, std::shared_ptr<AsyncSource> source)
    : label_(std::move(label)), source_(std::move(source)), id_(next_id++) {}

RuntimeCall AsyncInfoState::Begin(const RuntimeObjectBase* self, std::string_view what) {
  RuntimeCall call = BeginRuntimeCall(self, what, label_);
  // A failure from the runtime call itself keeps its own code ahead of the closed check.
  if (call.hr == S_OK && closed_) call.hr = E_ILLEGAL_METHOD_CALL;
  return call;
}

HRESULT AsyncInfoState::Id(const RuntimeObjectBase* self, UINT32* id) {
  if (id == nullptr) return E_POINTER;
  *id = 0;
  RuntimeCall call = Begin(self, "IAsyncInfo.Id");
  if (call.hr != S_OK) return call.hr;
  *id = id_;
  return S_OK;
}

HRESULT AsyncInfoState::Status(const RuntimeObjectBase* self, AsyncStatus* status) {
  if (status == nullptr) return E_POINTER;
  *status = Started;
  RuntimeCall call = Begin(self, "IAsyncInfo.Status");
  if (call.hr != S_OK) return call.hr;
  *status = source_->Progress(call.session.machine()).status;
  return S_OK;
}

HRESULT AsyncInfoState::ErrorCode(const RuntimeObjectBase* self, HRESULT* error_code) {
  if (error_code == nullptr) return E_POINTER;
  *error_code = S_OK;
  RuntimeCall call = Begin(self, "IAsyncInfo.ErrorCode");
  if (call.hr != S_OK) return call.hr;
  *error_code = source_->Progress(call.session.machine()).error_code;
  return S_OK;
}

HRESULT AsyncInfoState::Cancel(const RuntimeObjectBase* self) {
  RuntimeCall call = Begin(self, "IAsyncInfo.Cancel");
  if (call.hr != S_OK) return call.hr;
  // A terminal operation ignores it.
  if (source_->Progress(call.session.machine()).status == Started) {
    source_->RequestCancel(call.session.machine());
  }
  return S_OK;
}

HRESULT AsyncInfoState::Close(const RuntimeObjectBase* self) {
  RuntimeCall call = Begin(self, "IAsyncInfo.Close");
  if (call.hr != S_OK) return call.hr;
  // Completed, Canceled and Error may close. A running operation has to reach one of them first,
  // and a cancel request does not bring that about at once for each plan.
  if (source_->Progress(call.session.machine()).status == Started) return E_ILLEGAL_STATE_CHANGE;
  closed_ = true;
  return S_OK;
}

RuntimeCall AsyncInfoState::BeginResults(const RuntimeObjectBase* self) {
  RuntimeCall call = Begin(self, label_ + ".GetResults");
  if (call.hr != S_OK) return call;
  AsyncProgress now = source_->Progress(call.session.machine());
  if (now.status == Error) {
    // A plan's error_code defaults to 0, which would read as success, so a code that is not
    // negative becomes E_FAIL. Canceled falls to the next branch and gets the same answer as
    // Started.
    call.hr = now.error_code < 0 ? now.error_code : E_FAIL;
  } else if (now.status != Completed) {
    call.hr = E_ILLEGAL_METHOD_CALL;
  }
  return call;
}

}  // namespace vx::win::sim
