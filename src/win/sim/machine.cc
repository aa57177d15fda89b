/*
 * Finds, locks, creates and loads the folder that holds a simulated machine. The environment names
 * the folder, OpenMachineLock creates it if needed and takes an exclusive lock on a file in it,
 * and WriteNewMachine fills it or LoadMachine reads it back. Neither of those two takes the lock
 * itself, so it should be held first. Failures come back as text, with an empty string for
 * success.
 */
#include "win/sim/machine.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "win/sim/default_layout.h"
#include "win/sim/env_lock.h"
#include "win/sim/network_state.h"
#include "win/sim/registry_state.h"
#include "win/sim/state_file.h"
#include "win/sim/text.h"

namespace vx::win::sim {
namespace {

constexpr int kFormat = 1;

// Must come right after the failed call, before anything else can change errno.
std::string Errno(std::string_view what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string MachineDirFromEnvironment() {
  // Covers the copy into the returned string too, since a change to the environment can invalidate
  // getenv's pointer. A variable set to an empty text counts as unset: with TMPDIR=/var/tmp and no
  // machine named, the result is /var/tmp/vx-sim-default.
  std::lock_guard lock(EnvironmentMutex());
  const char* dir = std::getenv(kMachineEnv);
  if (dir != nullptr && *dir != '\0') return dir;
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vx-sim-default";
}

std::string OpenMachineLock(const std::string& dir, Machine* m) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "create " + dir + ": " + ec.message();
  m->dir = dir;
  std::string path = dir + "/lock";
  // O_CLOEXEC keeps the descriptor out of programs this process starts, which could otherwise keep
  // the lock held after it is closed here.
  m->lock = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!m->lock.valid()) return Errno("open", path);
  // Waits without limit while another holder has the lock; a signal that interrupts the wait only
  // starts it again.
  while (::flock(m->lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Errno("lock", path);
  }
  // Taken from the descriptor, not the path, so the device and inode are those of the file
  // actually locked.
  struct stat st {};
  if (::fstat(m->lock.get(), &st) != 0) return Errno("stat", path);
  m->lock_dev = st.st_dev;
  m->lock_ino = st.st_ino;
  return {};
}

// The lock file is ignored because OpenMachineLock creates it before there is a machine. A folder
// that cannot be opened, or does not exist, is not blank.
bool MachineFolderIsBlank(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().filename() != "lock") return false;
  }
  return !ec;
}

std::string WriteNewMachine(const std::string& dir, const MachineSpec& spec) {
  unsigned char key[32];
  if (RAND_bytes(key, sizeof key) != 1) return "no random bytes for the DPAPI key";
  // 32 bytes become 64 hex digits; LoadMachine strips the newline and insists on 32 bytes again.
  std::string key_text = Hex(std::string_view(reinterpret_cast<const char*>(key), sizeof key));
  if (std::string err = WriteTextFile(dir + "/dpapi.key", key_text + "\n"); !err.empty()) {
    return err;
  }
  std::error_code ec;
  std::filesystem::create_directories(FileSystemRoot(dir) + "/unc", ec);
  if (ec) return "create " + FileSystemRoot(dir) + ": " + ec.message();
  if (std::string err = WriteDefaultFileSystem(FileSystemRoot(dir)); !err.empty()) return err;
  // Just enough of a Machine for the store calls, which take one: its lock and key are not set.
  Machine made;
  made.dir = dir;
  made.spec = spec;
  if (std::string err = StoreNetwork(made, DefaultNetwork()); !err.empty()) return err;
  if (std::string err = StoreRegistry(made, DefaultRegistry(spec)); !err.empty()) return err;
  // Written last: its presence says the machine is complete.
  nlohmann::json doc = {
      {"format", kFormat},
      {"version", {{"major", spec.major}, {"minor", spec.minor}, {"build", spec.build}}},
      {"elevated", spec.elevated},
      {"computer_name", spec.computer_name},
      {"machine_guid", spec.machine_guid},
  };
  return WriteJsonFile(dir + "/machine.json", doc);
}

// Needs m->dir set. The description is checked in full before m->spec is touched, but the key is
// read afterwards, so a bad key file leaves the spec already filled in.
std::string LoadMachine(Machine* m) {
  std::string path = MachineFile(*m, "machine.json");
  JsonFile file = ReadJsonFile(path);
  if (!file.error.empty()) return file.error;
  if (!file.found) return path + " is missing";
  const nlohmann::json& doc = file.value;
  // contains comes first because operator[] on a const json must not be given a missing key. A
  // negative number is not unsigned and is refused.
  auto is_uint = [](const nlohmann::json& j, const char* key) {
    return j.is_object() && j.contains(key) && j[key].is_number_unsigned();
  };
  auto is_string = [&](const char* key) { return doc.contains(key) && doc[key].is_string(); };
  if (!doc.is_object() || !is_uint(doc, "format") || doc["format"] != kFormat ||
      !doc.contains("version") || !is_uint(doc["version"], "major") ||
      !is_uint(doc["version"], "minor") || !is_uint(doc["version"], "build") ||
      !doc.contains("elevated") || !doc["elevated"].is_boolean() || !is_string("computer_name") ||
      !is_string("machine_guid")) {
    return path + " is not a machine description of format " + std::to_string(kFormat);
  }
  m->spec.major = doc["version"]["major"].get<ULONG>();
  m->spec.minor = doc["version"]["minor"].get<ULONG>();
  m->spec.build = doc["version"]["build"].get<ULONG>();
  m->spec.elevated = doc["elevated"].get<bool>();
  m->spec.computer_name = doc["computer_name"].get<std::string>();
  m->spec.machine_guid = doc["machine_guid"].get<std::string>();

  std::string key_text;
  std::string key_path = MachineFile(*m, "dpapi.key");
  if (!ReadTextFile(key_path, &key_text)) return Errno("read", key_path);
  while (!key_text.empty() && (key_text.back() == '\n' || key_text.back() == '\r')) {
    key_text.pop_back();
  }
  // The length is tested as well, since valid hex of another size, such as 32 digits for 16 bytes,
  // would decode without error.
  if (!Unhex(key_text, &m->dpapi_key) || m->dpapi_key.size() != 32) {
    return key_path + " does not hold a 32-byte key";
  }
  return {};
}

}  // namespace vx::win::sim
