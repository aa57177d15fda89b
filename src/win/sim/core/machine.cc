/*
 * Locates, locks, creates and loads a machine folder. OpenMachineLock comes first: it sets the
 * folder, maps the store counts and the mutex from the lock file, and returns with the mutex held.
 * MachineFolderIsBlank then tells whether the folder holds nothing but remains of a creation,
 * WriteNewMachine fills it, and LoadMachine reads the traits back. The description file is what
 * marks a machine as complete. Functions that return an error text return an empty one for
 * success.
 */
#include "win/sim/core/machine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "win/sim/core/env_lock.h"
#include "win/sim/core/state_file.h"

namespace vx::win::sim {
namespace {

// Written into each description and compared on load, so changing it makes LoadMachine refuse the
// machines already on disk.
constexpr int kFormat = 1;
constexpr std::string_view kLockName = "lock";

// Reads errno itself, so it must be called straight after the call that failed.
std::string Errno(std::string_view what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// From working directory "/w", "a/../m/" becomes "/w/m". A path that is already absolute only
// loses its trailing slashes, and "/" stays as it is.
std::string Absolute(std::string dir) {
  if (!dir.starts_with('/')) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(dir, ec);
    if (!ec) dir = abs.lexically_normal().string();
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Whether an entry of the machine folder is the lock or something an
// interrupted creation left.
bool IsCreationLeftover(std::string_view name) {
  // Of the description only the temporary file is accepted here; a finished one means a complete
  // machine.
  if (name == kLockName || IsTemporaryOf(name, kDescriptionFile)) return true;
  for (const MachinePart& part : NewMachineParts()) {
    if (name == part.name || IsTemporaryOf(name, part.name)) return true;
  }
  return false;
}

// Removes everything but the lock file, so it must run only on a folder whose contents may go. The
// lock stays because a process opening the path after a removal would create and lock a different
// file. Paths are gathered first, so that nothing is deleted during the listing.
std::string ClearInterruptedCreation(const std::string& dir) {
  std::vector<std::filesystem::path> doomed;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().native() != kLockName) doomed.push_back(it->path());
  }
  if (ec) return "list " + dir + ": " + ec.message();
  for (const std::filesystem::path& path : doomed) {
    std::filesystem::remove_all(path, ec);
    if (ec) return "remove " + path.string() + ": " + ec.message();
  }
  return {};
}

}  // namespace

std::string MachineDirFromEnvironment() {
  std::string dir;
  {
    std::lock_guard lock(EnvironmentMutex());
    const char* named = std::getenv(kMachineEnv);
    // Copied while the mutex is held: a later setenv may invalidate the pointer from getenv.
    if (named != nullptr) dir = named;
  }
  if (dir.empty()) return dir;
  return Absolute(std::move(dir));
}

std::string OpenMachineLock(const std::string& dir, Machine* m) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "create " + dir + ": " + ec.message();
  m->dir = dir;
  std::string path = dir + "/" + std::string(kLockName);
  m->lock = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!m->lock.valid()) return Errno("open", path);
  // The flock keeps two processes from setting the lock file up at once.
  while (::flock(m->lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Errno("lock", path);
  }
  std::string err = m->store_counts.Map(m->lock.get());
  if (err.empty()) err = m->mutex.Map(m->lock.get());
  ::flock(m->lock.get(), LOCK_UN);
  // Looked at only after the flock is dropped, so a failed mapping does not leave other processes
  // blocked on it.
  if (!err.empty()) return err;
  // Taken without the flock: waiting here while holding it would keep other processes from mapping
  // the file. On success the mutex stays locked for the caller.
  if (!m->mutex.Lock()) return Errno("lock", path);
  return {};
}

// True for an empty folder; false for one that cannot be listed, a missing one included, since the
// error is left in ec.
bool MachineFolderIsBlank(const std::string& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (!IsCreationLeftover(it->path().filename().native())) return false;
  }
  return !ec;
}

void OutwaitFolderTrust() { std::this_thread::sleep_for(kFolderTrust); }

std::string WriteNewMachine(const Machine& locked, const MachineTraits& traits) {
  const std::string& dir = locked.dir;
  // Before anything is cleared: a process that kept the machine made before
  // reads it afresh.
  locked.store_counts.Raise(kDescriptionFile);
  if (std::string err = ClearInterruptedCreation(dir); !err.empty()) return err;
  // The parts are written through a Machine that has only its folder and traits set; it never went
  // through OpenMachineLock, so a part's writer must not rely on its lock or store counts.
  Machine made;
  made.dir = dir;
  made.traits = traits;
  for (const MachinePart& part : NewMachineParts()) {
    if (std::string err = part.write(made); !err.empty()) return err;
  }
  // Written last: its presence says the machine is complete.
  nlohmann::json doc = {
      {"format", kFormat},
      {"version", {{"major", traits.major}, {"minor", traits.minor}, {"build", traits.build}}},
      {"elevated", traits.elevated},
      {"computer_name", traits.computer_name},
      {"machine_guid", traits.machine_guid},
      {"time_zone_bias", traits.time_zone_bias},
  };
  return WriteJsonFile(dir + "/" + std::string(kDescriptionFile), doc);
}

// Needs the folder set and the store counts mapped. The whole description is checked before a
// trait is assigned, so a refused file leaves the traits as they were.
std::string LoadMachine(Machine* m) {
  std::string path = MachineFile(*m, kDescriptionFile);
  JsonFile file = ReadJsonFile(path);
  if (!file.error.empty()) return file.error;
  if (!file.found) return path + " is missing";
  const nlohmann::json& doc = file.value;
  auto is_uint = [](const nlohmann::json& j, const char* key) {
    return j.is_object() && j.contains(key) && j[key].is_number_unsigned();
  };
  auto is_string = [&](const char* key) { return doc.contains(key) && doc[key].is_string(); };
  // The order matters: operator[] on a const json must not be given an absent key, so each lookup
  // stands behind a contains check. Numbers must be unsigned integers: 10 passes, -1 and 10.0 do
  // not.
  if (!doc.is_object() || !is_uint(doc, "format") || doc["format"] != kFormat ||
      !doc.contains("version") || !is_uint(doc["version"], "major") ||
      !is_uint(doc["version"], "minor") || !is_uint(doc["version"], "build") ||
      !doc.contains("elevated") || !doc["elevated"].is_boolean() || !is_string("computer_name") ||
      !is_string("machine_guid") ||
      (doc.contains("time_zone_bias") && !doc["time_zone_bias"].is_number_integer())) {
    return path + " is not a machine description of format " + std::to_string(kFormat);
  }
  m->traits.major = doc["version"]["major"].get<ULONG>();
  m->traits.minor = doc["version"]["minor"].get<ULONG>();
  m->traits.build = doc["version"]["build"].get<ULONG>();
  m->traits.elevated = doc["elevated"].get<bool>();
  m->traits.computer_name = doc["computer_name"].get<std::string>();
  m->traits.machine_guid = doc["machine_guid"].get<std::string>();
  // Machines made before the zone was a trait run on UTC.
  m->traits.time_zone_bias = doc.value("time_zone_bias", std::int32_t{0});
  // WriteNewMachine raises this count, so a kept machine whose number differs from the current
  // count was loaded before the folder was made anew.
  m->made = m->store_counts.Of(kDescriptionFile);
  return {};
}

}  // namespace vx::win::sim
