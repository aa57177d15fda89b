// What tests (and the development run) may do to the simulated machine
// beyond the Windows calls: make one, declare faults, shape the process
// token, make links and foreign access lists, and look inside.
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

namespace vx::win::sim {

// Names the machine's folder; every process that has it sees one machine.
inline constexpr const char* kMachineEnv = "VX_SIM_MACHINE";

struct MachineSpec {
  ULONG major = 10;
  ULONG minor = 0;
  ULONG build = 19045;
  // Whether processes of this machine run with an elevated admin token.
  bool elevated = true;
  std::string computer_name = "VX-PC";
  std::string machine_guid = "4c4c4544-0042-3510-8051-b4c04f4d3332";
};

// Makes a fresh machine in `dir` (absent or empty): drive C: with
// Windows, ProgramData and the user's AppData\Local, their default access
// lists, and the machine's DPAPI key. Returns "" or what went wrong.
std::string CreateMachine(const std::string& dir, const MachineSpec& spec = {});

// A fault every process of the machine obeys: the next `count` calls of
// `function` (for `argument`, when not empty, matched without regard to
// case) wait `delay_ms` and then fail with `error` (0: only the delay).
struct Fault {
  std::string function;
  std::string argument;
  DWORD error = 0;
  int count = 1;  // -1: every call
  int delay_ms = 0;
};
void InjectFault(const Fault& fault);
void ClearFaults();

// Forgets this process's token, handles and cached machine so the next call
// starts from the machine's defaults (a fresh process, as far as the
// machine can tell).
void ResetProcessState();

// This process's token.
struct PrivilegeState {
  bool held = false;
  bool enabled = false;
};
void SetPrivilegeHeld(std::string_view name, bool held);
PrivilegeState GetPrivilegeState(std::string_view name);

// Where a Windows path of the machine lives on this host.
std::string HostPath(std::string_view windows_path);

// Reparse points and hard links, as another program would leave them.
DWORD MakeSymbolicLink(std::string_view link, std::string_view target);
DWORD MakeJunction(std::string_view link, std::string_view target_folder);
DWORD MakeHardLink(std::string_view existing, std::string_view new_link);

// Sets a whole descriptor ("O:...G:...D:...") without any access check, as
// an earlier owner would have; and reads one back in full.
DWORD ForceSecurity(std::string_view path, std::string_view sddl);
std::string SecuritySddl(std::string_view path);

}  // namespace vx::win::sim
