/*
 * Reads and edits the stored registry directly for tests, with each call opening its own session
 * and loading the whole tree afresh. The three changing calls hand a lambda to one shared load,
 * change and store sequence, while the two lookups copy out what they find and write nothing. No
 * tree outlives its call, so pointers into it must stay inside the function that loaded it.
 */
#include "win/sim/registry/registry_testing.h"

#include "win/errors.h"
#include "win/sim/core/session.h"
#include "win/sim/core/text.h"
#include "win/sim/registry/registry_state.h"

namespace vx::win::sim {
namespace {

// Loads the registry, applies `change` and stores the result unless the
// change failed.
template <class F>
DWORD ChangeRegistry(F change) {
  Session s = OpenSession();
  if (s.error()) return s.error();
  RegistryState registry;
  if (DWORD err = ReadRegistry(s.machine(), &registry)) return err;
  // A nonzero result returns before the write, so whatever the change did to the loaded tree is
  // dropped with it.
  if (DWORD err = change(registry)) return err;
  return WriteRegistry(s.machine(), registry);
}

}  // namespace

DWORD SetRegistryValue(std::string_view key_path, std::string_view name, const RegValue& value) {
  return ChangeRegistry([&](RegistryState& registry) -> DWORD {
    RegistryKey* key = FindKeyByFullPath(registry, key_path, true);
    if (key == nullptr) return ERROR_BAD_PATHNAME;
    key->SetValue(name, value);
    return 0;
  });
}

DWORD DeleteRegistryValue(std::string_view key_path, std::string_view name) {
  return ChangeRegistry([&](RegistryState& registry) -> DWORD {
    RegistryKey* key = FindKeyByFullPath(registry, key_path);
    if (key == nullptr || !key->DeleteValue(name)) return ERROR_FILE_NOT_FOUND;
    return 0;
  });
}

DWORD DeleteRegistryKey(std::string_view key_path) {
  // With HKEY_LOCAL_MACHINE\SYSTEM the last backslash is at 18: the first 18 characters name the
  // parent and SYSTEM is the key to remove.
  std::size_t slash = key_path.rfind('\\');
  if (slash == std::string_view::npos) return ERROR_ACCESS_DENIED;  // a root stays
  return ChangeRegistry([&](RegistryState& registry) -> DWORD {
    RegistryKey* parent = FindKeyByFullPath(registry, key_path.substr(0, slash));
    std::string_view name = key_path.substr(slash + 1);
    // Erasing nothing would count as success, so a missing key has to be caught here.
    if (parent == nullptr || parent->Subkey(name) == nullptr) return ERROR_FILE_NOT_FOUND;
    std::erase_if(parent->subkeys,
                  [&](const RegistryKey& k) { return EqualsIgnoreCase(k.name, name); });
    return 0;
  });
}

std::optional<RegValue> RegistryValueOf(std::string_view key_path, std::string_view name) {
  Session s = OpenSession();
  if (s.error()) return std::nullopt;
  RegistryState registry;
  if (ReadRegistry(s.machine(), &registry) != 0) return std::nullopt;
  RegistryKey* key = FindKeyByFullPath(registry, key_path);
  const RegValue* value = key != nullptr ? key->Value(name) : nullptr;
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::optional<std::vector<std::pair<std::string, RegValue>>> RegistryValuesOf(
    std::string_view key_path) {
  Session s = OpenSession();
  if (s.error()) return std::nullopt;
  RegistryState registry;
  if (ReadRegistry(s.machine(), &registry) != 0) return std::nullopt;
  RegistryKey* key = FindKeyByFullPath(registry, key_path);
  if (key == nullptr) return std::nullopt;
  // A key without values gives an empty list, unlike the nullopt of a missing key or a failed
  // load.
  return key->values;
}

}  // namespace vx::win::sim
