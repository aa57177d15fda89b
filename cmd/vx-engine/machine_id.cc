/*
 * Builds the identifier from the registry GUID, or from the host name when that read yields
 * nothing; a failed query becomes an empty string, so no error reaches the caller.
 */
#include "vx-engine/machine_id.h"

#include "base/strcat.h"
#include "base/text.h"
#include "win/registry.h"
#include "win/sysinfo.h"

namespace vx::cmd {

std::string DeriveMachineID(std::string_view guid, std::string_view host) {
  return StrCat(kMachineIDPrefix, guid.empty() ? host : guid);
}

// Both arguments are evaluated before the call, so the host name is queried even when the GUID is
// found.
std::string DeriveMachineID() { return DeriveMachineID(MachineGUIDPlatform(), HostNamePlatform()); }

std::string MachineGUIDPlatform() {
  auto key = win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", 0,
                                win::KEY_QUERY_VALUE);
  if (!key.ok()) return {};
  win::UniqueHkey owned(key.value);
  auto value = win::RegQueryValueExW(owned.get(), "MachineGuid");
  if (!value.ok()) return {};
  if (value.value.type != win::REG_SZ && value.value.type != win::REG_EXPAND_SZ) return {};
  return std::string(TrimSpace(value.value.text));
}

std::string HostNamePlatform() {
  auto name = win::GetComputerNameExW(win::ComputerNameDnsHostname);
  return name.ok() ? name.value : std::string();
}

}  // namespace vx::cmd
