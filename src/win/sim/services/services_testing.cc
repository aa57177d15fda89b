/*
 * Declares services for tests and reads back what became of them. SetService writes a full record
 * in a single session; the getters go through Lookup, which neither advances a pending service nor
 * writes the file, so looking does not disturb the query counts.
 */
#include "win/sim/services/services_testing.h"

#include <cstdio>

#include "win/sim/core/session.h"
#include "win/sim/services/services_state.h"

namespace vx::win::sim {
namespace {

std::optional<ServiceState> Lookup(std::string_view name) {
  Session s = OpenSession();
  if (s.error()) return std::nullopt;
  ServicesState state;
  std::string err = LoadServices(s.machine(), &state);
  // A file that fails to load is reported, while an unknown name quietly gives nothing.
  if (!err.empty()) {
    std::fprintf(stderr, "vx sim: services: %s\n", err.c_str());
    return std::nullopt;
  }
  ServiceState* found = state.Find(name);
  if (found == nullptr) return std::nullopt;
  // Returned by value because the loaded state ends with this function.
  return *found;
}

}  // namespace

bool SetService(const ServiceSpec& spec) {
  Session s = OpenSession();
  if (s.error()) return false;
  ServicesState state;
  std::string err = LoadServices(s.machine(), &state);
  if (err.empty()) {
    ServiceState* old = state.Find(spec.name);
    DWORD pid = spec.process_id;
    if (pid == 0) {
      // The slot is the record's index, or the next free one for a new service. The third service
      // has slot 2 and gets 4'200'000 + 4 * 2 = 4'200'008. Replacing a record keeps its slot and
      // so its picked id.
      std::size_t slot =
          old ? static_cast<std::size_t>(old - state.services.data()) : state.services.size();
      pid = kFirstServiceProcessId + 4 * static_cast<DWORD>(slot);
    }
    // Fields left out take their defaults: both counters restart at 0 and the trigger is unarmed,
    // even for a service declared stopped, because only a settled stop arms it. A service declared
    // pending starts with its full spell of queries left.
    ServiceState record{
        .name = spec.name,
        .state = spec.state,
        .start_error = spec.start_error,
        .pending_queries = spec.pending_queries,
        .pending_left = spec.state == SERVICE_START_PENDING ? spec.pending_queries : 0,
        .settles_to = spec.settles_to,
        .stop_pending_queries = spec.stop_pending_queries,
        .stop_pending_left = spec.state == SERVICE_STOP_PENDING ? spec.stop_pending_queries : 0,
        .trigger_after_queries = spec.trigger_after_queries,
        .trigger_starts = spec.trigger_starts,
        .process_id = pid,
        .udp_ports = spec.udp_ports};
    if (old != nullptr) {
      *old = record;
    } else {
      state.services.push_back(record);
    }
    err = StoreServices(s.machine(), state);
  }
  if (!err.empty()) std::fprintf(stderr, "vx sim: services: %s\n", err.c_str());
  return err.empty();
}

std::optional<DWORD> ServiceStateOf(std::string_view name) {
  std::optional<ServiceState> found = Lookup(name);
  if (!found) return std::nullopt;
  return found->state;
}

int ServiceStartCount(std::string_view name) {
  std::optional<ServiceState> found = Lookup(name);
  // An unknown service also gives 0, so use ServiceStateOf to tell it from one never started.
  return found ? found->starts : 0;
}

int ServiceStopCount(std::string_view name) {
  std::optional<ServiceState> found = Lookup(name);
  return found ? found->stops : 0;
}

std::optional<DWORD> ServiceProcessId(std::string_view name) {
  std::optional<ServiceState> found = Lookup(name);
  if (!found) return std::nullopt;
  // The recorded id, whatever the state; QueryServiceStatusEx, by contrast, leaves it out for a
  // stopped service.
  return found->process_id;
}

}  // namespace vx::win::sim
