/*
 * Reads and writes the routing switch in the registry. Each call opens the key afresh, asking only
 * for the right to query or to set.
 */
#include "winnet/ipv4/ip_enable_router.h"

#include "base/strcat.h"
#include "win/errors.h"
#include "win/registry.h"
#include "winnet/manager.h"

namespace vx::winnet {

IPEnableRouterReading ReadIPEnableRouter() {
  auto reading = ReadIPEnableRouterChecked();
  // The error is dropped here, so callers that must tell failure from absence need the checked
  // reader.
  return reading.ok() ? *reading : IPEnableRouterReading{};
}

Result<IPEnableRouterReading> ReadIPEnableRouterChecked() {
  auto opened =
      win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kTcpipParametersKey, 0, win::KEY_QUERY_VALUE);
  // A missing key counts as a missing value, so this test has to come before the general failure
  // check.
  if (opened.error == win::ERROR_FILE_NOT_FOUND) return IPEnableRouterReading{};
  if (!opened.ok()) return Wrap(Win32Error(opened.error), "open Tcpip\\Parameters");
  win::UniqueHkey key(opened.value);
  auto value = win::RegQueryValueExW(key.get(), kIPEnableRouterValue);
  if (value.error == win::ERROR_FILE_NOT_FOUND) return IPEnableRouterReading{};
  if (!value.ok()) return Wrap(Win32Error(value.error), "read IPEnableRouter");
  if (value.value.type != win::REG_DWORD && value.value.type != win::REG_QWORD) {
    return MakeError(StrCat("read IPEnableRouter: value of type ", value.value.type));
  }
  // The cast keeps the low 32 bits: a REG_QWORD of 0x100000001 reads as 1.
  return IPEnableRouterReading{.value = static_cast<std::uint32_t>(value.value.number),
                               .present = true};
}

Error WinManager::SetIPEnableRouter(std::uint32_t value) {
  auto opened =
      win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kTcpipParametersKey, 0, win::KEY_SET_VALUE);
  // Opening does not create the key, so a missing key is an error here, unlike in the reader.
  if (!opened.ok()) return Wrap(Win32Error(opened.error), "open Tcpip\\Parameters");
  win::UniqueHkey key(opened.value);
  if (win::DWORD rc =
          win::RegSetValueExW(key.get(), kIPEnableRouterValue, win::RegValue::Dword(value))) {
    return Wrap(Win32Error(rc), StrCat("set IPEnableRouter=", value));
  }
  return {};
}

}  // namespace vx::winnet
