// Where the engine sends a flow: one outbound per tag of the configuration.
// Destinations are IPv4 addresses with a port; names were resolved on the
// machine before (the peers of this engine never see a name of ours).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/ip_address.h"
#include "base/result.h"
#include "proxyengine/stream.h"

namespace vx::proxyengine {

struct Destination {
  IpAddress address;
  std::uint16_t port = 0;
};

class Outbound {
 public:
  Outbound(std::string type, std::string tag) : type_(std::move(type)), tag_(std::move(tag)) {}
  virtual ~Outbound() = default;

  const std::string& type() const { return type_; }
  const std::string& tag() const { return tag_; }

  virtual Result<std::unique_ptr<Stream>> DialStream(const Context& ctx, const Destination& d) = 0;
  // Datagrams to one destination and the replies from it.
  virtual Result<std::unique_ptr<PacketLink>> DialPacket(const Context& ctx,
                                                         const Destination& d) = 0;

 private:
  std::string type_;
  std::string tag_;
};

// "direct": connects from the machine itself.
class DirectOutbound final : public Outbound {
 public:
  explicit DirectOutbound(std::string tag) : Outbound("direct", std::move(tag)) {}
  Result<std::unique_ptr<Stream>> DialStream(const Context& ctx, const Destination& d) override;
  Result<std::unique_ptr<PacketLink>> DialPacket(const Context& ctx, const Destination& d) override;
};

// "block" (and "dns", which carries no flow here): refuses every flow.
class BlockOutbound final : public Outbound {
 public:
  BlockOutbound(std::string type, std::string tag) : Outbound(std::move(type), std::move(tag)) {}
  Result<std::unique_ptr<Stream>> DialStream(const Context& ctx, const Destination& d) override;
  Result<std::unique_ptr<PacketLink>> DialPacket(const Context& ctx, const Destination& d) override;
};

// "selector": the member now chosen carries each new flow; a flow keeps
// the member it began on.
class SelectorOutbound final : public Outbound {
 public:
  SelectorOutbound(std::string tag, std::vector<Outbound*> members, std::size_t initial)
      : Outbound("selector", std::move(tag)), members_(std::move(members)), now_(initial) {}

  const std::vector<Outbound*>& members() const { return members_; }
  Outbound* now() const { return members_[now_.load()]; }
  // False when no member has that tag.
  bool Select(const std::string& member);

  Result<std::unique_ptr<Stream>> DialStream(const Context& ctx, const Destination& d) override;
  Result<std::unique_ptr<PacketLink>> DialPacket(const Context& ctx, const Destination& d) override;

 private:
  std::vector<Outbound*> members_;
  std::atomic<std::size_t> now_;
};

}  // namespace vx::proxyengine
