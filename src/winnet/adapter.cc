#include "winnet/adapter.h"

#include "base/strcat.h"
#include "base/unicode_lower.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "winnet/text_forms.h"

namespace vx::winnet {
namespace {

constexpr win::ULONG kListFlags = win::GAA_FLAG_INCLUDE_PREFIX;

}  // namespace

Result<std::vector<Adapter>> ListAdapters() {
  win::ULONG size = 0;
  win::ULONG rc = win::GetAdaptersAddresses(win::AF_UNSPEC, kListFlags, nullptr, &size);
  if (rc != win::ERROR_BUFFER_OVERFLOW) return Wrap(Win32Error(rc), "GetAdaptersAddresses(size)");
  if (size == 0) return std::vector<Adapter>{};
  std::vector<win::IP_ADAPTER_ADDRESSES> list;
  rc = win::GetAdaptersAddresses(win::AF_UNSPEC, kListFlags, &list, &size);
  if (rc != 0) return Wrap(Win32Error(rc), "GetAdaptersAddresses");
  std::vector<Adapter> out;
  out.reserve(list.size());
  for (const win::IP_ADAPTER_ADDRESSES& a : list) {
    out.push_back({.friendly_name = a.FriendlyName,
                   .description = a.Description,
                   .guid = a.AdapterName,
                   .index = a.IfIndex,
                   .up = a.OperStatus == win::IfOperStatusUp});
  }
  return out;
}

Result<Adapter> FindAdapter(std::string_view text) {
  auto adapters = ListAdapters();
  if (!adapters.ok()) return adapters.error();
  std::string want = LowerText(text);
  for (const Adapter& a : *adapters) {
    if (LowerText(a.friendly_name).find(want) != std::string::npos ||
        LowerText(a.description).find(want) != std::string::npos) {
      return a;
    }
  }
  return MakeError(StrCat("winnet: 未找到网卡匹配 ", QuoteText(text)));
}

}  // namespace vx::winnet
