// CreateMutexW over the machine's named objects: each named mutex lives in
// named_objects.json with a row per open handle (process, its start time,
// the handle's object), and is gone once no live process holds it. Rows of
// ended processes, and this process's rows for handles it closed, are
// dropped as the file is read, so nothing needs to run at a close or an
// exit.
#include <atomic>
#include <nlohmann/json.hpp>
#include <string>

#include "win/errors.h"
#include "win/process.h"
#include "win/sim/core/handle_table.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/files/sddl.h"
#include "win/sim/sockets/process_liveness.h"
#include "win/sim/synch/synch_testing.h"
#include "win/synch.h"

namespace vx::win {
namespace sim {
namespace {

using nlohmann::json;

constexpr int kFormat = 1;
constexpr std::string_view kFile = "named_objects.json";
constexpr std::string_view kLocalPrefix = "Local\\";
constexpr std::string_view kGlobalPrefix = "Global\\";

// Numbers the mutex objects of this process. Another process counts from 1 too, so a number means
// something only together with the process it belongs to.
std::atomic<std::uint64_t> next_object{1};

// What a mutex handle refers to. It holds no lock state; the name and serial tie the handle to its
// holder row in the file.
class MutexObject final : public KernelObject {
 public:
  MutexObject(std::string name, std::uint64_t serial) : name_(std::move(name)), serial_(serial) {}
  std::string FaultArgument() const override { return name_; }
  const std::string& name() const { return name_; }
  std::uint64_t serial() const { return serial_; }

