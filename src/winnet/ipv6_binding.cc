#include "winnet/ipv6_binding.h"

namespace vx::winnet {

// The INetCfg bindings are not built yet; both calls fail honestly.

Result<IPv6BindingState> ReadIPv6BindingStateNative(const Context&, std::string_view) {
  return MakeError("INetCfg TCP/IPv6 binding read: not implemented yet");
}

Error SetIPv6BindingEnabledNative(const Context&, std::string_view, bool) {
  return MakeError("INetCfg TCP/IPv6 binding change: not implemented yet");
}

}  // namespace vx::winnet
