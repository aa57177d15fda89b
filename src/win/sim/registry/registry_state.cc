#include "win/sim/registry/registry_state.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "win/errors.h"
#include "win/sim/core/state_cache.h"
#include "win/sim/core/state_file.h"
#include "win/sim/core/text.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

constexpr int kFormat = 1;

bool LessIgnoringCase(std::string_view a, std::string_view b) {
  return LowerAscii(a) < LowerAscii(b);
}

const char* TypeName(DWORD type) {
  switch (type) {
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_QWORD:
      return "REG_QWORD";
  }
  return nullptr;
}

DWORD TypeFrom(const std::string& name) {
  for (DWORD t : {REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_MULTI_SZ, REG_QWORD}) {
    if (name == TypeName(t)) return t;
  }
  throw std::invalid_argument("unknown value type " + name);
}

json ValueJson(const std::string& name, const RegValue& v) {
  json data;
  switch (v.type) {
    case REG_DWORD:
    case REG_QWORD:
      data = v.number;
      break;
    case REG_MULTI_SZ:
      data = v.strings;
      break;
    default:
      data = v.text;
  }
  return {{"name", name}, {"type", TypeName(v.type)}, {"data", data}};
}

std::pair<std::string, RegValue> ValueFrom(const json& j) {
  RegValue v;
  v.type = TypeFrom(j.at("type").get<std::string>());
  const json& data = j.at("data");
  if (v.type == REG_DWORD) {
    v.number = data.get<DWORD>();
  } else if (v.type == REG_QWORD) {
    v.number = data.get<ULONG64>();
  } else if (v.type == REG_MULTI_SZ) {
    v.strings = data.get<std::vector<std::string>>();
  } else {
    v.text = data.get<std::string>();
  }
  return {j.at("name").get<std::string>(), std::move(v)};
}

json KeyJson(const RegistryKey& key) {
  json values = json::array(), subkeys = json::array();
  for (const auto& [name, value] : key.values) values.push_back(ValueJson(name, value));
  for (const RegistryKey& k : key.subkeys) subkeys.push_back(KeyJson(k));
  return {{"name", key.name}, {"values", values}, {"subkeys", subkeys}};
}

RegistryKey KeyFrom(const json& j) {
  RegistryKey key{.name = j.at("name").get<std::string>()};
  for (const json& v : j.at("values")) key.values.push_back(ValueFrom(v));
  for (const json& k : j.at("subkeys")) key.subkeys.push_back(KeyFrom(k));
  std::stable_sort(
      key.subkeys.begin(), key.subkeys.end(),
      [](const RegistryKey& a, const RegistryKey& b) { return LessIgnoringCase(a.name, b.name); });
  return key;
}

RegistryKey& Path(RegistryKey& root, std::string_view path) {
  RegistryKey* key = &root;
  std::vector<std::string> parts = SplitKeyPath(path).value_or(std::vector<std::string>{});
  for (const std::string& part : parts) key = &key->EnsureSubkey(part);
  return *key;
}

}  // namespace

RegistryKey* RegistryKey::Subkey(std::string_view want) {
  for (RegistryKey& k : subkeys) {
    if (EqualsIgnoreCase(k.name, want)) return &k;
  }
  return nullptr;
}

RegistryKey& RegistryKey::EnsureSubkey(std::string_view want) {
  if (RegistryKey* k = Subkey(want)) return *k;
  auto at = std::upper_bound(
      subkeys.begin(), subkeys.end(), want,
      [](std::string_view w, const RegistryKey& k) { return LessIgnoringCase(w, k.name); });
  return *subkeys.insert(at, RegistryKey{.name = std::string(want)});
}

const RegValue* RegistryKey::Value(std::string_view want) const {
  for (const auto& [name, value] : values) {
    if (EqualsIgnoreCase(name, want)) return &value;
  }
  return nullptr;
}

void RegistryKey::SetValue(std::string_view want, RegValue value) {
  for (auto& [name, existing] : values) {
    if (EqualsIgnoreCase(name, want)) {
      existing = std::move(value);
      return;
    }
  }
  values.emplace_back(std::string(want), std::move(value));
}

bool RegistryKey::DeleteValue(std::string_view want) {
  return std::erase_if(values, [&](const auto& v) { return EqualsIgnoreCase(v.first, want); }) > 0;
}

