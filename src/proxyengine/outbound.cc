/*
 * Opens flows for the direct, block and selector outbounds. Direct dials a socket and hands it on
 * as a stream or packet link, block answers with an error without dialing, and selector forwards
 * the call to its current member.
 */
#include "proxyengine/outbound.h"

#include "base/strcat.h"
#include "win/winsock.h"

namespace vx::proxyengine {

Result<std::unique_ptr<Stream>> DirectOutbound::DialStream(const Context& ctx,
                                                           const Destination& d) {
  auto s = Dial(ctx, win::IPPROTO_TCP, d.address, d.port);
  if (!s) return s.error();
  return std::unique_ptr<Stream>(std::move(*s));
}

Result<std::unique_ptr<PacketLink>> DirectOutbound::DialPacket(const Context& ctx,
                                                               const Destination& d) {
  auto s = Dial(ctx, win::IPPROTO_UDP, d.address, d.port);
  if (!s) return s.error();
  return std::unique_ptr<PacketLink>(std::move(*s));
}

Result<std::unique_ptr<Stream>> BlockOutbound::DialStream(const Context&, const Destination& d) {
  // type() is printed because the type is given at construction, so the message shows which kind
  // refused.
  return MakeError(StrCat(type(), "[", tag(), "]: blocked ", d.address.ToString(), ":", d.port));
}

Result<std::unique_ptr<PacketLink>> BlockOutbound::DialPacket(const Context&,
                                                              const Destination& d) {
  return MakeError(StrCat(type(), "[", tag(), "]: blocked ", d.address.ToString(), ":", d.port));
}

bool SelectorOutbound::Select(const std::string& member) {
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (members_[i]->tag() == member) {
      // Stored atomically, as a dial may read the index meanwhile. Only later dials see it;
      // streams already handed out are not touched.
      now_.store(i);
      return true;
    }
  }
  return false;
}

Result<std::unique_ptr<Stream>> SelectorOutbound::DialStream(const Context& ctx,
                                                             const Destination& d) {
  // The member is picked once per dial, and may be a selector that picks in turn. now() indexes
  // without a check, so members_ must not be empty.
  return now()->DialStream(ctx, d);
}

Result<std::unique_ptr<PacketLink>> SelectorOutbound::DialPacket(const Context& ctx,
                                                                 const Destination& d) {
  return now()->DialPacket(ctx, d);
}

}  // namespace vx::proxyengine
