/*
 * Keeps the list of a machine's processes in a JSON state file and answers which of them still
 * run. Readers go through Load, which answers from a cache while the file's stamp is unchanged;
 * RegisterProcess loads the list, prunes it and rewrites it whole through Store. Entries of ended
 * processes may stay in the file until the next registration, so queries filter with Alive.
 * Nothing here locks the load, change and store sequence, so the caller's session has to cover it.
 */
#include "win/sim/processes/process_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "win/process.h"
#include "win/sim/core/process_state.h"
#include "win/sim/core/state_cache.h"
#include "win/sim/core/state_file.h"
#include "win/sim/sockets/process_liveness.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

constexpr int kFormat = 1;

struct ProcessTable {
  std::vector<ProcessRecord> processes;
};

// What this process last read of the table, kept while no process has
// stored it since.
struct ProcessTableCache {
  // Empty until a load succeeds and again after each Store, which makes the next Load read the
  // file.
  std::optional<StateStamp> stamp;
  ProcessTable table;
};

// Each field is required: at() throws on a missing one, so the names must stay in step with
// RecordJson.
ProcessRecord RecordFrom(const json& j) {
  return {.pid = j.at("pid").get<DWORD>(),
          .start = j.at("start").get<std::uint64_t>(),
          .parent = j.at("parent").get<DWORD>(),
          .image = j.at("image").get<std::string>(),
          .dev = j.at("dev").get<dev_t>(),
          .ino = j.at("ino").get<ino_t>()};
}

json RecordJson(const ProcessRecord& r) {
  return {{"pid", r.pid},     {"start", r.start}, {"parent", r.parent},
          {"image", r.image}, {"dev", r.dev},     {"ino", r.ino}};
}

// The stamp is taken before the file is read. Should the file change in between, newer content is
// cached under an older stamp and the next call merely reads again; the other order could keep old
// content under a new stamp.
std::string Load(const Machine& m, ProcessTable* table) {
  auto stamp = StampStateFile(m, kProcessesFile);
  ProcessTableCache& cache = MachineCache<ProcessTableCache>(m);
  if (stamp && cache.stamp && *stamp == *cache.stamp) {
    *table = cache.table;
    return {};
  }
  std::string err = LoadStateFile(MachineFile(m, kProcessesFile), kFormat, table,
                                  [](const json& doc, ProcessTable& out) {
                                    for (const json& p : doc.at("processes")) {
                                      out.processes.push_back(RecordFrom(p));
                                    }
                                  });
  if (err.empty()) {
    cache.stamp = stamp;
    cache.table = *table;
  }
  return err;
}

std::string Store(const Machine& m, const ProcessTable& table) {
  json processes = json::array();
  for (const ProcessRecord& r : table.processes) processes.push_back(RecordJson(r));
  NoteStateStore(m, kProcessesFile);
  std::string err = WriteJsonFile(MachineFile(m, kProcessesFile),
                                  {{"format", kFormat}, {"processes", processes}});
  // Dropped even when the write failed, since the cached table may no longer match the file.
  MachineCache<ProcessTableCache>(m).stamp.reset();
  return err;
}

// A record of pid 500 with start 9000 is dead once pid 500 has start 12000. Start 0 means no start
// time was known and must not match another 0.
bool Alive(const ProcessRecord& r) { return r.start != 0 && ProcessStartTime(r.pid) == r.start; }

