// Service Control Manager calls over the machine's services file. Manager
// and service handles are handles of this process; a service handle keeps
// the name and the rights it was opened with.
#include "win/services.h"

#include <memory>
#include <string>

#include "win/errors.h"
#include "win/sim/core/handle_table.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/services/services_state.h"
#include "win/sim/services/services_testing.h"

namespace vx::win {
namespace {

// Carries no data: its type alone proves that a handle came from OpenSCManagerW. The access asked
// for there is not kept.
class ManagerObject final : public sim::KernelObject {};

class ServiceObject final : public sim::KernelObject {
 public:
  ServiceObject(std::string name, DWORD access) : name(std::move(name)), access(access) {}
  // Lets fault matching go by service name in calls that receive only a handle.
  std::string FaultArgument() const override { return name; }

  std::string name;
  DWORD access;
};

// Loads the services, runs `step` on the named one and stores what it
// changed; a service that vanished meanwhile reads as not existing.
template <class F>
DWORD WithService(const sim::Session& call, const std::string& name, F step) {
  sim::ServicesState state;
  if (DWORD err = sim::StateFileStatus(sim::LoadServices(call.machine(), &state))) return err;
  sim::ServiceState* service = state.Find(name);
  if (service == nullptr) return ERROR_SERVICE_DOES_NOT_EXIST;
  // Stays false unless the step sets it, so a query on a settled service or a refused call does
  // not rewrite the file.
  bool changed = false;
  DWORD result = step(*service, changed);
  if (changed) {
    // A failed store replaces the step's own result, since the change did not reach the file.
    if (DWORD err = sim::StateFileStatus(sim::StoreServices(call.machine(), state))) return err;
  }
  return result;
}

// One status query's worth of a service's own progress: a pending spell
// counts down and settles, and an armed network trigger starts it again.
// Slow services are slow in calls, not in time. `check_point` gets the
// pending spell's progress (0 when the service is not pending). Whether
// anything changed.
bool Advance(sim::ServiceState& s, DWORD* check_point) {
  // With pending_queries 2, a start sets pending_left to 2. The first query leaves 1 and reports
  // check point 1, the second leaves 0 and reports 2, and the third finds 0 and moves to
  // settles_to. Two queries thus read start pending, and with 0 the very first one reads the
  // settled state.
  switch (s.state) {
    case SERVICE_START_PENDING:
      // A negative count never moves, so the service stays pending and its check point stays 0.
      if (s.pending_left < 0) return false;
      if (s.pending_left == 0) {
        s.state = s.settles_to;
        return true;
      }
      --s.pending_left;
      *check_point = static_cast<DWORD>(s.pending_queries - s.pending_left);
      return true;
    case SERVICE_STOP_PENDING:
      if (s.stop_pending_left < 0) return false;
      if (s.stop_pending_left == 0) {
        s.state = SERVICE_STOPPED;
        // Only a settled stop arms the trigger. A start that settles to stopped leaves it unarmed,
        // so a failing service does not restart itself this way.
        if (s.trigger_after_queries >= 0 && s.trigger_starts > 0) {
          s.trigger_left = s.trigger_after_queries;
        }
        return true;
      }
      --s.stop_pending_left;
      *check_point = static_cast<DWORD>(s.stop_pending_queries - s.stop_pending_left);
      return true;
    case SERVICE_STOPPED:
      if (s.trigger_left < 0) return false;
      // With trigger_after_queries 1, the query that settles the stop reads stopped, the next one
      // lowers the count to 0 and still reads stopped, and the one after that fires.
      if (s.trigger_left > 0) {
        --s.trigger_left;
        return true;
      }
      // Fired: as if a start had come just before this query.
      s.trigger_left = -1;
      // Each firing uses up one of the allowed starts; at 0 a later stop no longer arms the
      // trigger. `starts` is untouched, as it counts StartServiceW calls only.
      --s.trigger_starts;
      s.state = SERVICE_START_PENDING;
      s.pending_left = s.pending_queries;
      // Takes the first step of the new pending spell within this same query. It recurses once at
      // most, since the start-pending case makes no further call. Its result is ignored because
      // the firing is itself a change to store, even when pending_queries is -1 and the inner call
      // reports none.
      Advance(s, check_point);
      return true;
    default:
      return false;
  }
}

}  // namespace

WinResult<HANDLE> OpenSCManagerW(std::string_view machine_name, std::string_view database_name,
                                 DWORD desired_access) {
  (void)desired_access;
  sim::Session call = sim::BeginCall("OpenSCManagerW", "");
  if (call.error()) return {nullptr, call.error()};
  // Only the local machine is simulated, so naming one, even this one, reads as unreachable.
  if (!machine_name.empty()) return {nullptr, RPC_S_SERVER_UNAVAILABLE};
  // Compared with case, unlike service names.
  if (!database_name.empty() && database_name != "ServicesActive") {
    return {nullptr, ERROR_INVALID_NAME};
  }
  return {sim::AddHandle(std::make_shared<ManagerObject>()), 0};
}

WinResult<HANDLE> OpenServiceW(HANDLE sc_manager, std::string_view service_name,
                               DWORD desired_access) {
  sim::Session call = sim::BeginCall("OpenServiceW", service_name);
  if (call.error()) return {nullptr, call.error()};
  if (!sim::FindHandleAs<ManagerObject>(sc_manager)) return {nullptr, ERROR_INVALID_HANDLE};
  if (service_name.empty()) return {nullptr, ERROR_INVALID_NAME};
  std::string name;
  DWORD err = WithService(call, std::string(service_name), [&](sim::ServiceState& s, bool&) {
    // Keeps the record's own spelling, so opening "SPOOLER" for a record named "Spooler" gives a
    // handle whose later faults match on "Spooler". The step never marks a change, so opening
    // leaves the file as it was.
    name = s.name;
    return DWORD{0};
  });
  if (err != 0) return {nullptr, err};
  // The requested rights are stored without a check; the later calls test their own bit and answer
  // ERROR_ACCESS_DENIED when it is absent.
  return {sim::AddHandle(std::make_shared<ServiceObject>(name, desired_access)), 0};
}

DWORD QueryServiceStatusEx(HANDLE service, SC_STATUS_TYPE info_level,
                           SERVICE_STATUS_PROCESS* status) {
  // Looked up before the call begins because the fault argument comes from the object. An error
  // from the session still takes precedence over an invalid handle.
  auto object = sim::FindHandleAs<ServiceObject>(service);
  sim::Session call = sim::BeginCall("QueryServiceStatusEx", sim::FaultArgumentOf(object));
  if (call.error()) return call.error();
  if (!object) return ERROR_INVALID_HANDLE;
  if (info_level != SC_STATUS_PROCESS_INFO || status == nullptr) return ERROR_INVALID_PARAMETER;
  if ((object->access & SERVICE_QUERY_STATUS) == 0) return ERROR_ACCESS_DENIED;
  return WithService(call, object->name, [&](sim::ServiceState& s, bool& changed) {
    DWORD check_point = 0;
    // The service moves on before the status is filled in, so the caller sees the state after this
    // query's step.
    changed = Advance(s, &check_point);
    *status = SERVICE_STATUS_PROCESS{.dwServiceType = SERVICE_WIN32_SHARE_PROCESS,
                                     .dwCurrentState = s.state};
    if (s.state != SERVICE_STOPPED) status->dwProcessId = s.process_id;
    // Zero means settled or pending for good; in both cases the check point and wait hint stay
    // unset.
    if (check_point != 0) {
      status->dwCheckPoint = check_point;
      status->dwWaitHint = 2000;
    }
    return DWORD{0};
  });
}

DWORD StartServiceW(HANDLE service) {
  auto object = sim::FindHandleAs<ServiceObject>(service);
  sim::Session call = sim::BeginCall("StartServiceW", sim::FaultArgumentOf(object));
  if (call.error()) return call.error();
  if (!object) return ERROR_INVALID_HANDLE;
  if ((object->access & SERVICE_START) == 0) return ERROR_ACCESS_DENIED;
  return WithService(call, object->name, [&](sim::ServiceState& s, bool& changed) {
    // Tested before the state, so a service with a start error gives that error even while it is
    // running.
    if (s.start_error != 0) return s.start_error;
    // Everything but stopped counts as running here, including stop pending and paused.
    if (s.state != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
    ++s.starts;
    // Disarms a waiting trigger, which this start overtakes. It is armed again only when a later
    // stop settles.
    s.trigger_left = -1;
    s.state = SERVICE_START_PENDING;
    s.pending_left = s.pending_queries;
    changed = true;
    return DWORD{0};
  });
}

DWORD ControlService(HANDLE service, DWORD control, SERVICE_STATUS* status) {
  auto object = sim::FindHandleAs<ServiceObject>(service);
  sim::Session call = sim::BeginCall("ControlService", sim::FaultArgumentOf(object));
  if (call.error()) return call.error();
  if (!object) return ERROR_INVALID_HANDLE;
  if (status == nullptr) return ERROR_INVALID_PARAMETER;
  if (control != SERVICE_CONTROL_STOP) return ERROR_INVALID_SERVICE_CONTROL;
  if ((object->access & SERVICE_STOP) == 0) return ERROR_ACCESS_DENIED;
  return WithService(call, object->name, [&](sim::ServiceState& s, bool& changed) {
    switch (s.state) {
      case SERVICE_STOPPED:
        return ERROR_SERVICE_NOT_ACTIVE;
      case SERVICE_RUNNING:
      case SERVICE_PAUSED:
        break;
      // Start pending and stop pending land here: a stop is taken only once the service has
      // settled.
      default:
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    ++s.stops;
    s.state = SERVICE_STOP_PENDING;
    // Even with 0 the returned status says stop pending; the next status query finds the count at
    // 0 and settles it to stopped.
    s.stop_pending_left = s.stop_pending_queries;
    s.trigger_left = -1;
    changed = true;
    *status = SERVICE_STATUS{.dwServiceType = SERVICE_WIN32_SHARE_PROCESS,
                             .dwCurrentState = s.state,
                             .dwWaitHint = 2000};
    return DWORD{0};
  });
}

DWORD CloseServiceHandle(HANDLE handle) {
  sim::Session call = sim::BeginCall("CloseServiceHandle", "");
  if (call.error()) return call.error();
  // Checks the type first, so that a handle of another kind, such as a process handle, is refused
  // and stays open.
  if (!sim::FindHandleAs<ManagerObject>(handle) && !sim::FindHandleAs<ServiceObject>(handle)) {
    return ERROR_INVALID_HANDLE;
  }
  return sim::RemoveHandle(handle) ? 0 : ERROR_INVALID_HANDLE;
}

}  // namespace vx::win

namespace vx::win::sim {

// Defined in this file because the two object types are local to it.
int OpenServiceHandles() {
  int n = 0;
  AnyHandle([&](const KernelObject& object) {
    if (dynamic_cast<const ManagerObject*>(&object) != nullptr ||
        dynamic_cast<const ServiceObject*>(&object) != nullptr) {
      ++n;
    }
    // Answers false even on a match, since this walk counts objects instead of looking for one.
    return false;
  });
  return n;
}

}  // namespace vx::win::sim
