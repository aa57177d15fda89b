/*
 * Queries the SharedAccess service, waits on it and starts or stops it through the Windows service
 * manager. Waiting is done by polling, with a sleep that ends early when the context does. A
 * change first lets the service settle, then sends the request, then polls for the target state.
 * The variants that take limits run the same code under a timeout of their own.
 */
#include "wifi/dhcp/shared_access.h"

#include "base/strcat.h"
#include "base/ticker.h"
#include "win/errors.h"
#include "win/services.h"

namespace vx::wifi {
namespace {

struct SharedAccessHandles {
  win::UniqueServiceHandle manager;
  win::UniqueServiceHandle service;
};

// Both handles ask for full access, so even a plain state query needs administrator rights.
Result<SharedAccessHandles> OpenSharedAccess() {
  auto manager = win::OpenSCManagerW("", "", win::SC_MANAGER_ALL_ACCESS);
  if (!manager.ok()) return Wrap(Win32Error(manager.error), "连接 Windows 服务管理器");
  SharedAccessHandles h{.manager = win::UniqueServiceHandle(manager.value)};
  auto service = win::OpenServiceW(h.manager.get(), kSharedAccessName, win::SERVICE_ALL_ACCESS);
  if (!service.ok()) return Wrap(Win32Error(service.error), "打开 SharedAccess 服务");
  h.service = win::UniqueServiceHandle(service.value);
  return h;
}

Result<ServiceState> Query(const SharedAccessHandles& h) {
  win::SERVICE_STATUS_PROCESS status;
  if (win::DWORD err =
          win::QueryServiceStatusEx(h.service.get(), win::SC_STATUS_PROCESS_INFO, &status)) {
    return Win32Error(err);
  }
  return status.dwCurrentState;
}

// The pending states, including those of pausing and continuing, are left out.
bool IsStable(ServiceState s) {
  return s == win::SERVICE_STOPPED || s == win::SERVICE_RUNNING || s == win::SERVICE_PAUSED;
}

Result<ServiceState> WaitStable(const Context& ctx, const SharedAccessHandles& h,
                                SteadyDuration poll) {
  for (;;) {
    auto state = Query(h);
    if (!state.ok() || IsStable(*state)) return state;
    if (Error err = SleepFor(ctx, poll)) {
      return Wrap(err, StrCat("等待 SharedAccess 稳定超时（当前状态=", *state, "）"));
    }
  }
}

// Pending states keep the wait going; any other than the target ends it.
Error WaitState(const Context& ctx, const SharedAccessHandles& h, ServiceState target,
                SteadyDuration poll) {
  for (;;) {
    auto state = Query(h);
    if (!state.ok()) return state.error();
    if (*state == target) return {};
    // PAUSE_PENDING and CONTINUE_PENDING count as unexpected here, although WaitStable sits them
    // out.
    if (*state != win::SERVICE_START_PENDING && *state != win::SERVICE_STOP_PENDING) {
      return MakeError(StrCat("SharedAccess 到达意外状态 ", *state, "（期望 ", target, "）"));
    }
    if (Error err = SleepFor(ctx, poll)) {
      return Wrap(err, StrCat("等待 SharedAccess 状态 ", target, " 超时（当前=", *state, "）"));
    }
  }
}

}  // namespace

Result<ServiceState> SharedAccessCurrentState() {
  auto h = OpenSharedAccess();
  if (!h.ok()) return h.error();
  return Query(*h);
}

Result<ServiceState> WaitSharedAccessStableContext(const Context& ctx, SteadyDuration poll) {
  auto h = OpenSharedAccess();
  if (!h.ok()) return h.error();
  return WaitStable(ctx, *h, poll);
}

Result<ServiceState> SharedAccessStableState(const AuthorityLimits& limits) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), limits.service_step);
  return WaitSharedAccessStableContext(ctx, limits.poll);
}

Error EnsureSharedAccessStateContext(const Context& ctx, ServiceState target, SteadyDuration poll) {
  auto h = OpenSharedAccess();
  if (!h.ok()) return h.error();
  // A service that is starting or stopping refuses control requests, so the request has to wait
  // for a settled state.
  auto current = WaitStable(ctx, *h, poll);
  if (!current.ok()) return current.error();
  if (*current == target) return {};
  if (target == win::SERVICE_STOPPED) {
    if (*current != win::SERVICE_RUNNING) {
      return MakeError(StrCat("SharedAccess 状态 ", *current, " 无法安全停止"));
    }
    win::SERVICE_STATUS status;
    win::DWORD err = win::ControlService(h->service.get(), win::SERVICE_CONTROL_STOP, &status);
    // The service may have stopped by itself since it was queried. That is the wanted result, so
    // the error is passed over and the final wait confirms the state.
    if (err != 0 && err != win::ERROR_SERVICE_NOT_ACTIVE) return Win32Error(err);
  } else if (target == win::SERVICE_RUNNING) {
    if (*current != win::SERVICE_STOPPED) {
      return MakeError(StrCat("SharedAccess 状态 ", *current, " 无法安全启动"));
    }
    win::DWORD err = win::StartServiceW(h->service.get());
    // Here too, something else may have started the service in the meantime.
    if (err != 0 && err != win::ERROR_SERVICE_ALREADY_RUNNING) return Win32Error(err);
  } else {
    // Reached only when the service is not in that state already: a target of SERVICE_PAUSED
    // succeeds above if it is paused.
    return MakeError(StrCat("不支持的 SharedAccess 目标状态 ", target));
  }
  // An accepted request only begins the change, so success is reported once the target state is
  // seen.
  return WaitState(ctx, *h, target, poll);
}

Error EnsureSharedAccessState(ServiceState target, const AuthorityLimits& limits) {
  // One service_step is the budget for the whole change, from settling to reaching the target, not
  // for each wait.
  auto [ctx, cancel] = WithTimeout(Context::Background(), limits.service_step);
  return EnsureSharedAccessStateContext(ctx, target, limits.poll);
}

}  // namespace vx::wifi
