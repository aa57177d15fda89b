/*
 * Fetches the Windows adapter list in two steps: ask for the size, then fetch with it, again if
 * the list has outgrown it.
 */
#include "winnet/adapter_addresses.h"

#include "win/errors.h"

namespace vx::winnet {

Result<std::vector<win::IP_ADAPTER_ADDRESSES>> FetchAdapterAddresses() {
  return FetchAdapterAddresses(Context(), win::GAA_FLAG_INCLUDE_PREFIX, 1);
}

Result<std::vector<win::IP_ADAPTER_ADDRESSES>> FetchAdapterAddresses(const Context& ctx,
                                                                     win::ULONG flags, int attempts,
                                                                     win::ULONG family) {
  win::ULONG size = 0;
  win::ULONG rc = win::GetAdaptersAddresses(family, flags, nullptr, &size);
  // With no buffer given, the overflow code is the normal answer and carries the needed size.
  if (rc != 0 && rc != win::ERROR_BUFFER_OVERFLOW) {
    return Wrap(Win32Error(rc), "GetAdaptersAddresses(size)");
  }
  std::vector<win::IP_ADAPTER_ADDRESSES> list;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (Error err = ctx.Err()) return err;
    if (size == 0) return list;
    rc = win::GetAdaptersAddresses(family, flags, &list, &size);
    if (rc == 0) return list;
    // An overflow leaves the new size in `size`, so the next pass fetches with it; a
    // single-attempt caller gets the Windows error instead.
    if (rc != win::ERROR_BUFFER_OVERFLOW || attempts == 1) {
      return Wrap(Win32Error(rc), "GetAdaptersAddresses");
    }
  }
  return MakeError("adapter inventory changed during bounded retries");
}

}  // namespace vx::winnet
