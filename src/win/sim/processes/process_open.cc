// OpenProcess over the machine's process table, and Tool Help snapshots of
// it.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "win/errors.h"
#include "win/process.h"
#include "win/sim/core/errno_map.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/processes/opened_process.h"
#include "win/sim/processes/process_table.h"
#include "win/sim/sockets/process_liveness.h"
#include "win/tlhelp32.h"

namespace vx::win {
namespace {

// The entries are fixed when the snapshot is taken, so processes that start or end later don't
// disturb a walk. The position belongs to the object, so threads stepping through one handle share
// it.
class SnapshotObject : public sim::KernelObject {
 public:
  explicit SnapshotObject(std::vector<PROCESSENTRY32W> entries) : entries(std::move(entries)) {}
  const std::vector<PROCESSENTRY32W> entries;
  std::mutex mu;
  std::size_t next = 0;  // guarded by mu
};

// Accepts both separators: "C:\Tools\a.exe" and "C:/Tools/a.exe" both give "a.exe", and a bare
// name comes back whole.
std::string ExeFileName(const std::string& image) {
  auto at = image.find_last_of("\\/");
  return at == std::string::npos ? image : image.substr(at + 1);
}

// Shared by Process32FirstW and Process32NextW, which differ in the rewind and in the name the
// call is announced under.
DWORD Step(HANDLE snapshot, PROCESSENTRY32W* entry, bool first, const char* function) {
  auto object = sim::FindHandleAs<SnapshotObject>(snapshot);
  sim::Session call = sim::BeginCall(function, "");
  if (call.error()) return call.error();
  if (!object) return ERROR_INVALID_HANDLE;
  if (entry == nullptr) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(object->mu);
  if (first) object->next = 0;
  // At the end neither the position nor *entry changes, so further calls give the same error until
  // a rewind. An empty snapshot gives it on the first call.
  if (object->next >= object->entries.size()) return ERROR_NO_MORE_FILES;
  *entry = object->entries[object->next++];
  return 0;
}

}  // namespace

namespace sim {

// A zero timeout makes this a check without waiting; a pidfd turns readable when its process ends.
bool OpenedProcess::Ended() const {
  pollfd ready{.fd = pidfd.get(), .events = POLLIN, .revents = 0};
  return ::poll(&ready, 1, 0) > 0;
}

}  // namespace sim

// Opens a process in three steps: find its live record, take a descriptor for the id, then compare
// start times to prove that both mean the same process. The access rights are only stored here;
// the calls that use the handle check them.
WinResult<HANDLE> OpenProcess(DWORD desired_access, bool inherit_handle, DWORD process_id) {
  (void)inherit_handle;  // children get only their standard handles here
  sim::Session call = sim::BeginCall("OpenProcess", std::to_string(process_id));
  if (call.error()) return {nullptr, call.error()};
  // The record supplies the start time to compare and the image name, and an id that the machine
  // doesn't list is refused even if the host has such a process.
  auto record = sim::LiveProcess(call.machine(), process_id);
  if (!record) return {nullptr, ERROR_INVALID_PARAMETER};
  sim::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, process_id, 0)));
  if (!pidfd.valid()) {
    // ESRCH means that the process ended after the look-up, so the caller gets the same answer as
    // for an unknown id.
    return {nullptr, errno == ESRCH ? ERROR_INVALID_PARAMETER : sim::WinErrorFromErrno(errno)};
  }
  // The id may have passed to another process between the look-up and the
  // descriptor.
  if (sim::ProcessStartTime(process_id) != record->start) return {nullptr, ERROR_INVALID_PARAMETER};
  auto object = std::make_shared<sim::OpenedProcess>(process_id, std::move(pidfd), desired_access,
                                                     record->image);
  return {sim::AddHandle(std::move(object)), 0};
}

WinResult<HANDLE> CreateToolhelp32Snapshot(DWORD flags, DWORD process_id) {
  (void)process_id;
  sim::Session call = sim::BeginCall("CreateToolhelp32Snapshot", "");
  if (call.error()) return {INVALID_HANDLE_VALUE, call.error()};
  if (flags != TH32CS_SNAPPROCESS) return {INVALID_HANDLE_VALUE, ERROR_INVALID_PARAMETER};
  std::string error;
  std::vector<PROCESSENTRY32W> entries;
  // Copies the id, parent and bare file name of each live process while the session is held.
  for (const sim::ProcessRecord& r : sim::LiveProcesses(call.machine(), &error)) {
    entries.push_back({.th32ProcessID = r.pid,
                       .th32ParentProcessID = r.parent,
                       .szExeFile = ExeFileName(r.image)});
  }
  // Checked after the loop because LiveProcesses reports failure through the string; entries
  // gathered by then are dropped rather than passed off as a full list.
  if (!error.empty()) return {INVALID_HANDLE_VALUE, sim::StateFileStatus(error)};
  return {sim::AddHandle(std::make_shared<SnapshotObject>(std::move(entries))), 0};
}

// Rewinds first, so one snapshot can be walked again from its start.
DWORD Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  return Step(snapshot, entry, true, "Process32FirstW");
}

DWORD Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  return Step(snapshot, entry, false, "Process32NextW");
}

}  // namespace vx::win
