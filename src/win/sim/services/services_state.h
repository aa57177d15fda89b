// The simulated machine's services, kept in <machine>/services.json
// (absent: a machine with none). A start leaves a service start pending for
// a number of status queries, then settles where its record says; a stop
// leaves it stop pending the same way, then stopped. A service may hold
// UDP ports under its own process id while it runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/services.h"
#include "win/sim/core/machine.h"

namespace vx::win::sim {

// A UDP port a service holds while its process is up.
struct ServiceUdpPort {
  std::string address;  // "0.0.0.0", "10.0.0.5"
  std::uint16_t port = 0;
};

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
  // The same for a stop: queries that read stop pending after a stop
  // control (-1: for good), and those left of the current spell.
  int stop_pending_queries = 0;
  int stop_pending_left = 0;
  // Stops ControlService accepted.
  int stops = 0;
  // A network trigger: once a stop has settled, this many further queries
  // read stopped, then the service is start pending again, as a start
  // would leave it (-1: no trigger). `trigger_starts` counts how many times
  // it may still fire; `trigger_left` the queries left before it does
  // (-1: not armed).
  int trigger_after_queries = -1;
  int trigger_starts = 0;
  int trigger_left = -1;
  // The process the service runs in (while it is not stopped) and the UDP
  // ports it holds there (while it is neither stopped nor start pending).
  DWORD process_id = 0;
  std::vector<ServiceUdpPort> udp_ports;

  // Whether its process holds its ports now.
  bool HoldsPorts() const { return state != SERVICE_STOPPED && state != SERVICE_START_PENDING; }
};

// Where a service's process id comes from when its record gives none:
// beyond any host process id (at most 2^22), so a service's rows never
// read as a process of this host.
inline constexpr DWORD kFirstServiceProcessId = 4'200'000;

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
