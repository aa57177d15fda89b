/*
 * Simulates a restart in two steps: kill the machine's other processes, then replay the pending
 * renames stored in its registry and remove that value. The registry is read only after the kill
 * step, so it includes what those processes wrote before they ended. Single file operations fail
 * silently; only trouble with the machine or the registry reaches the caller.
 */
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "win/registry.h"
#include "win/sim/core/path_resolver.h"
#include "win/sim/core/session.h"
#include "win/sim/core/unique_fd.h"
#include "win/sim/files/pending_moves.h"
#include "win/sim/processes/process_table.h"
#include "win/sim/registry/registry_state.h"
#include "win/sim/system/reboot_testing.h"

namespace vx::win::sim {
namespace {

// The limit for each process waited on, not for all of them together.
constexpr int kEndWaitMs = 10'000;

// Ends the machine's processes (never a host process outside it) and waits
// for them to go.
void EndProcesses(const Machine& m) {
  // Signalling all of them before waiting lets them end side by side.
  std::vector<UniqueFd> ending;
  for (const ProcessRecord& r : LiveProcesses(m)) {
    if (r.pid == static_cast<DWORD>(::getpid())) continue;
    // A pidfd stays tied to this process, so a reused pid cannot draw the signal to another one.
    // Opening fails if the process is already gone.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, r.pid, 0)));
    if (!pidfd.valid()) continue;
    if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) == 0) {
      ending.push_back(std::move(pidfd));
    }
  }
  for (const UniqueFd& fd : ending) {
    // A pidfd becomes readable when its process ends. After a timeout the restart goes on
    // regardless.
    pollfd ready{.fd = fd.get(), .events = POLLIN, .revents = 0};
    (void)::poll(&ready, 1, kEndWaitMs);
  }
}

std::string WindowsPath(std::string_view listed) {
  if (listed.starts_with("!")) listed.remove_prefix(1);
  if (listed.starts_with("\\??\\")) listed.remove_prefix(4);
  return std::string(listed);
}

// Carries out one pair: an empty target means delete, another one means move. A source that no
// longer exists is skipped.
void Carry(const Machine& m, const std::string& source, const std::string& target) {
  auto from = ResolvePath(m, WindowsPath(source));
  if (!from.ok() || !from.value.exists) return;
  if (target.empty()) {
    // A folder with something left in it is not removed.
    if (S_ISDIR(from.value.lst.st_mode)) {
      (void)::rmdir(from.value.host.c_str());
    } else {
      (void)::unlink(from.value.host.c_str());
    }
    return;
  }
  auto to = MapPathLeniently(m, WindowsPath(target));
  if (!to.ok()) return;
  struct stat st {};
  // rename() would silently overwrite, so an existing target without "!" has to stop the move
  // here. lstat also counts a dangling link as existing.
  if (!target.starts_with("!") && ::lstat(to.value.c_str(), &st) == 0) return;
  (void)::rename(from.value.host.c_str(), to.value.c_str());
}

}  // namespace

std::string RebootMachine() {
  {
    Session s = OpenSession();
    if (s.error()) return "the machine cannot be opened";
    EndProcesses(s.machine());
  }
  Session s = OpenSession();
  if (s.error()) return "the machine cannot be opened";
  RegistryState registry;
  if (ReadRegistry(s.machine(), &registry) != 0) return "the registry cannot be read";
  RegistryKey* key = FindKeyByFullPath(registry, kSessionManagerKey);
  const RegValue* listed = key != nullptr ? key->Value(kPendingRenames) : nullptr;
  if (listed == nullptr) return {};
  const std::vector<std::string> operations = listed->strings;
  // Strings come in source and target pairs. Writing i + 1 < size leaves out an unpaired last
  // string and copes with an empty list.
  for (std::size_t i = 0; i + 1 < operations.size(); i += 2) {
    Carry(s.machine(), operations[i], operations[i + 1]);
  }
  // Cleared only after the moves; if the write fails the list stays, and a repeat skips sources
  // that are already gone.
  key->DeleteValue(kPendingRenames);
  if (WriteRegistry(s.machine(), registry) != 0) return "the registry cannot be written";
  return {};
}

}  // namespace vx::win::sim
