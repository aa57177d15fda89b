// Waiting for Windows Runtime asynchronous operations by polling their
// IAsyncInfo, and reading their results. The operation's reference stays
// the caller's; every IAsyncInfo and result reference taken here is
// released before the function returns, except the result handed back.
//
// A wait whose context ends sends Cancel once and keeps polling until
// Windows reports a terminal status; with a grace given, it gives up that
// long after its Cancel ("winrt <label>: 取消后仍未结束") so that an
// operation Windows never ends cannot hold the caller for ever.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "base/strcat.h"
#include "modernhotspot/winrt/abi_error.h"
#include "modernhotspot/winrt/com_ref.h"
#include "win/winrt.h"

namespace vx::modernhotspot::winrt {

// How long to keep polling after the one Cancel; none: as long as Windows
// takes.
using CancelGrace = std::optional<SteadyDuration>;

// IAsyncInfo of the operation ("<label>.IAsyncInfo.QueryInterface").
Result<Ref<win::IAsyncInfo>> AsyncInfo(win::IUnknown* operation, std::string_view label);
// get_Status ("<label>.Status"): 0 Started, 1 Completed, 2 Canceled, 3 Error.
Result<std::int32_t> AsyncStatusOf(win::IAsyncInfo* info, std::string_view label);
// Why an operation in Error failed; never empty.
Error AsyncErrorOf(win::IAsyncInfo* info, std::string_view label);
Error CancelAsync(win::IAsyncInfo* info, std::string_view label);
// IAsyncInfo, Close, release; every failure ignored.
void CloseAsync(win::IUnknown* operation, std::string_view label);

struct AsyncTerminal {
  std::int32_t status = 0;
  // Completed after this wait had sent its Cancel.
  bool completed_after_cancel = false;
  Error err;
};
// Until the operation is terminal (it is not closed here).
AsyncTerminal WaitAsyncTerminal(const Context& ctx, win::IUnknown* operation,
                                std::string_view label, CancelGrace grace);
inline Error WaitAsync(const Context& ctx, win::IUnknown* operation, std::string_view label,
                       CancelGrace grace) {
  return WaitAsyncTerminal(ctx, operation, label, grace).err;
}

// "winrt <label>.GetResults: 返回空对象".
Error NullResultError(std::string_view label);

// The object result of an operation; the operation is closed on every path.
template <class T>
Result<Ref<T>> GetAsyncObject(const Context& ctx, win::IAsyncOperation<T*>* operation,
                              std::string_view label, CancelGrace grace) {
  if (Error err = WaitAsync(ctx, operation, label, grace)) {
    CloseAsync(operation, label);
    return err;
  }
  Ref<T> result;
  win::HRESULT hr = operation->GetResults(result.out());
  CloseAsync(operation, label);
  if (Error err = ErrorForHR(StrCat(label, ".GetResults"), hr)) return err;
  if (!result) return NullResultError(label);
  return result;
}

// As GetAsyncObject, except that an operation that completed after the
// context ended still yields its result, beside the wait's error.
template <class T>
std::pair<Ref<T>, Error> GetTerminalAsyncObject(const Context& ctx,
                                                win::IAsyncOperation<T*>* operation,
                                                std::string_view label, CancelGrace grace) {
  AsyncTerminal wait = WaitAsyncTerminal(ctx, operation, label, grace);
  if (wait.status != win::Completed) {
    CloseAsync(operation, label);
    return {Ref<T>(), wait.err};
  }
  Ref<T> result;
  win::HRESULT hr = operation->GetResults(result.out());
  CloseAsync(operation, label);
  if (Error err = ErrorForHR(StrCat(label, ".GetResults"), hr)) {
    return {Ref<T>(), Join({wait.err, err})};
  }
  if (!result) return {Ref<T>(), Join({wait.err, NullResultError(label)})};
  return {std::move(result), wait.err};
}

// The enumeration result of an operation, as its number.
template <class E>
Result<std::int32_t> GetAsyncInt32(const Context& ctx, win::IAsyncOperation<E>* operation,
                                   std::string_view label, CancelGrace grace) {
  if (Error err = WaitAsync(ctx, operation, label, grace)) {
    CloseAsync(operation, label);
    return err;
  }
  E value{};
  win::HRESULT hr = operation->GetResults(&value);
  CloseAsync(operation, label);
  if (Error err = ErrorForHR(StrCat(label, ".GetResults"), hr)) return err;
  return static_cast<std::int32_t>(value);
}

Error AwaitAction(const Context& ctx, win::IAsyncAction* action, std::string_view label,
                  CancelGrace grace);

}  // namespace vx::modernhotspot::winrt
