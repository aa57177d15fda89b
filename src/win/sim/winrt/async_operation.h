// The machine's asynchronous operations and actions: IAsyncInfo on the
// machine clock, GetResults once completed. Where an operation stands
// comes from its source: in memory for most, from a state file for those
// whose effect other processes see (the tethering start and stop).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "win/sim/core/machine.h"
#include "win/sim/winrt/async_plan.h"
#include "win/sim/winrt/runtime_object.h"
#include "win/winrt.h"

namespace vx::win::sim {

class AsyncSource {
 public:
  virtual ~AsyncSource() = default;
  // Where the operation stands now; the caller holds the machine session.
  virtual AsyncProgress Progress(const Machine& m) = 0;
  virtual void RequestCancel(const Machine& m) = 0;
};

// An operation kept in memory, made now with `plan`.
class LocalAsyncSource final : public AsyncSource {
 public:
  explicit LocalAsyncSource(const AsyncPlan& plan);
  AsyncProgress Progress(const Machine& m) override;
  void RequestCancel(const Machine& m) override;

 private:
  std::mutex mu_;
  AsyncTimeline timeline_;
};

// The plan of the next operation of `label`: the declared one, or
// `fallback`. The caller holds the machine session.
AsyncPlan NextAsyncPlan(const Machine& m, std::string_view label, const AsyncPlan& fallback = {});

// IAsyncInfo, shared by operations and actions.
class AsyncInfoState {
 public:
  AsyncInfoState(std::string label, std::shared_ptr<AsyncSource> source);

  const std::string& label() const { return label_; }
  HRESULT Id(const RuntimeObjectBase* self, UINT32* id);
  HRESULT Status(const RuntimeObjectBase* self, AsyncStatus* status);
  HRESULT ErrorCode(const RuntimeObjectBase* self, HRESULT* error_code);
  HRESULT Cancel(const RuntimeObjectBase* self);
  HRESULT Close(const RuntimeObjectBase* self);
  // The frame of GetResults: S_OK with the open session once completed.
  RuntimeCall BeginResults(const RuntimeObjectBase* self);

 private:
  // E_ILLEGAL_METHOD_CALL once closed.
  RuntimeCall Begin(const RuntimeObjectBase* self, std::string_view what);

  std::string label_;
  std::shared_ptr<AsyncSource> source_;
  UINT32 id_;
  std::atomic<bool> closed_{false};
};

// An operation with a result of type T; `results` hands it out (a new
// reference for an interface result) under the open session.
template <class T>
class AsyncOperation final : public Object<AsyncOperation<T>, IAsyncOperation<T>, IAsyncInfo> {
 public:
  using Results = std::function<HRESULT(const Machine&, T*)>;
  AsyncOperation(std::string label, std::shared_ptr<AsyncSource> source, Results results)
      : Object<AsyncOperation<T>, IAsyncOperation<T>, IAsyncInfo>(
            "Windows.Foundation.IAsyncOperation"),
        info_(std::move(label), std::move(source)),
        results_(std::move(results)) {}

  void* Find(const IID& iid) {
    return iid == IID_IAsyncInfo ? static_cast<IAsyncInfo*>(this) : nullptr;
  }

  HRESULT put_Completed(IUnknown*) override { return E_NOTIMPL; }
  HRESULT get_Completed(IUnknown**) override { return E_NOTIMPL; }
  HRESULT GetResults(T* results) override {
    if (results == nullptr) return E_POINTER;
    *results = T{};
    RuntimeCall call = info_.BeginResults(this);
    if (call.hr != S_OK) return call.hr;
    return results_(call.session.machine(), results);
  }

  HRESULT get_Id(UINT32* id) override { return info_.Id(this, id); }
  HRESULT get_Status(AsyncStatus* status) override { return info_.Status(this, status); }
  HRESULT get_ErrorCode(HRESULT* code) override { return info_.ErrorCode(this, code); }
  HRESULT Cancel() override { return info_.Cancel(this); }
  HRESULT Close() override { return info_.Close(this); }

 private:
  AsyncInfoState info_;
  Results results_;
};

class AsyncActionObject final : public Object<AsyncActionObject, IAsyncAction, IAsyncInfo> {
 public:
  AsyncActionObject(std::string label, std::shared_ptr<AsyncSource> source)
      : Object("Windows.Foundation.IAsyncAction"), info_(std::move(label), std::move(source)) {}

  void* Find(const IID& iid) {
    return iid == IID_IAsyncInfo ? static_cast<IAsyncInfo*>(this) : nullptr;
  }

  HRESULT put_Completed(IUnknown*) override { return E_NOTIMPL; }
  HRESULT get_Completed(IUnknown**) override { return E_NOTIMPL; }
  HRESULT GetResults() override { return info_.BeginResults(this).hr; }

  HRESULT get_Id(UINT32* id) override { return info_.Id(this, id); }
  HRESULT get_Status(AsyncStatus* status) override { return info_.Status(this, status); }
  HRESULT get_ErrorCode(HRESULT* code) override { return info_.ErrorCode(this, code); }
  HRESULT Cancel() override { return info_.Cancel(this); }
  HRESULT Close() override { return info_.Close(this); }

 private:
  AsyncInfoState info_;
};

}  // namespace vx::win::sim
