/*
 * Queries, starts and waits for a Windows service by name. Each query or start opens the service
 * anew with only the access right it needs and closes it before returning. Waiting is repeated
 * querying with a pause in between, bounded only by the context passed in.
 */
#include "winnet/legacy/legacy_service_control.h"

#include "base/strcat.h"
#include "base/ticker.h"
#include "win/services.h"

namespace vx::winnet {
namespace {

Result<win::UniqueServiceHandle> OpenService(std::string_view name, win::DWORD access) {
  auto manager = win::OpenSCManagerW("", "", win::SC_MANAGER_CONNECT);
  if (!manager.ok()) return Wrap(Win32Error(manager.error), "OpenSCManagerW");
  // The manager handle is closed on return; the service handle handed out is separate and is
  // closed by its new owner.
  win::UniqueServiceHandle manager_handle(manager.value);
  auto service = win::OpenServiceW(manager_handle.get(), name, access);
  if (!service.ok()) return Wrap(Win32Error(service.error), StrCat("OpenServiceW ", name));
  return win::UniqueServiceHandle(service.value);
}

}  // namespace

Result<std::uint32_t> QueryServiceState(std::string_view service_name) {
  auto service = OpenService(service_name, win::SERVICE_QUERY_STATUS);
  if (!service.ok()) return service.error();
  win::SERVICE_STATUS_PROCESS status;
  if (win::DWORD err =
          win::QueryServiceStatusEx(service->get(), win::SC_STATUS_PROCESS_INFO, &status)) {
    return Wrap(Win32Error(err), "QueryServiceStatusEx");
  }
  return status.dwCurrentState;
}

// Success means only that Windows accepted the start request. The service may still be starting,
// which is why the preflight waits afterwards.
Error StartServiceOnce(std::string_view service_name) {
  auto service = OpenService(service_name, win::SERVICE_START);
  if (!service.ok()) return service.error();
  if (win::DWORD err = win::StartServiceW(service->get())) {
    return Wrap(Win32Error(err), "StartServiceW");
  }
  return {};
}

// The state is read before the first pause, so a service that already runs returns at once, even
// if `ctx` has ended. If a query fails, last_state keeps what the previous round saw.
ServiceWait WaitServiceRunning(const Context& ctx, std::string_view service_name,
                               SteadyDuration poll) {
  ServiceWait wait;
  for (;;) {
    auto state = QueryServiceState(service_name);
    if (!state.ok()) {
      wait.error = state.error();
      return wait;
    }
    wait.last_state = *state;
    if (*state == win::SERVICE_RUNNING) return wait;
    // Stopped is final even on the first look, so a stopped service must be started before this is
    // called; otherwise the wait fails at once.
    if (*state == win::SERVICE_STOPPED) {
      wait.error = MakeError(StrCat(service_name, " returned to stopped"));
      return wait;
    }
    // The only place where `ctx` is looked at: its end surfaces as the error of the pause, which
    // callers can tell from a service failure.
    if (Error err = SleepFor(ctx, poll)) {
      wait.error = err;
      return wait;
    }
  }
}

std::pair<Context, Canceller> BoundedContext(const Context& parent, SteadyDuration timeout) {
  return WithTimeout(parent, timeout);
}

}  // namespace vx::winnet
