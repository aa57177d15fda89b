// The engine program's command line: its flags, in the program's
// single-dash form ("-flag value", "-flag=value"; "--" works too; a bool
// flag takes "=false" and never the next argument). Parsing stops at the
// first argument that is not a flag.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace vx::cmd {

inline constexpr std::string_view kDefaultSSID = "quest";
inline constexpr std::string_view kDefaultServeAddr = "127.0.0.1:9091";
inline constexpr std::string_view kDefaultConfigPath = "/config/engine";

// The codes of what ParseRunFlags refuses.
inline constexpr std::string_view kFlagInvalid = "flag_invalid";
// -h or -help: not a flag, the request for the usage.
inline constexpr std::string_view kFlagHelp = "flag_help";

// What the build decides for the command line.
struct FlagDefaults {
  std::string server;  // the service's base URL
  std::string pass;    // the hotspot passphrase
};

struct RunFlags {
  std::string config;          // -c
  bool version = false;        // -v
  bool version_build = false;  // -v-build
  bool run = false;
  bool wifi = false;
  bool app = false;
  std::string ssid{kDefaultSSID};
  std::string pass;
  std::string wifi_backend;
  bool wifi_telemetry_v2 = true;
  SteadyDuration duration{};
  bool serve = false;
  std::string serve_addr{kDefaultServeAddr};
  std::string machine;
  std::string server;
  std::string credentials_file;
  std::string config_path{kDefaultConfigPath};
  SteadyDuration ureport_every = std::chrono::seconds(60);
  SteadyDuration sync_every = std::chrono::seconds(30);
  std::string uiq;
  bool recover_network = false;

  // The names of the flags the command line gave, each once, whatever
  // value it gave ("machine" for "--machine=m").
  std::set<std::string, std::less<>> given;
};

// A duration as "300ms", "30s", "2m", "1h", "1m30s"; "0" is zero. One that
// does not fit the steady clock's range is as invalid as a malformed one.
Result<SteadyDuration> ParseFlagDuration(std::string_view text);
// A text ParseFlagDuration reads back, in whole milliseconds: "0s", "1m",
// "1m30s", "300ms".
std::string FormatFlagDuration(SteadyDuration d);

// Unknown flags are refused ("flag provided but not defined: -x"), a bad
// duration with the flag it was given to ("invalid value \"1d\" for flag
// -sync-every: time: invalid duration \"1d\""), each with kFlagInvalid;
// -h and -help give kFlagHelp.
Result<RunFlags> ParseRunFlags(const std::vector<std::string>& args, const FlagDefaults& defaults);

// Every flag in declaration order with its kind, its default (as the
// build sets it) and its help text, ended by a line feed.
std::string Usage(const FlagDefaults& defaults);

// What every mode that talks to the service refuses before it starts, in
// this order: the service's base URL (billing's rule, its error as it is),
// then the configuration path (billing's rule for a path joined to it: one
// that could name a host of its own).
Error CheckServiceFlags(const RunFlags& flags);

// The same for the run mode, then a missing machine ID ("-run 需要
// -machine <machineId>", code "machine_missing").
Error CheckRunFlags(const RunFlags& flags);

}  // namespace vx::cmd