// This process, on its first call to a machine that does not know it yet.
void NoteThisProcess(const Machine& m) {
  std::string host(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", host.data(), host.size());
  // readlink cuts a long path without an error, so a result that fills the buffer may be
  // incomplete and is given up.
  if (n <= 0 || static_cast<std::size_t>(n) >= host.size()) return;
  host.resize(static_cast<std::size_t>(n));
  const DWORD self = static_cast<DWORD>(::getpid());
  ProcessTable table;
  // After a failed load the code goes on to RegisterProcess, which fails the same way and gets the
  // error printed.
  if (Load(m, &table).empty()) {
    const std::uint64_t start = ProcessStartTime(self);
    for (const ProcessRecord& r : table.processes) {
      // A child already entered by CreateProcessW keeps the image and parent recorded there.
      if (r.pid == self && r.start == start) return;
    }
  }
  std::string image = WindowsPathOf(m, host).value_or(host);
  std::string err = RegisterProcess(m, self, static_cast<DWORD>(::getppid()), image, host);
  if (!err.empty()) std::fprintf(stderr, "vx sim: processes: %s\n", err.c_str());
}

const NotesMachineOpened kNoteThisProcess(&NoteThisProcess);

}  // namespace

// With the root at /m/fs, /m/fs/c/Tools/a.exe becomes C:\Tools\a.exe and /m/fs/unc/srv/x becomes
// \\srv\x. Only the root is resolved, so `host` must already be free of symbolic links. The slash
// ending the prefix keeps /m/fs2 from matching.
std::optional<std::string> WindowsPathOf(const Machine& m, const std::string& host) {
  char* root = ::realpath(FileSystemRoot(m.dir).c_str(), nullptr);
  if (root == nullptr) return std::nullopt;
  std::string prefix = std::string(root) + "/";
  std::free(root);
  if (!host.starts_with(prefix)) return std::nullopt;
  std::string rest = host.substr(prefix.size());
  auto slash = rest.find('/');
  std::string top = rest.substr(0, slash);
  rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
  std::string out;
  if (top == "unc") {
    out = "\\\\";
  } else if (top.size() == 1 && std::isalpha(static_cast<unsigned char>(top[0]))) {
    out =
        std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(top[0])))) + ":\\";
  } else {
    return std::nullopt;
  }
  for (char c : rest) out += c == '/' ? '\\' : c;
  return out;
}

std::string RegisterProcess(const Machine& m, DWORD pid, DWORD parent, std::string image,
                            const std::string& image_host) {
  ProcessTable table;
  // A table that cannot be read is not overwritten.
  if (std::string err = Load(m, &table); !err.empty()) return err;
  std::erase_if(table.processes, [&](const ProcessRecord& r) { return r.pid == pid || !Alive(r); });
  ProcessRecord record{
      .pid = pid, .start = ProcessStartTime(pid), .parent = parent, .image = std::move(image)};
  struct stat st {};
  if (::stat(image_host.c_str(), &st) == 0) {
    record.dev = st.st_dev;
    record.ino = st.st_ino;
  }
  // One that has ended already is not kept.
  if (record.start != 0) table.processes.push_back(std::move(record));
  return Store(m, table);
}

// Prunes only the returned copy, not the file. A caller that passes no `error` cannot tell that
// the read failed.
std::vector<ProcessRecord> LiveProcesses(const Machine& m, std::string* error) {
  ProcessTable table;
  std::string err = Load(m, &table);
  if (error != nullptr) *error = err;
  std::erase_if(table.processes, [](const ProcessRecord& r) { return !Alive(r); });
  return table.processes;
}

std::optional<ProcessRecord> LiveProcess(const Machine& m, DWORD pid) {
  for (ProcessRecord& r : LiveProcesses(m)) {
    if (r.pid == pid) return std::move(r);
  }
  return std::nullopt;
}

bool IsRunningImage(const Machine& m, dev_t dev, ino_t ino) {
  // Inode 0 marks a record whose image could not be read, so it identifies no file.
  if (ino == 0) return false;
  ProcessTable table;
  if (!Load(m, &table).empty()) return false;
  // Whether a process lives is asked of the host: only of one whose image
  // this is.
  return std::any_of(table.processes.begin(), table.processes.end(), [&](const ProcessRecord& r) {
    return r.dev == dev && r.ino == ino && Alive(r);
  });
}

}  // namespace vx::win::sim
