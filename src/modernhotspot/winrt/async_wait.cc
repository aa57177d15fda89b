/*
 * Brings asynchronous operations to an end by polling their status on the calling thread, and
 * turns each ending into success or an error. WaitAsyncTerminal holds the loop; when the context
 * ends it sends Cancel and joins the context's error with those of the Cancel and the operation.
 * It leaves the operation open, because results can be read only before Close. AwaitAction shows
 * the full order: wait, GetResults, Close.
 */
#include "modernhotspot/winrt/async_wait.h"

#include <cstdio>
#include <thread>

#include "modernhotspot/winrt/query_interface.h"
#include "modernhotspot/winrt/timing.h"

namespace vx::modernhotspot::winrt {

Result<Ref<win::IAsyncInfo>> AsyncInfo(win::IUnknown* operation, std::string_view label) {
  return QueryInterface<win::IAsyncInfo>(operation, win::IID_IAsyncInfo,
                                         StrCat(label, ".IAsyncInfo"));
}

Result<std::int32_t> AsyncStatusOf(win::IAsyncInfo* info, std::string_view label) {
  win::AsyncStatus status = win::Started;
  if (Error err = ErrorForHR(StrCat(label, ".Status"), info->get_Status(&status))) return err;
  return static_cast<std::int32_t>(status);
}

Error AsyncErrorOf(win::IAsyncInfo* info, std::string_view label) {
  win::HRESULT code = 0;
  if (Error err = ErrorForHR(StrCat(label, ".ErrorCode"), info->get_ErrorCode(&code))) return err;
  // A code that is not negative is no failure HRESULT and would yield no error, so an operation in
  // Error would look like a success. Such a code gets an error of its own below; code 0 is shown
  // as 0x00000000.
  if (code < 0) return ErrorForHR(StrCat(label, ".Async"), code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<std::uint32_t>(code));
  return MakeError("async_error_without_code",
                   StrCat("winrt ", label, ": async 状态 Error 但 ErrorCode=0x", hex));
}

Error CancelAsync(win::IAsyncInfo* info, std::string_view label) {
  return ErrorForHR(StrCat(label, ".Cancel"), info->Cancel());
}

void CloseAsync(win::IUnknown* operation, std::string_view label) {
  Result<Ref<win::IAsyncInfo>> info = AsyncInfo(operation, label);
  if (info.ok()) (void)(*info)->Close();
}

AsyncTerminal WaitAsyncTerminal(const Context& ctx, win::IUnknown* operation,
                                std::string_view label, CancelGrace grace) {
  Result<Ref<win::IAsyncInfo>> info = AsyncInfo(operation, label);
  // The 0 here is also the number of Started, so a caller has to go by the error and not by the
  // status alone.
  if (!info.ok()) return {0, false, info.error()};
  bool cancelled = false;
  Error cancel_err;
  SteadyTime cancelled_at{};
  for (;;) {
    Result<std::int32_t> status = AsyncStatusOf(info->get(), label);
    if (!status.ok()) return {0, false, Join({cancel_err, status.error()})};
    switch (*status) {
      case win::Started:
        // The context matters only while the operation is still Started: one that is found
        // Completed before any Cancel was sent counts as a plain success, even if the context has
        // ended meanwhile.
        if (!cancelled && ctx.Done()) {
          cancel_err = CancelAsync(info->get(), label);
          cancelled = true;
          cancelled_at = SteadyClock::now();
        }
        // Measured from the moment Cancel returned, on the steady clock. A grace of zero gives up
        // in this same pass, without another look at the status; without a grace the polling goes
        // on.
        if (cancelled && grace && SteadyClock::now() - cancelled_at >= *grace) {
          return {
              win::Started, false,
              Join({ctx.Err(), cancel_err,
                    MakeError("async_not_ended", StrCat("winrt ", label, ": 取消后仍未结束"))})};
        }
        std::this_thread::sleep_for(kAsyncPoll);
        continue;
      case win::Completed:
        // The context's error is reported although the operation succeeded. The status and the
        // flag let a caller such as GetTerminalAsyncObject still fetch the result, for instance
        // when the work has taken effect.
        if (cancelled) return {win::Completed, true, Join({ctx.Err(), cancel_err})};
        return {win::Completed, false, {}};
      case win::Canceled:
        // Asks the context, not the flag: the system is named as the cause only while the context
        // is still live.
        if (ctx.Done()) return {win::Canceled, false, Join({ctx.Err(), cancel_err})};
        return {
            win::Canceled, false,
            MakeError("async_cancelled_by_system", StrCat("winrt ", label, ": 操作被系统取消"))};
      case win::Error:
        return {win::Error, false, Join({cancel_err, AsyncErrorOf(info->get(), label)})};
      default:
        return {*status, false,
                MakeError("async_status_unknown",
                          StrCat("winrt ", label, ": 未知 IAsyncInfo 状态 ", *status))};
    }
  }
}

Error NullResultError(std::string_view label) {
  return MakeError("abi_null", StrCat("winrt ", label, ".GetResults: 返回空对象"));
}

Error AwaitAction(const Context& ctx, win::IAsyncAction* action, std::string_view label,
                  CancelGrace grace) {
  if (Error err = WaitAsync(ctx, action, label, grace)) {
    CloseAsync(action, label);
    return err;
  }
  // The result is kept in a variable so that Close follows GetResults whether it succeeded or
  // failed.
  win::HRESULT hr = action->GetResults();
  CloseAsync(action, label);
  return ErrorForHR(StrCat(label, ".GetResults"), hr);
}

}  // namespace vx::modernhotspot::winrt
