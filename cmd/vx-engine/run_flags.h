// The command line of the engine program's run mode: its flags, in the
// program's single-dash form ("-flag value", "-flag=value"; "--" works
// too; a bool flag takes "=false"). Parsing stops at the first argument
// that is not a flag.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace vx::cmd {

struct RunFlags {
  bool version = false;          // -v
  bool recover_network = false;  // -recover-network
  bool run = false;              // -run
  std::string machine;
  std::string server;
  std::string config_path = "/config/engine";
  SteadyDuration ureport_every = std::chrono::seconds(60);
  SteadyDuration sync_every = std::chrono::seconds(30);
};

// A duration as "300ms", "30s", "2m", "1h", "1m30s"; "0" is zero. One that
// does not fit the steady clock's range is as invalid as a malformed one.
Result<SteadyDuration> ParseFlagDuration(std::string_view text);

// Unknown flags are refused ("flag provided but not defined: -x"), a bad
// duration with the flag it was given to ("invalid value \"1d\" for flag
// -sync-every: time: invalid duration \"1d\"").
Result<RunFlags> ParseRunFlags(const std::vector<std::string>& args, std::string default_server);

// What the run mode refuses before it starts, in this order: the service's
// base URL (billing's rule), the configuration path (billing's rule for a
// path joined to it), then a missing machine ID ("-run 需要 -machine
// <machineId>", code "machine_missing").
Error CheckRunFlags(const RunFlags& flags);

}  // namespace vx::cmd