RegistryState DefaultRegistry(const MachineTraits& traits) {
  RegistryState r;
  RegistryKey& hklm = r.local_machine;
  RegistryKey& tcpip = Path(hklm, "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters");
  tcpip.SetValue("Hostname", RegValue::Sz(traits.computer_name));
  tcpip.SetValue("NV Hostname", RegValue::Sz(traits.computer_name));
  tcpip.SetValue("Domain", RegValue::Sz(""));
  tcpip.SetValue("IPEnableRouter", RegValue::Dword(0));
  Path(hklm, kNetworkClassKey).SetValue("Class", RegValue::Sz("Net"));
  Path(hklm, "SOFTWARE\\Microsoft\\Cryptography")
      .SetValue("MachineGuid", RegValue::Sz(traits.machine_guid));
  RegistryKey& version = Path(hklm, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  version.SetValue("CurrentMajorVersionNumber", RegValue::Dword(traits.major));
  version.SetValue("CurrentMinorVersionNumber", RegValue::Dword(traits.minor));
  version.SetValue("CurrentBuild", RegValue::Sz(std::to_string(traits.build)));
  version.SetValue("CurrentBuildNumber", RegValue::Sz(std::to_string(traits.build)));
  // Windows 11 keeps this text too.
  version.SetValue("ProductName", RegValue::Sz("Windows 10 Pro"));
  (void)Path(hklm, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
  (void)Path(r.current_user, "Software");
  Path(r.current_user, "Control Panel\\International")
      .SetValue("LocaleName", RegValue::Sz("zh-CN"));
  return r;
}

std::string LoadRegistry(const Machine& m, RegistryState* state) {
  std::optional<StateStamp> stamp = StampStateFile(m, kRegistryFile);
  KeptState<RegistryState>& kept = KeptStateOf<RegistryState>(m);
  if (const RegistryState* known = kept.Find(stamp)) {
    *state = *known;
    return {};
  }
  std::string path = MachineFile(m, kRegistryFile);
  JsonFile file = ReadJsonFile(path);
  if (!file.error.empty()) return file.error;
  if (!file.found) {
    *state = DefaultRegistry(m.traits);
    kept.Keep(stamp, *state);
    return {};
  }
  try {
    if (file.value.at("format").get<int>() != kFormat) {
      return path + " is not of format " + std::to_string(kFormat);
    }
    state->local_machine = KeyFrom(file.value.at("HKEY_LOCAL_MACHINE"));
    state->current_user = KeyFrom(file.value.at("HKEY_CURRENT_USER"));
  } catch (const std::exception& e) {
    return path + ": " + e.what();
  }
  kept.Keep(stamp, *state);
  return {};
}

std::string StoreRegistry(const Machine& m, const RegistryState& state) {
  json doc = {{"format", kFormat},
              {"HKEY_LOCAL_MACHINE", KeyJson(state.local_machine)},
              {"HKEY_CURRENT_USER", KeyJson(state.current_user)}};
  KeptState<RegistryState>& kept = KeptStateOf<RegistryState>(m);
  NoteStateStore(m, kRegistryFile);
  if (std::string err = WriteJsonFile(MachineFile(m, kRegistryFile), doc); !err.empty()) {
    kept.Forget();
    return err;
  }
  // What a read of the file gives, not the caller's state.
  try {
    RegistryState stored;
    stored.local_machine = KeyFrom(doc.at("HKEY_LOCAL_MACHINE"));
    stored.current_user = KeyFrom(doc.at("HKEY_CURRENT_USER"));
    kept.Keep(StampStateFile(m, kRegistryFile), stored);
  } catch (const std::exception&) {
    kept.Forget();
  }
  return {};
}

DWORD ReadRegistry(const Machine& m, RegistryState* state) {
  return StateFileStatus(LoadRegistry(m, state));
}

DWORD WriteRegistry(const Machine& m, const RegistryState& state) {
  return StateFileStatus(StoreRegistry(m, state));
}

std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path) {
  std::vector<std::string> parts;
  if (path.empty()) return parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty()) return std::nullopt;
    parts.emplace_back(part);
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

RegistryKey* RootKey(RegistryState& state, HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return &state.local_machine;
  if (root == HKEY_CURRENT_USER) return &state.current_user;
  return nullptr;
}

RegistryKey* FindKey(RegistryKey& root, const std::vector<std::string>& path) {
  RegistryKey* key = &root;
  for (const std::string& part : path) {
    key = key->Subkey(part);
    if (key == nullptr) return nullptr;
  }
  return key;
}

RegistryKey* FindKeyByFullPath(RegistryState& state, std::string_view full_path, bool create) {
  std::size_t slash = full_path.find('\\');
  std::string_view root_name = full_path.substr(0, slash);
  RegistryKey* root = nullptr;
  if (EqualsIgnoreCase(root_name, "HKEY_LOCAL_MACHINE") || EqualsIgnoreCase(root_name, "HKLM")) {
    root = &state.local_machine;
  } else if (EqualsIgnoreCase(root_name, "HKEY_CURRENT_USER") ||
             EqualsIgnoreCase(root_name, "HKCU")) {
    root = &state.current_user;
  }
  if (root == nullptr) return nullptr;
  auto parts = SplitKeyPath(slash == std::string_view::npos ? "" : full_path.substr(slash + 1));
  if (!parts) return nullptr;
  if (!create) return FindKey(*root, *parts);
  RegistryKey* key = root;
  for (const std::string& part : *parts) key = &key->EnsureSubkey(part);
  return key;
}

}  // namespace vx::win::sim
