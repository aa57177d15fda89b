/*
 * Holds the registry as two trees of keys and turns them into JSON, either as a whole document or
 * as a list of changes. Callers load a copy of the state, edit it through RegistryKey's methods
 * and store it again; RegistryJournal supplies the encoding, comparing and replaying for that.
 * Names match without regard to case but keep their spelling, and subkeys are kept sorted, which
 * insertion and the comparison rely on. Replaying a difference must rebuild the new state, so the
 * code that writes changes and ApplyChange have to be altered together.
 */
#include "win/sim/registry/registry_state.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "win/errors.h"
#include "win/sim/core/state_file.h"
#include "win/sim/core/state_journal.h"
#include "win/sim/core/text.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

constexpr int kRegistryFormat = 1;

// The one order of subkeys, shared by KeyFrom, EnsureSubkey and ChangedKey. If one of them sorted
// differently, the comparison would pair the wrong keys. Names that differ only in case are equal
// in it.
bool LessIgnoringCase(std::string_view a, std::string_view b) {
  return LowerAscii(a) < LowerAscii(b);
}

// Null for a type not listed, which ValueJson does not check for; RegSetValueExW turns such types
// away earlier. TypeFrom compares against these results, so each type in its list needs a name
// here.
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
  // An unknown type fails the whole decode rather than loading as some other type.
  throw std::invalid_argument("unknown value type " + name);
}

// Writes only the field that belongs to the type, and ValueFrom reads back the same one. The
// default case serves REG_SZ and REG_EXPAND_SZ.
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

// Rebuilds a key and everything below it; a missing member throws. Values keep the file's order,
// while subkeys are sorted again because the lookups for insertion need that. The sort is stable,
// so of two names equal but for case the first in the file stays first, and Subkey finds that one.
RegistryKey KeyFrom(const json& j) {
  RegistryKey key{.name = j.at("name").get<std::string>()};
  for (const json& v : j.at("values")) key.values.push_back(ValueFrom(v));
  for (const json& k : j.at("subkeys")) key.subkeys.push_back(KeyFrom(k));
  std::stable_sort(
      key.subkeys.begin(), key.subkeys.end(),
      [](const RegistryKey& a, const RegistryKey& b) { return LessIgnoringCase(a.name, b.name); });
  return key;
}

// Makes the missing keys on the way. A path that SplitKeyPath refuses, such as one with an empty
// part, yields the root itself, so pass only well-formed paths.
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

// Finds the key or inserts it in sorted place: "Beta" goes between "Alpha" and "gamma". An insert
// can move the siblings, so pointers and references to them taken earlier must not be used
// afterwards. An existing key keeps its spelling.
RegistryKey& RegistryKey::EnsureSubkey(std::string_view want) {
  if (RegistryKey* k = Subkey(want)) return *k;
  auto at = std::upper_bound(
      subkeys.begin(), subkeys.end(), want,
      [](std::string_view w, const RegistryKey& k) { return LessIgnoringCase(w, k.name); });
  return *subkeys.insert(at, RegistryKey{.name = std::string(want)});
}

// The pointer is good until this key's values are next changed.
const RegValue* RegistryKey::Value(std::string_view want) const {
  for (const auto& [name, value] : values) {
    if (EqualsIgnoreCase(name, want)) return &value;
  }
  return nullptr;
}

// Replacing a value keeps its position and the old spelling of its name; a new one goes last.
// ChangedValues depends on exactly this to predict what a replay gives.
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

// The registry a machine has before one is stored. Each reference from Path is used up before the
// next call to Path, since a later insert may move the key it refers to.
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
  (void)Path(hklm, "SYSTEM\\CurrentControlSet\\Control\\Session Manager");
  (void)Path(r.current_user, "Software");
  Path(r.current_user, "Control Panel\\International")
      .SetValue("LocaleName", RegValue::Sz("zh-CN"));
  return r;
}

