/*
 * Reads the network adapter class from the registry into a map keyed by normalized interface GUID.
 * ReadNetworkClassMetadata walks the subkeys by index, and ReadEntry fills a record from each one
 * it can open. Failing to open or list the class is an error, while a missing value only leaves
 * its field empty or 0.
 */
#include "winnet/underlay/network_class_metadata.h"

#include "win/errors.h"
#include "win/registry.h"
#include "winnet/network_guid.h"

namespace vx::winnet {
namespace {

// A value of another type reads as absent too: the entry then proves less,
// never more.
std::string TextValue(win::HKEY key, std::string_view name) {
  win::WinResult<win::RegValue> v = win::RegQueryValueExW(key, name);
  if (!v.ok() || (v.value.type != win::REG_SZ && v.value.type != win::REG_EXPAND_SZ)) return {};
  return std::move(v.value.text);
}

std::uint64_t NumberValue(win::HKEY key, std::string_view name) {
  win::WinResult<win::RegValue> v = win::RegQueryValueExW(key, name);
  // Zero has no characteristic bit set, so an unreadable value cannot pass for the physical bit.
  if (!v.ok() || (v.value.type != win::REG_DWORD && v.value.type != win::REG_QWORD)) return 0;
  return v.value.number;
}

NetworkClassMetadata ReadEntry(win::HKEY entry) {
  return {.guid = TextValue(entry, "NetCfgInstanceId"),
          .service = TextValue(entry, "Service"),
          .component_id = TextValue(entry, "ComponentId"),
          .provider = TextValue(entry, "ProviderName"),
          .description = TextValue(entry, "DriverDesc"),
          .pnp_instance = TextValue(entry, "PnPInstanceID"),
          .characteristics = NumberValue(entry, "Characteristics")};
}

}  // namespace

Result<NetworkClassMetadataMap> ReadNetworkClassMetadata() {
  win::WinResult<win::HKEY> opened =
      win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kNetworkAdapterClassKey, 0,
                         win::KEY_QUERY_VALUE | win::KEY_ENUMERATE_SUB_KEYS);
  if (!opened.ok()) return Wrap(Win32Error(opened.error), "open network adapter class key");
  win::UniqueHkey cls(opened.value);

  NetworkClassMetadataMap out;
  for (win::DWORD index = 0;; ++index) {
    win::WinResult<std::string> name = win::RegEnumKeyExW(cls.get(), index);
    // The end of the list arrives as an error code too, so it must be tested before the general
    // failure check.
    if (name.error == win::ERROR_NO_MORE_ITEMS) break;
    if (!name.ok()) {
      return Wrap(Win32Error(name.error), "list network adapter class entries");
    }
    win::WinResult<win::HKEY> sub =
        win::RegOpenKeyExW(cls.get(), name.value, 0, win::KEY_QUERY_VALUE);
    // One subkey that cannot be opened must not cost the others; the loop still advances the
    // index.
    if (!sub.ok()) continue;
    win::UniqueHkey entry(sub.value);
    NetworkClassMetadata metadata = ReadEntry(entry.get());
    entry.reset();
    std::string key = NormalizeNetworkGUID(metadata.guid);
    // An entry without a GUID could not be matched to an adapter and is left out. When two entries
    // share a GUID, the one enumerated later replaces the earlier.
    if (!key.empty()) out.insert_or_assign(std::move(key), std::move(metadata));
  }
  return out;
}

}  // namespace vx::winnet
