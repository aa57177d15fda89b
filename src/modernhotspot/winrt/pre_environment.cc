/*
 * Gathers the state of the sharing service, the Wi-Fi radio and the adapter's driver into one
 * record for a start's trace. The probes do not depend on each other, so one that falls back
 * leaves the others' values intact.
 */
#include "modernhotspot/winrt/pre_environment.h"

#include "modernhotspot/winrt/driver_metadata.h"
#include "modernhotspot/winrt/radio_state.h"
#include "win/services.h"

namespace vx::modernhotspot::winrt {

std::string ServiceStateForTelemetry(std::string_view service_name) {
  win::WinResult<win::HANDLE> manager = win::OpenSCManagerW("", "", win::SC_MANAGER_CONNECT);
  if (!manager.ok()) return "unknown";
  // Owned from here on, so the early returns below close it. The service handle is declared later
  // and is therefore closed first.
  win::UniqueServiceHandle owned_manager(manager.value);
  win::WinResult<win::HANDLE> service =
      win::OpenServiceW(manager.value, service_name, win::SERVICE_QUERY_STATUS);
  if (!service.ok()) return "unknown";
  win::UniqueServiceHandle owned_service(service.value);
  win::SERVICE_STATUS_PROCESS status;
  // Here 0 is success and any other value an error.
  if (win::QueryServiceStatusEx(service.value, win::SC_STATUS_PROCESS_INFO, &status) != 0) {
    return "unknown";
  }
  switch (status.dwCurrentState) {
    case win::SERVICE_STOPPED:
      return "stopped";
    case win::SERVICE_START_PENDING:
      return "start_pending";
    case win::SERVICE_STOP_PENDING:
      return "stop_pending";
    case win::SERVICE_RUNNING:
      return "running";
    // A paused service, for example, ends up here.
    default:
      return "unknown";
  }
}

PreEnvironment CollectNativePreEnvironment(const win::GUID& adapter) {
  PreEnvironment env;
  env.sharing_service_state = ServiceStateForTelemetry("SharedAccess");
  env.radio_state = QueryWiFiRadioState(adapter);
  DriverMetadata driver = QueryWiFiDriverMetadata(adapter);
  env.driver_provider = std::move(driver.provider);
  env.driver_version = std::move(driver.version);
  env.driver_date = std::move(driver.date);
  env.driver_problem_code = driver.problem_code;
  // Tells a problem code of 0 that was read from the 0 left when none could be read.
  env.problem_code_known = driver.problem_code_known;
  return env;
}

}  // namespace vx::modernhotspot::winrt
