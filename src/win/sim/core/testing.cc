#include "win/sim/core/testing.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "win/errors.h"
#include "win/sim/core/errno_map.h"
#include "win/sim/core/faults.h"
#include "win/sim/core/handle_table.h"
#include "win/sim/core/held_calls.h"
#include "win/sim/core/path_resolver.h"
#include "win/sim/core/session.h"
#include "win/sim/files/object_security.h"
#include "win/sim/files/sddl.h"
#include "win/sim/network/network_notify.h"
#include "win/sim/security/token_state.h"

namespace vx::win::sim {
namespace {

void Complain(const std::string& what) {
  if (!what.empty()) std::fprintf(stderr, "vx sim: %s\n", what.c_str());
}

// A link in the making: `link` must be free, `target` an absolute path of
// the machine.
DWORD MakeLink(std::string_view link, std::string_view target, bool folder_only) {
  Session s = OpenSession();
  if (s.error()) return s.error();
  auto at = ResolvePath(s.machine(), link);
  if (!at.ok()) return at.error;
  if (at.value.exists) return ERROR_ALREADY_EXISTS;
  if (at.value.is_root()) return ERROR_INVALID_NAME;
  auto to = MapPathLeniently(s.machine(), target);
  if (!to.ok()) return to.error;
  if (folder_only) {
    struct stat st {};
    if (::stat(to.value.c_str(), &st) != 0) return ERROR_PATH_NOT_FOUND;
    if (!S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;
  }
  if (::symlink(to.value.c_str(), at.value.host.c_str()) != 0) return WinErrorFromErrno(errno);
  return 0;
}

}  // namespace

std::string CreateMachine(const std::string& dir, const MachineTraits& traits) {
  std::lock_guard process_lock(ProcessMutex());
  Machine m;
  if (std::string err = OpenMachineLock(dir, &m); !err.empty()) return err;
  if (!MachineFolderIsBlank(dir)) return dir + " is not empty";
  return WriteNewMachine(dir, traits);
}

void InjectFault(const Fault& fault) {
  Session s = OpenSession();
  if (!s.error()) Complain(AddFault(s.machine(), fault));
}

void ClearFaults() {
  Session s = OpenSession();
  if (s.error()) return;
  Complain(RemoveFaults(s.machine()));
  Complain(ReleaseHeldCalls(s.machine(), ""));
}

bool WaitForHeldCalls(std::string_view function, int n, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      Session s = OpenSession();
      if (s.error()) return false;
      if (CountHeldCalls(s.machine(), function) >= n) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void ReleaseHeldCalls(std::string_view function) {
  Session s = OpenSession();
  if (!s.error()) Complain(ReleaseHeldCalls(s.machine(), function));
}

void ResetProcessState() {
  // Before the lock: a callback under way may be waiting for it.
  ForgetChangeNotifications();
  std::lock_guard lock(ProcessMutex());
  ForgetHandles();
  ForgetProcessToken();
  ForgetMachine();
}

void SetPrivilegeHeld(std::string_view name, bool held) {
  Session s = OpenSession();
  if (s.error()) return;
  const PrivilegeName* p = FindPrivilege(name);
  if (p == nullptr) return;
  Token& token = ProcessToken(s.machine());
  if (!held) {
    std::erase_if(token.privileges, [&](const TokenPrivilege& t) { return t.luid == p->luid; });
  } else if (token.FindHeld(p->luid) == nullptr) {
    token.privileges.push_back({.luid = p->luid});
  }
}

PrivilegeState GetPrivilegeState(std::string_view name) {
  Session s = OpenSession();
  if (s.error()) return {};
  const PrivilegeName* p = FindPrivilege(name);
  const TokenPrivilege* held = p ? ProcessToken(s.machine()).FindHeld(p->luid) : nullptr;
  if (held == nullptr) return {};
  return {.held = true, .enabled = held->enabled};
}

std::string HostPath(std::string_view windows_path) {
  Session s = OpenSession();
  if (s.error()) return {};
  auto host = MapPathLeniently(s.machine(), windows_path);
  return host.ok() ? host.value : std::string();
}

DWORD MakeSymbolicLink(std::string_view link, std::string_view target) {
  return MakeLink(link, target, false);
}

DWORD MakeJunction(std::string_view link, std::string_view target_folder) {
  return MakeLink(link, target_folder, true);
}

DWORD MakeHardLink(std::string_view existing, std::string_view new_link) {
  Session s = OpenSession();
  if (s.error()) return s.error();
  auto from = ResolvePath(s.machine(), existing);
  if (!from.ok()) return from.error;
  if (!from.value.exists) return ERROR_FILE_NOT_FOUND;
  if (!S_ISREG(from.value.lst.st_mode)) return ERROR_ACCESS_DENIED;
  auto to = ResolvePath(s.machine(), new_link);
  if (!to.ok()) return to.error;
  if (to.value.exists) return ERROR_ALREADY_EXISTS;
  // Both names must read as the one descriptor the file has now.
  if (DWORD err = PinSecurity(from.value.root_host, from.value.host)) return err;
  if (::link(from.value.host.c_str(), to.value.host.c_str()) != 0) return WinErrorFromErrno(errno);
  return 0;
}

DWORD ForceSecurity(std::string_view path, std::string_view sddl) {
  Session s = OpenSession();
  if (s.error()) return s.error();
  auto given = ParseSddl(sddl);
  if (!given.ok()) return given.error;
  auto rp = ResolvePath(s.machine(), path);
  if (!rp.ok()) return rp.error;
  if (!rp.value.exists) return ERROR_FILE_NOT_FOUND;
  auto sd = ReadSecurity(rp.value);
  if (!sd.ok()) return sd.error;
  // Parts the text leaves out stay as they are.
  if (given.value.owner) sd.value.owner = given.value.owner;
  if (given.value.group) sd.value.group = given.value.group;
  if (given.value.control & SE_DACL_PRESENT) {
    sd.value.control = given.value.control;
    sd.value.dacl = given.value.dacl;
  }
  return WriteSecurity(rp.value.host, sd.value);
}

std::string SecuritySddl(std::string_view path) {
  Session s = OpenSession();
  if (s.error()) return {};
  auto rp = ResolvePath(s.machine(), path);
  if (!rp.ok() || !rp.value.exists) return {};
  auto sd = ReadSecurity(rp.value);
  return sd.ok() ? FormatSddl(sd.value, kAllParts) : std::string();
}

}  // namespace vx::win::sim