namespace {

using KeyPath = std::vector<std::string>;

json PathJson(const KeyPath& path) { return path; }

json ValuesJson(const RegistryKey& key) {
  json values = json::array();
  for (const auto& [name, value] : key.values) values.push_back(ValueJson(name, value));
  return values;
}

// A key that is new, with everything below it.
void MadeKey(KeyPath& path, const RegistryKey& key, json& changes) {
  // The path is pushed and popped around the recursion, so the caller gets it back unchanged. The
  // parent is recorded before its subkeys, and with its value list even when that is empty, so
  // that a key without values is made too.
  path.push_back(key.name);
  changes.push_back({{"key", PathJson(path)}, {"values", ValuesJson(key)}});
  for (const RegistryKey& sub : key.subkeys) MadeKey(path, sub, changes);
  path.pop_back();
}

// One entry covers the subtree, because ApplyChange removes the key together with its subkeys.
void DeletedKey(KeyPath& path, const RegistryKey& key, json& changes) {
  path.push_back(key.name);
  changes.push_back({{"delete", PathJson(path)}});
  path.pop_back();
}

// The values a key gained or changed ("set", each as a write makes it) and
// lost ("unset"), when those give its values in their order; else all of
// them ("values").
json ChangedValues(const KeyPath& path, const RegistryKey& from, const RegistryKey& to) {
  // `trial` goes through the same steps a replay will. From A=1, B=2 to A=1, B=3, C=4 it sets B
  // and C, unsets nothing and ends up equal to the target.
  RegistryKey trial{.values = from.values};
  json unset = json::array(), set = json::array();
  for (const auto& [name, value] : from.values) {
    if (to.Value(name) == nullptr) {
      trial.DeleteValue(name);
      unset.push_back(name);
    }
  }
  for (const auto& [name, value] : to.values) {
    const RegValue* was = trial.Value(name);
    if (was != nullptr && *was == value) continue;
    trial.SetValue(name, value);
    set.push_back(ValueJson(name, value));
  }
  // Sets and unsets cannot express a changed order or a changed spelling. From A, B to B, A both
  // lists stay empty and `trial` still reads A, B, so the full list is stored.
  if (trial.values != to.values) return {{"key", PathJson(path)}, {"values", ValuesJson(to)}};
  return {{"key", PathJson(path)}, {"set", set}, {"unset", unset}};
}

// `from`'s subkeys are in the registry's order; `to`'s may not be, which
// makes a key deleted and made again rather than a wrong change.
void ChangedKey(KeyPath& path, const RegistryKey& from, const RegistryKey& to, json& changes) {
  if (from.values != to.values) changes.push_back(ChangedValues(path, from, to));
  // Walks both sorted lists side by side. From A, C to B, C: A is deleted, B is made, and C, found
  // in both, is compared in depth.
  std::size_t i = 0, j = 0;
  while (i < from.subkeys.size() || j < to.subkeys.size()) {
    const RegistryKey* a = i < from.subkeys.size() ? &from.subkeys[i] : nullptr;
    const RegistryKey* b = j < to.subkeys.size() ? &to.subkeys[j] : nullptr;
    // The loop condition rules out both being null, so `a` can be used when `b` is null.
    if (b == nullptr || (a != nullptr && LessIgnoringCase(a->name, b->name))) {
      DeletedKey(path, *a, changes);
      ++i;
    } else if (a == nullptr || LessIgnoringCase(b->name, a->name)) {
      MadeKey(path, *b, changes);
      ++j;
    } else if (a->name != b->name) {
      // Made again under another case.
      DeletedKey(path, *a, changes);
      // The deletion has to come first: with the old key still there, EnsureSubkey would find it
      // and keep the old spelling.
      MadeKey(path, *b, changes);
      ++i, ++j;
    } else {
      path.push_back(a->name);
      ChangedKey(path, *a, *b, changes);
      path.pop_back();
      ++i, ++j;
    }
  }
}

// Compares exactly, case included, which suits paths that Diff starts with the root's own name.
RegistryKey& RootNamed(RegistryState& state, const std::string& name) {
  if (name == state.local_machine.name) return state.local_machine;
  if (name == state.current_user.name) return state.current_user;
  throw std::invalid_argument("no registry root " + name);
}

// Replays one entry of a difference. An entry that does not fit the state throws, as it shows that
// the changes do not belong to this state.
void ApplyChange(const json& change, RegistryState& state) {
  if (change.contains("delete")) {
    KeyPath path = change.at("delete").get<KeyPath>();
    // The first element is the root's name, so a path of one element would mean the root itself.
    if (path.size() < 2) throw std::invalid_argument("a root cannot be deleted");
    RegistryKey* parent = FindKey(RootNamed(state, path[0]), {path.begin() + 1, path.end() - 1});
    if (parent == nullptr || std::erase_if(parent->subkeys, [&](const RegistryKey& k) {
                               return EqualsIgnoreCase(k.name, path.back());
                             }) == 0) {
      throw std::invalid_argument("no key to delete");
    }
    return;
  }
  KeyPath path = change.at("key").get<KeyPath>();
  if (path.empty()) throw std::invalid_argument("a key without a root");
  RegistryKey* key = &RootNamed(state, path[0]);
  // Missing keys along the path are made, so an entry need not be preceded by one for each parent.
  for (std::size_t i = 1; i < path.size(); ++i) key = &key->EnsureSubkey(path[i]);
  // The full list replaces the old values, which keeps its order and spelling.
  if (change.contains("values")) {
    key->values.clear();
    for (const json& v : change.at("values")) key->values.push_back(ValueFrom(v));
    return;
  }
  // Unset comes before set, the order in which ChangedValues tried them out. Both lists must be
  // present, even if empty.
  for (const json& name : change.at("unset")) key->DeleteValue(name.get<std::string>());
  for (const json& v : change.at("set")) {
    auto [name, value] = ValueFrom(v);
    key->SetValue(name, std::move(value));
  }
}

// The registry's files: registry.json and its journal of changes, a line
// per store, each a list of keys whose values changed (the key made when
// missing) or keys deleted with everything below them.
struct RegistryJournal {
  using State = RegistryState;
  static constexpr std::string_view kFile = kRegistryFile;
  static constexpr std::string_view kJournal = kRegistryJournal;
  static constexpr int kFormat = kRegistryFormat;

