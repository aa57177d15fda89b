// The simulated registry: a tree of keys with values under each root,
// kept in <machine>/registry.json and its journal of changes since
// (state_journal.h). Names keep their case and compare
// without it; subkeys are kept in the registry's order (by name without
// regard to case), values in the order they were made.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/registry.h"
#include "win/sim/core/machine.h"

namespace vx::win::sim {

struct RegistryKey {
  std::string name;
  std::vector<std::pair<std::string, RegValue>> values;
  std::vector<RegistryKey> subkeys;

  RegistryKey* Subkey(std::string_view name);
  // Found or made, in its sorted place.
  RegistryKey& EnsureSubkey(std::string_view name);
  const RegValue* Value(std::string_view name) const;
  void SetValue(std::string_view name, RegValue value);
  bool DeleteValue(std::string_view name);

  friend bool operator==(const RegistryKey&, const RegistryKey&) = default;
};

struct RegistryState {
  RegistryKey local_machine{.name = "HKEY_LOCAL_MACHINE"};
  RegistryKey current_user{.name = "HKEY_CURRENT_USER"};

  friend bool operator==(const RegistryState&, const RegistryState&) = default;
};

// The well-known keys a fresh Windows has, filled from the machine's traits.
RegistryState DefaultRegistry(const MachineTraits& traits);

// Its files in the machine folder.
inline constexpr std::string_view kRegistryFile = "registry.json";
inline constexpr std::string_view kRegistryJournal = "registry.journal";
// "" or what went wrong. An absent file is the default registry.
std::string LoadRegistry(const Machine& m, RegistryState* state);
std::string StoreRegistry(const Machine& m, const RegistryState& state);
// The same for a facade call: ERROR_GEN_FAILURE, the reason on standard
// error.
DWORD ReadRegistry(const Machine& m, RegistryState* state);
DWORD WriteRegistry(const Machine& m, const RegistryState& state);

// A path's components: "SYSTEM\\CurrentControlSet" gives two; "" none.
// Nothing for an empty component (a doubled, leading or trailing '\').
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path);
// The root of a predefined handle, or null.
RegistryKey* RootKey(RegistryState& state, HKEY root);
RegistryKey* FindKey(RegistryKey& root, const std::vector<std::string>& path);
// A whole path "HKEY_LOCAL_MACHINE\\SYSTEM\\...": its root and components.
RegistryKey* FindKeyByFullPath(RegistryState& state, std::string_view full_path,
                               bool create = false);

// Where the network adapters' class entries live.
inline constexpr std::string_view kNetworkClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}";

}  // namespace vx::win::sim
