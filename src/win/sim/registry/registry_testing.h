// Registry shapes for tests, without access checks: values another program
// or an earlier run left. Paths are whole: "HKEY_LOCAL_MACHINE\\SYSTEM\\...".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win/registry.h"

namespace vx::win::sim {

// Makes the key (and those above it) when missing.
DWORD SetRegistryValue(std::string_view key_path, std::string_view name, const RegValue& value);
DWORD DeleteRegistryValue(std::string_view key_path, std::string_view name);
// With everything below it.
DWORD DeleteRegistryKey(std::string_view key_path);
std::optional<RegValue> RegistryValueOf(std::string_view key_path, std::string_view name);
// Every value of the key, in the order they were made; nothing when the
// key is missing.
std::optional<std::vector<std::pair<std::string, RegValue>>> RegistryValuesOf(
    std::string_view key_path);

}  // namespace vx::win::sim
