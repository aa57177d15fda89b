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
  if (!err.empty()) {
    std::fprintf(stderr, "vx sim: services: %s\n", err.c_str());
    return std::nullopt;
  }
  ServiceState* found = state.Find(name);
  if (found == nullptr) return std::nullopt;
  return *found;
}

}  // namespace

bool SetService(const ServiceSpec& spec) {
  Session s = OpenSession();
  if (s.error()) return false;
  ServicesState state;
  std::string err = LoadServices(s.machine(), &state);
  if (err.empty()) {
    ServiceState record{
        .name = spec.name,
        .state = spec.state,
        .start_error = spec.start_error,
        .pending_queries = spec.pending_queries,
        .pending_left = spec.state == SERVICE_START_PENDING ? spec.pending_queries : 0,
        .settles_to = spec.settles_to};
    if (ServiceState* old = state.Find(spec.name)) {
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
  return found ? found->starts : 0;
}

}  // namespace vx::win::sim