 private:
  std::string name_;
  std::uint64_t serial_;
};

// One open handle. The start time tells the process from a later one that was given the same pid,
// and `object` is the serial of the handle's MutexObject within that process.
struct HolderRow {
  DWORD pid = 0;
  std::uint64_t process_start = 0;
  std::uint64_t object = 0;
};

// The descriptor, initial ownership and creator come from the call that made the mutex; later
// opens only add holders.
struct MutexRow {
  std::string name;
  std::string sddl;
  bool initially_owned = false;
  DWORD creator = 0;
  std::vector<HolderRow> holders;
};

struct NamedObjectsState {
  std::vector<MutexRow> mutexes;
};

// Whether this process still has the handle of `object` for `name` open.
bool OwnHandleOpen(const std::string& name, std::uint64_t object) {
  return AnyHandle([&](const KernelObject& o) {
    // The handle table holds other kinds of objects as well, hence the cast and the null test.
    const auto* m = dynamic_cast<const MutexObject*>(&o);
    return m != nullptr && m->serial() == object && m->name() == name;
  });
}

// A row saying pid 40 started at 100 is dead once pid 40 is a process started at 900. For this
// process the handle must also still be open; another process's handles cannot be seen from here,
// so its rows count for as long as it runs.
bool HolderAlive(const std::string& name, const HolderRow& h) {
  if (ProcessStartTime(h.pid) != h.process_start) return false;
  return h.pid != GetCurrentProcessId() || OwnHandleOpen(name, h.object);
}

std::string Load(const Machine& m, NamedObjectsState* state) {
  return LoadStateFile(
      MachineFile(m, kFile), kFormat, state, [](const json& doc, NamedObjectsState& out) {
        for (const json& j : doc.at("mutexes")) {
          MutexRow row{.name = j.at("name").get<std::string>(),
                       .sddl = j.at("sddl").get<std::string>(),
                       .initially_owned = j.at("initially_owned").get<bool>(),
                       .creator = j.at("creator").get<DWORD>()};
          for (const json& h : j.at("holders")) {
            HolderRow holder{.pid = h.at("pid").get<DWORD>(),
                             .process_start = h.at("process_start").get<std::uint64_t>(),
                             .object = h.at("object").get<std::uint64_t>()};
            // Dead rows are left out of the state in memory; they leave the file when that state
            // is next stored.
            if (HolderAlive(row.name, holder)) row.holders.push_back(holder);
          }
          // A mutex whose holders are all gone disappears here, so the next CreateMutexW for its
          // name makes a new one and does not report that it exists.
          if (!row.holders.empty()) out.mutexes.push_back(std::move(row));
        }
      });
}

std::string Store(const Machine& m, const NamedObjectsState& state) {
  json mutexes = json::array();
  for (const MutexRow& r : state.mutexes) {
    json holders = json::array();
    for (const HolderRow& h : r.holders) {
      holders.push_back({{"pid", h.pid}, {"process_start", h.process_start}, {"object", h.object}});
    }
    mutexes.push_back({{"name", r.name},
                       {"sddl", r.sddl},
                       {"initially_owned", r.initially_owned},
                       {"creator", r.creator},
                       {"holders", holders}});
  }
  return WriteJsonFile(MachineFile(m, kFile), {{"format", kFormat}, {"mutexes", mutexes}});
}

// Names without a prefix are local, so "Local\app" and "app" are the same mutex. "Global\app"
// keeps its prefix and stays a separate one.
std::string_view ObjectName(std::string_view name) {
  if (name.starts_with(kLocalPrefix)) name.remove_prefix(kLocalPrefix.size());
  return name;
}

// Allows a backslash only as part of one leading "Global\": "Global\app" is valid, "Global\a\b"
// and "other\app" are not. The prefix must match in case.
bool ValidName(std::string_view name) {
  if (name.starts_with(kGlobalPrefix)) name.remove_prefix(kGlobalPrefix.size());
  return name.find('\\') == std::string_view::npos;
}

}  // namespace

std::vector<NamedMutexRecord> NamedMutexes() {
  Session s = OpenSession();
  if (s.error()) return {};
  NamedObjectsState state;
  (void)Load(s.machine(), &state);
  std::vector<NamedMutexRecord> out;
  for (const MutexRow& r : state.mutexes) {
    NamedMutexRecord rec{
        .name = r.name, .sddl = r.sddl, .initially_owned = r.initially_owned, .creator = r.creator};
    // There is one entry per open handle, so a process holding two handles has its pid listed
    // twice.
    for (const HolderRow& h : r.holders) rec.holders.push_back(h.pid);
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace sim

// Finds or makes the named mutex and adds a holder row for the new handle, keeping the session
// from the load to the store. The handle and the error in the result are separate: opening an
// existing mutex gives a valid handle together with ERROR_ALREADY_EXISTS.
HandleResult CreateMutexW(const SECURITY_ATTRIBUTES* attributes, bool initial_owner,
                          std::string_view name) {
  sim::Session call = sim::BeginCall("CreateMutexW", name);
  if (call.error()) return {nullptr, call.error()};
  const std::uint64_t serial = sim::next_object++;
  const std::string object_name(sim::ObjectName(name));
  // An unnamed mutex, which a bare "Local\" gives too, cannot be opened by name, so it gets a
  // handle but no row, and the state file is not touched.
  if (object_name.empty()) {
    return {sim::AddHandle(std::make_shared<sim::MutexObject>("", serial)), 0};
  }
  if (!sim::ValidName(object_name)) return {nullptr, ERROR_INVALID_NAME};

  sim::NamedObjectsState state;
  if (DWORD err = sim::StateFileStatus(sim::Load(call.machine(), &state))) return {nullptr, err};
  const DWORD me = GetCurrentProcessId();
  // The start time comes from the same function HolderAlive compares with, so the row matches for
  // as long as this process runs.
  const sim::HolderRow holder{
      .pid = me, .process_start = sim::ProcessStartTime(me), .object = serial};
  DWORD last_error = 0;
  sim::MutexRow* row = nullptr;
  for (sim::MutexRow& r : state.mutexes) {
    if (r.name == object_name) row = &r;
  }
  if (row != nullptr) {
    // The attributes and initial_owner of this call are not used when the mutex exists; its row
    // keeps the creator's values.
    row->holders.push_back(holder);
    last_error = ERROR_ALREADY_EXISTS;
  } else {
    const SecurityDescriptor* sd = attributes ? attributes->lpSecurityDescriptor : nullptr;
    state.mutexes.push_back({.name = object_name,
                             .sddl = sd ? sim::FormatSddl(*sd, sim::kAllParts) : "",
                             .initially_owned = initial_owner,
                             .creator = me,
                             .holders = {holder}});
  }
  // The handle first: the rows read back only the handles this process has
  // open.
  HANDLE h = sim::AddHandle(std::make_shared<sim::MutexObject>(object_name, serial));
  // If the row could not be stored, the handle is taken back, so the caller is not left with an
  // open handle the file knows nothing of.
  if (DWORD err = sim::StateFileStatus(sim::Store(call.machine(), state))) {
    (void)sim::RemoveHandle(h);
    return {nullptr, err};
  }
  return {h, last_error};
}

}  // namespace vx::win
