// The real process environment: children inherit it, as on Windows. Names
// other than the standard ones are compared with case, unlike Windows; the
// programs spell them one way.
//
// The standard variables Windows gives every process (ProgramData, TEMP,
// COMPUTERNAME, ...) are the machine's, not the host's: a host's TMP or
// USERNAME means something else. A process answers them from the machine
// until it changes them; a change is kept in a host variable of the layer's
// own ("VX_SIM_ENV_<name>"), which children inherit, so a removal stays a
// removal for them too.
#include "win/environment.h"

#include <cstdlib>

#include "win/errors.h"
#include "win/sim/core/env_lock.h"
#include "win/sim/core/session.h"
#include "win/sim/core/text.h"
#include "win/sim/security/sids.h"
#include "win/sim/system/environment_testing.h"

namespace vx::win {

namespace sim {

std::mutex& EnvironmentMutex() {
  static std::mutex mu;
  return mu;
}

namespace {

constexpr std::string_view kChangedPrefix = "VX_SIM_ENV_";
// The value of a changed variable follows this tag; a removed one is the
// tag alone.
constexpr char kSetTag = '=';
constexpr char kRemovedTag = '-';

std::string Profile() { return std::string("C:\\Users\\") + kUserName; }

struct StandardVariable {
  std::string_view name;
  std::string (*value)(const Machine& m);
};

// Those of an interactive user's process on a 64-bit Windows: the folders
// of the machine's layout, its name and the user's.
constexpr StandardVariable kStandard[] = {
    {"ALLUSERSPROFILE", [](const Machine&) { return std::string("C:\\ProgramData"); }},
    {"APPDATA", [](const Machine&) { return Profile() + "\\AppData\\Roaming"; }},
    {"COMPUTERNAME", [](const Machine& m) { return UpperAscii(m.traits.computer_name); }},
    {"HOMEDRIVE", [](const Machine&) { return std::string("C:"); }},
    {"HOMEPATH", [](const Machine&) { return Profile().substr(2); }},
    {"LOCALAPPDATA", [](const Machine&) { return Profile() + "\\AppData\\Local"; }},
    {"OS", [](const Machine&) { return std::string("Windows_NT"); }},
    {"ProgramData", [](const Machine&) { return std::string("C:\\ProgramData"); }},
    {"ProgramFiles", [](const Machine&) { return std::string("C:\\Program Files"); }},
    {"ProgramFiles(x86)", [](const Machine&) { return std::string("C:\\Program Files (x86)"); }},
    {"PUBLIC", [](const Machine&) { return std::string("C:\\Users\\Public"); }},
    {"SystemDrive", [](const Machine&) { return std::string("C:"); }},
    {"SystemRoot", [](const Machine&) { return std::string("C:\\Windows"); }},
    {"TEMP", [](const Machine&) { return Profile() + "\\AppData\\Local\\Temp"; }},
    {"TMP", [](const Machine&) { return Profile() + "\\AppData\\Local\\Temp"; }},
    {"USERDOMAIN", [](const Machine& m) { return UpperAscii(m.traits.computer_name); }},
    {"USERNAME", [](const Machine&) { return std::string(kUserName); }},
    {"USERPROFILE", [](const Machine&) { return Profile(); }},
    {"windir", [](const Machine&) { return std::string("C:\\Windows"); }},
};

// Windows finds a variable whatever the case of its name.
const StandardVariable* FindStandard(std::string_view name) {
  for (const StandardVariable& v : kStandard) {
    if (EqualsIgnoreCase(v.name, name)) return &v;
  }
  return nullptr;
}

std::string ChangedName(const StandardVariable& v) {
  return std::string(kChangedPrefix) + std::string(v.name);
}

}  // namespace

SavedEnvironment StartStandardEnvironmentAfresh() {
  std::lock_guard lock(EnvironmentMutex());
  SavedEnvironment saved;
  for (const StandardVariable& v : kStandard) {
    std::string name = ChangedName(v);
    if (const char* old = std::getenv(name.c_str())) saved.changed.emplace_back(name, old);
    ::unsetenv(name.c_str());
  }
  return saved;
}

void RestoreStandardEnvironment(const SavedEnvironment& saved) {
  std::lock_guard lock(EnvironmentMutex());
  for (const StandardVariable& v : kStandard) ::unsetenv(ChangedName(v).c_str());
  for (const auto& [name, value] : saved.changed) ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace sim

WinResult<std::string> GetEnvironmentVariableW(std::string_view name) {
  sim::Session call = sim::BeginCall("GetEnvironmentVariableW", name);
  if (call.error()) return {{}, call.error()};
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    return {{}, ERROR_ENVVAR_NOT_FOUND};
  }
  const sim::StandardVariable* standard = sim::FindStandard(name);
  std::string key = standard != nullptr ? sim::ChangedName(*standard) : std::string(name);
  std::lock_guard lock(sim::EnvironmentMutex());
  const char* value = std::getenv(key.c_str());
  if (standard == nullptr) {
    if (value == nullptr) return {{}, ERROR_ENVVAR_NOT_FOUND};
    return {value, 0};
  }
  if (value == nullptr) return {standard->value(call.machine()), 0};
  if (value[0] == sim::kSetTag) return {value + 1, 0};
  return {{}, ERROR_ENVVAR_NOT_FOUND};
}

DWORD SetEnvironmentVariableW(std::string_view name, const std::string* value) {
  sim::Session call = sim::BeginCall("SetEnvironmentVariableW", name);
  if (call.error()) return call.error();
  if (name.empty() || name.find('=') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos ||
      (value != nullptr && value->find('\0') != std::string::npos)) {
    return ERROR_INVALID_PARAMETER;
  }
  const sim::StandardVariable* standard = sim::FindStandard(name);
  std::string key = standard != nullptr ? sim::ChangedName(*standard) : std::string(name);
  std::string kept;
  if (standard != nullptr) {
    kept = value != nullptr ? sim::kSetTag + *value : std::string(1, sim::kRemovedTag);
    value = &kept;
  }
  std::lock_guard lock(sim::EnvironmentMutex());
  int rc = value != nullptr ? ::setenv(key.c_str(), value->c_str(), 1) : ::unsetenv(key.c_str());
  return rc == 0 ? 0 : ERROR_NOT_ENOUGH_MEMORY;
}

}  // namespace vx::win
