// Services for tests: what state a service is in and how it answers a
// start, declared on the machine VX_SIM_MACHINE names.
//
// Faults (testing.h) match OpenServiceW, QueryServiceStatusEx,
// StartServiceW and ControlService by the service's name, OpenSCManagerW and
// CloseServiceHandle by no argument.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/services.h"
#include "win/sim/services/services_state.h"

namespace vx::win::sim {

struct ServiceSpec {
  std::string name;
  DWORD state = SERVICE_STOPPED;
  // What StartServiceW answers instead of starting (0: it starts).
  DWORD start_error = 0;
  // A slow service: status queries that read start pending after a start
  // (or from the outset, for one declared start pending); -1: for good.
  int pending_queries = 0;
  // Where a start settles: SERVICE_STOPPED for one that stops again.
  DWORD settles_to = SERVICE_RUNNING;
  // A slow stop: status queries that read stop pending after a stop
  // control (or from the outset, for one declared stop pending); -1: for
  // good.
  int stop_pending_queries = 0;
  // Restarted by a network trigger after a stop: once a stop has settled
  // (the query that finds the service stopped), this many further queries
  // read stopped, then it is start pending again; -1: never. It fires
  // `trigger_starts` times in all.
  int trigger_after_queries = -1;
  int trigger_starts = 1;
  // Its process (0: one picked from kFirstServiceProcessId on) and the UDP
  // ports that process holds while the service is up.
  DWORD process_id = 0;
  std::vector<ServiceUdpPort> udp_ports;
};

// Adds the service or replaces the one of that name. False (with the reason
// on standard error) when the machine could not take it.
bool SetService(const ServiceSpec& spec);
// The service's current state, without counting as a status query.
std::optional<DWORD> ServiceStateOf(std::string_view name);
// How many starts the service accepted.
int ServiceStartCount(std::string_view name);
// How many stop controls it accepted.
int ServiceStopCount(std::string_view name);
// The process it runs in when up; nothing for no such service.
std::optional<DWORD> ServiceProcessId(std::string_view name);
// Manager and service handles this process holds open.
int OpenServiceHandles();

}  // namespace vx::win::sim
