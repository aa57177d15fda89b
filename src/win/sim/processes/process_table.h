// The machine's processes, kept in <machine>/processes.json (absent:
// none known): each process of the machine with its image, from the moment
// CreateProcessW started it or, for one started otherwise, from its first
// call on the machine. Every process of the machine is a host process; an
// entry counts while a host process with its id and start time runs, so a
// later process given the same id is never taken for it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win/sim/core/machine.h"
#include "win/types.h"

namespace vx::win::sim {

struct ProcessRecord {
  DWORD pid = 0;
  std::uint64_t start = 0;  // host start time (process_liveness.h)
  DWORD parent = 0;
  // Its executable: a Windows path inside the machine's drives, else the
  // host path of a program outside them.
  std::string image;
  // The image's host file, by identity (0 when it could not be read).
  dev_t dev = 0;
  ino_t ino = 0;
};

inline constexpr std::string_view kProcessesFile = "processes.json";

// The Windows path of a host file inside the machine's drives; nothing for
// one outside them.
std::optional<std::string> WindowsPathOf(const Machine& m, const std::string& host);

// Adds a process (the caller holds the session); entries of processes
// that have ended are dropped on the way. "" or what went wrong.
std::string RegisterProcess(const Machine& m, DWORD pid, DWORD parent, std::string image,
                            const std::string& image_host);

// The processes that run now, in the order they became known.
std::vector<ProcessRecord> LiveProcesses(const Machine& m, std::string* error = nullptr);
std::optional<ProcessRecord> LiveProcess(const Machine& m, DWORD pid);

// Whether a running process of the machine was started from the host file
// `dev`/`ino` (which Windows will not delete or replace then).
bool IsRunningImage(const Machine& m, dev_t dev, ino_t ino);

}  // namespace vx::win::sim
