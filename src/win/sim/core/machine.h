// One simulated PC: the folder that holds it, and the parts of it that never
// change after it was made (its MachineTraits). Everything that does change is
// read from the folder under the machine lock.
//
// Layout of the folder (each family's files are its own to read and write):
//   machine.json   its MachineTraits (version, elevation, names, guid)
//   dpapi.key      the machine's DPAPI key, hex
//   faults.json    declared faults (absent when there are none)
//   held/          one marker per call a hold fault keeps waiting
//   network.json   adapters, interface rows, addresses, routes, as of its
//                  last rewrite; network.journal the changes since
//   registry.json  the registry's keys and values; registry.journal the
//                  changes since (state_journal.h)
//   filtering.json the filtering engine's providers and filters (absent: none)
//   services.json  services, their states and how a start goes (absent: none)
//   wlan.json      WLAN interfaces and the hosted network (absent: none, unavailable)
//   arp.json       the ARP cache (absent: empty)
//   firewall.json  the firewall's rules (absent: none)
//   sharing.json   which connections share, and how (absent: none)
//   shell.json     the default browser and every ShellExecuteW call (absent:
//                  no browser, no calls)
//   named_objects.json  named mutexes and the processes holding them
//                  (absent: none)
//   fs/c/...       drive C: (one folder per drive letter)
//   fs/unc/<server>/<share>/...
//   lock           the count of stores per state file (store_counts.h), then
//                  the machine mutex every call of every process takes
//                  (machine_mutex.h)
//
// machine.json is written last, so its presence means a whole machine; a
// folder with only the lock and what a creation writes before it is an
// interrupted creation, made afresh under the lock.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>

#include "win/sim/core/machine_mutex.h"
#include "win/sim/core/store_counts.h"
#include "win/sim/core/testing.h"
#include "win/sim/core/unique_fd.h"

namespace vx::win::sim {

struct Machine {
  std::string dir;
  MachineTraits traits;
  UniqueFd lock;
  StoreCounts store_counts;  // mapped from the lock
  MachineMutex mutex;        // mapped from the lock
  // The count of creations in this folder when it was read: another one
  // since means another machine.
  std::uint64_t made = 0;
  // When this process last found the lock file still in the folder; guarded
  // by the process mutex.
  mutable std::chrono::steady_clock::time_point lock_seen{};
  // What the families keep of this machine in this process, by type (see
  // MachineCache); guarded by the process mutex.
  mutable std::map<std::type_index, std::shared_ptr<void>> caches;
};

// A family's per-process record of one machine (a cache of what it read),
// made empty on first use. It goes with the machine object: a machine made
// afresh in the same folder starts without one. The caller holds the
// session.
template <class T>
T& MachineCache(const Machine& m) {
  std::shared_ptr<void>& slot = m.caches[std::type_index(typeid(T))];
  if (!slot) slot = std::make_shared<T>();
  return *static_cast<T*>(slot.get());
}

// What a family puts into a new machine: `name` is the file or folder it
// writes in the machine's folder, `write` writes it ("" or what went
// wrong) for the machine `made`, whose dir and traits are set.
struct MachinePart {
  std::string_view name;
  std::string (*write)(const Machine& made);
};
// Every family's part of a new machine, in the order they are written
// (before machine.json). Defined where the families are put together, not
// by the core.
std::span<const MachinePart> NewMachineParts();

// How long a process trusts that its machine's folder was not removed since
// it last found the lock file there. Whoever makes a machine in a folder
// first waits this long with the new lock held (OutwaitFolderTrust): by
// then every process that trusted a machine removed from that folder has
// stopped trusting it, so its next call looks again and waits for the new
// machine, and only a call that was already running can meet the folder
// half made.
inline constexpr std::chrono::milliseconds kFolderTrust{2};
void OutwaitFolderTrust();

// Its MachineTraits; written last, so its presence means a whole machine.
inline constexpr std::string_view kDescriptionFile = "machine.json";

inline std::string MachineFile(const Machine& m, std::string_view name) {
  return m.dir + "/" + std::string(name);
}
inline std::string FileSystemRoot(const std::string& dir) { return dir + "/fs"; }

// VX_SIM_MACHINE made absolute against the current directory, so that
// nothing of the machine (links above all) depends on where a process
// happens to run; empty when it is unset or blank. There is no default
// machine: two programs started without the variable would otherwise share
// one folder without knowing it.
std::string MachineDirFromEnvironment();

// Opens `dir`'s lock file, maps what it holds and takes the machine mutex
// (released with `m`, or by m->mutex.Unlock()); the caller holds the
// process mutex. "" or what went wrong.
std::string OpenMachineLock(const std::string& dir, Machine* m);
// Whether `dir` holds no machine: nothing at all, or only the lock and what
// an interrupted creation wrote before machine.json.
bool MachineFolderIsBlank(const std::string& dir);
// Clears what an interrupted creation left in the blank folder of `locked`,
// whose mutex the caller holds, then writes every family's part and
// machine.json last.
std::string WriteNewMachine(const Machine& locked, const MachineTraits& traits);
// Reads the MachineTraits of a made machine.
std::string LoadMachine(Machine* m);

}  // namespace vx::win::sim
