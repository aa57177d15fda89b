#include "winnet/adapter_addresses.h"

#include "win/errors.h"

namespace vx::winnet {

Result<std::vector<win::IP_ADAPTER_ADDRESSES>> FetchAdapterAddresses() {
  constexpr win::ULONG kFlags = win::GAA_FLAG_INCLUDE_PREFIX;
  win::ULONG size = 0;
  win::ULONG rc = win::GetAdaptersAddresses(win::AF_UNSPEC, kFlags, nullptr, &size);
  if (rc != win::ERROR_BUFFER_OVERFLOW) return Wrap(Win32Error(rc), "GetAdaptersAddresses(size)");
  std::vector<win::IP_ADAPTER_ADDRESSES> list;
  if (size == 0) return list;
  rc = win::GetAdaptersAddresses(win::AF_UNSPEC, kFlags, &list, &size);
  if (rc != 0) return Wrap(Win32Error(rc), "GetAdaptersAddresses");
  return list;
}

}  // namespace vx::winnet