  // A machine without a stored registry starts from the defaults rather than from empty roots.
  static State Absent(const Machine& m) { return DefaultRegistry(m.traits); }
  static void Encode(const State& state, json* doc) {
    (*doc)["HKEY_LOCAL_MACHINE"] = KeyJson(state.local_machine);
    (*doc)["HKEY_CURRENT_USER"] = KeyJson(state.current_user);
  }
  static State Decode(const json& doc) {
    State state;
    state.local_machine = KeyFrom(doc.at("HKEY_LOCAL_MACHINE"));
    state.current_user = KeyFrom(doc.at("HKEY_CURRENT_USER"));
    return state;
  }
  // Each path starts with the root's name, which RootNamed looks up on replay. Equal states give
  // an empty list.
  static json Diff(const State& from, const State& to) {
    json changes = json::array();
    for (auto [a, b] : {std::pair{&from.local_machine, &to.local_machine},
                        std::pair{&from.current_user, &to.current_user}}) {
      KeyPath path{a->name};
      ChangedKey(path, *a, *b, changes);
    }
    return changes;
  }
  // The order matters: a key made again under another case is a deletion followed by a creation.
  // An entry that throws leaves those before it applied to `state`.
  static void Apply(const json& changes, State* state) {
    for (const json& change : changes) ApplyChange(change, *state);
  }
};

}  // namespace

// Hands out a copy, so a caller may edit it freely and nothing changes until it is stored. On an
// error `state` is left alone.
std::string LoadRegistry(const Machine& m, RegistryState* state) {
  const RegistryState* stored = nullptr;
  bool found = false;
  std::string err = JournaledStateOf<RegistryJournal>(m).Current(m, &stored, &found);
  if (err.empty()) *state = *stored;
  return err;
}

std::string StoreRegistry(const Machine& m, const RegistryState& state) {
  return JournaledStateOf<RegistryJournal>(m).Store(m, state);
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

// Null for a handle that is not one of the two roots; an opened key has to be traced through its
// root and path.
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

// Accepts the long or short root name in any case, as in HKLM\SOFTWARE\App. With `create`, missing
// keys are made only in the caller's state and last only if the caller stores it. Null means an
// unknown root, a malformed path or, without `create`, a missing key.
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
  // A root name alone, with or without one trailing backslash, leaves an empty path and so gives
  // the root key.
  auto parts = SplitKeyPath(slash == std::string_view::npos ? "" : full_path.substr(slash + 1));
  if (!parts) return nullptr;
  if (!create) return FindKey(*root, *parts);
  RegistryKey* key = root;
  for (const std::string& part : *parts) key = &key->EnsureSubkey(part);
  return key;
}

}  // namespace vx::win::sim
