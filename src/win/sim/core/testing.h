// What tests (and the development run) may do to the simulated machine
// beyond the Windows calls: make one, declare faults, hold calls, start
// the process afresh and look inside. The families' own builders sit
// beside them (files_testing.h, token_testing.h, network_testing.h, ...).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "win/types.h"

namespace vx::win::sim {

// Names the machine's folder; every process that has it sees one machine.
inline constexpr const char* kMachineEnv = "VX_SIM_MACHINE";

struct MachineTraits {
  ULONG major = 10;
  ULONG minor = 0;
  ULONG build = 19045;
  // Whether processes of this machine run with an elevated admin token.
  bool elevated = true;
  std::string computer_name = "VX-PC";
  std::string machine_guid = "4c4c4544-0042-3510-8051-b4c04f4d3332";
  // The active time zone's bias in minutes, as Windows keeps it: UTC is
  // local time plus the bias (-60 for UTC+1). The zone keeps no daylight
  // saving time.
  std::int32_t time_zone_bias = 0;
};

// Makes a fresh machine in `dir` (absent or empty): drive C: with
// Windows, Program Files, ProgramData (with the Start Menu), the user's
// profile (AppData, Desktop, Downloads) and the public desktop, their
// default access lists, and the machine's DPAPI key. Returns "" or what went wrong.
std::string CreateMachine(const std::string& dir, const MachineTraits& traits = {});

// A fault every process of the machine obeys: the next `count` calls of
// `function` (for `argument`, when not empty, matched without regard to
// case) are held until released (with `hold`), then wait `delay_ms`, and
// then fail with `error` (0: they go on). Held and delayed calls wait with
// the machine unlocked, so every other call goes on meanwhile.
//
// RtlGetVersion returns an NTSTATUS: an `error` with the top bit set (an
// error status, 0xC0000001 and the like) is returned as it is; any other
// reads as STATUS_UNSUCCESSFUL.
struct Fault {
  std::string function;
  std::string argument;
  DWORD error = 0;
  bool hold = false;
  int count = 1;  // -1: every call
  int delay_ms = 0;
};
void InjectFault(const Fault& fault);
// Removes every declared fault and releases every held call.
void ClearFaults();

// Whether at least `n` calls of `function`, in any process of the machine,
// are being held, waiting up to `timeout` for them to arrive.
bool WaitForHeldCalls(std::string_view function, int n, std::chrono::milliseconds timeout);
// Lets every held call of `function` (of every function when empty) go on.
// A call never released goes on by itself after a minute, so a forgetful
// test fails rather than hangs.
void ReleaseHeldCalls(std::string_view function);

// Forgets this process's token, handles (closing them) and cached machine
// so the next call starts from the machine's defaults (a fresh process, as
// far as the machine can tell).
void ResetProcessState();

// Where a Windows path of the machine lives on this host.
std::string HostPath(std::string_view windows_path);

}  // namespace vx::win::sim
