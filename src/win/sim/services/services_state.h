// The simulated machine's services, kept in <machine>/services.json
// (absent: a machine with none). A start leaves a service start pending for
// a number of status queries, then settles where its record says.
#pragma once

#include <string>
#include <vector>

#include "win/services.h"
#include "win/sim/core/machine.h"

namespace vx::win::sim {

struct ServiceState {
  std::string name;
  DWORD state = SERVICE_STOPPED;
  // What StartServiceW answers instead of starting (0: it starts).
  DWORD start_error = 0;
  // Status queries that still read start pending once the service is start
  // pending; -1 keeps it so for good.
  int pending_queries = 0;
  // Queries left of the current start-pending spell.
  int pending_left = 0;
  // Where a start settles: running, or stopped for a service that fails.
  DWORD settles_to = SERVICE_RUNNING;
  // Starts StartServiceW accepted.
  int starts = 0;
};

struct ServicesState {
  std::vector<ServiceState> services;

  // Matched without regard to ASCII case; null when absent.
  ServiceState* Find(std::string_view name);
};

inline constexpr std::string_view kServicesFile = "services.json";
// "" or what went wrong.
std::string LoadServices(const Machine& m, ServicesState* state);
std::string StoreServices(const Machine& m, const ServicesState& state);

}  // namespace vx::win::sim
