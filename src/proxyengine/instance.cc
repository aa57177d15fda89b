/*
 * Builds an engine from its options and runs it: TUN inbounds hand over flows, and each one is
 * dialled through the final outbound and relayed. Create validates the options and builds all
 * outbounds, and no later step here adds to that list, so the raw pointers held by selectors and
 * final_ stay good. Start brings up the API, the relay loop and then the inbounds; Close takes
 * them down in the opposite direction. The two share mu_, while the flows run without it and are
 * ended by cancelling the context and stopping the TUNs.
 */
#include "proxyengine/instance.h"

#include <algorithm>
#include <thread>

#include "base/strcat.h"
#include "proxyengine/clash_api.h"
#include "proxyengine/http_outbound.h"
#include "proxyengine/relay.h"
#include "proxyengine/relay_loop.h"
#include "proxyengine/shadowsocks_outbound.h"
#include "proxyengine/socks_outbound.h"
#include "proxyengine/tun_inbound.h"

namespace vx::proxyengine {
namespace {

Error Unsupported(std::string_view kind, const std::string& type, const std::string& tag) {
  return MakeError(StrCat("create ", kind, "[", tag, "]: type ", type, " is not supported"));
}

// The relay's threads: one per processor, at most eight. Each moves the
// flows given to it one after another, so fewer would cap a few busy flows
// (measured: a loop of four moved eight direct downloads at two fifths of the
// host's own copy; of eight, at two thirds).
int RelayThreads() {
  // hardware_concurrency() may return 0 when the count is unknown; the lower bound turns that into
  // one thread.
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

}  // namespace

Instance::Instance(Options options) : options_(std::move(options)) {}

// Close does nothing the second time, so an explicit call beforehand is fine.
Instance::~Instance() { (void)Close(); }

// Returns at the first option it cannot honour; the partly built instance is then destroyed with
// its owner. Nothing is opened or started here.
Result<std::unique_ptr<Instance>> Instance::Create(const Options& options) {
  std::unique_ptr<Instance> in(new Instance(options));
  for (const InboundOptions& i : options.inbounds) {
    if (i.type != "tun") return Unsupported("inbound", i.type, i.tag);
  }
  // Any endpoint at all is refused, so the loop ends in its first round.
  for (const EndpointOptions& e : options.endpoints) {
    return Unsupported("endpoint", e.type, e.tag);
  }
  if (options.clash_api && !options.clash_api->secret.empty()) {
    return MakeError(
        "create clash api: a secret is not supported (the local API is loopback only)");
  }
  // Plain outbounds first, then the selectors over them.
  for (const OutboundOptions& o : options.outbounds) {
    // Built for every type, but only the three proxy types use it, so only they need an address
    // and port.
    ProxyServer server{o.server, o.server_port};
    const bool proxy = o.type == "socks" || o.type == "http" || o.type == "shadowsocks";
    if (proxy && (o.server.empty() || o.server_port == 0)) {
      return MakeError(StrCat("create outbound[", o.tag, "]: missing server address or port"));
    }
    if (o.type == "direct") {
      in->outbounds_.push_back(std::make_unique<DirectOutbound>(o.tag));
    } else if (o.type == "socks") {
      // An empty version means 5.
      if (!o.version.empty() && o.version != "5") {
        return MakeError(
            StrCat("create outbound[", o.tag, "]: socks version ", o.version, " is not supported"));
      }
      in->outbounds_.push_back(
          std::make_unique<SocksOutbound>(o.tag, server, o.username, o.password));
    } else if (o.type == "http") {
      in->outbounds_.push_back(
          std::make_unique<HttpOutbound>(o.tag, server, o.username, o.password));
    } else if (o.type == "shadowsocks") {
      auto method = FindShadowsocksMethod(o.method);
      if (!method) {
        return MakeError(
            StrCat("create outbound[", o.tag, "]: unknown shadowsocks method ", o.method));
      }
      in->outbounds_.push_back(
          std::make_unique<ShadowsocksOutbound>(o.tag, server, *method, o.password));
    } else if (o.type == "block" || o.type == "dns") {
      // Both types share one class and differ in the type name they report.
      in->outbounds_.push_back(std::make_unique<BlockOutbound>(o.type, o.tag));
    } else if (o.type != "selector") {
      return Unsupported("outbound", o.type, o.tag);
    }
  }
  // A second pass lets a selector name outbounds that are listed after it. A selector is appended
  // only once its members are resolved, so it can contain neither itself nor a later selector, and
  // no cycle can form.
  for (const OutboundOptions& o : options.outbounds) {
    if (o.type != "selector") continue;
    std::vector<Outbound*> members;
    std::size_t initial = 0;
    for (const std::string& m : o.outbounds) {
      // The pointer is to the outbound itself, not to its slot, so it survives growth of
      // outbounds_.
      Outbound* member = in->FindOutbound(m);
      if (member == nullptr) {
        return MakeError(
            StrCat("create outbound[", o.tag, "]: member ", m, " is not a plain outbound"));
      }
      // If no member matches the default, the first one is selected.
      if (m == o.default_member) initial = members.size();
      members.push_back(member);
    }
    if (members.empty()) return MakeError(StrCat("create outbound[", o.tag, "]: no member"));
    in->outbounds_.push_back(
        std::make_unique<SelectorOutbound>(o.tag, std::move(members), initial));
  }
  if (!options.route_final.empty()) {
    // An unknown tag leaves final_ null, and Carry then drops every flow.
    in->final_ = in->FindOutbound(options.route_final);
  } else if (!options.outbounds.empty()) {
    // Goes by the order of the options, not of outbounds_, where selectors come last: for selector
    // A followed by direct B the list holds B, A, yet A becomes final.
    in->final_ = in->FindOutbound(options.outbounds.front().tag);
  }
  return in;
}

// Linear search in build order; with duplicate tags the first one built wins.
Outbound* Instance::FindOutbound(const std::string& tag) const {
  for (const auto& o : outbounds_) {
    if (o->tag() == tag) return o.get();
  }
  return nullptr;
}

std::string Instance::api_address() const { return api_ ? api_->address() : std::string(); }

Error Instance::Start() {
  std::lock_guard lock(mu_);
  // An instance starts once. The flag is set before the work, so a failed Start cannot be
  // repeated; Close releases what it had already set up.
  if (started_ || closed_) return MakeError("instance already started");
  started_ = true;
  if (options_.clash_api && !options_.clash_api->external_controller.empty()) {
    api_ = std::make_unique<ClashApi>(*this);
    if (Error err = api_->Start(options_.clash_api->external_controller)) return err;
  }
  // Must exist before the first TUN starts, because flows can arrive from that moment and
  // CarryStream looks at loop_.
  if (!options_.inbounds.empty()) loop_ = RelayLoop::Start(RelayThreads());
  for (const InboundOptions& i : options_.inbounds) {
    auto tun = std::make_unique<TunInbound>(
        i,
        [this](std::unique_ptr<Stream> s, const Destination& d) { CarryStream(std::move(s), d); },
        [this](std::unique_ptr<PacketLink> p, const Destination& d) {
          CarryPackets(std::move(p), d);
        });
    TunInbound* t = tun.get();
    // Stored before its Start for two reasons: Carry finds the TUN through tuns_, and Close can
    // stop it even if Start fails halfway.
    tuns_.push_back(std::move(tun));
    if (Error err = t->Start()) return err;
  }
  return {};
}

// Dials the final outbound for one flow and relays it (`remote` is null
// when the dial failed); both ends are tracked by the TUN so that its stop
// can abort them.
template <class End, class DialFn, class RelayFn>
void Instance::Carry(std::unique_ptr<End> app, const Destination& d, DialFn dial, RelayFn relay) {
  if (final_ == nullptr) return;
  TunInbound* tun = tuns_.empty() ? nullptr : tuns_.front().get();
  // Tracked before the dial, so that a stop that comes while the dial is still waiting can already
  // reach the application's end.
  if (tun != nullptr) tun->Track(app.get());
  auto remote = dial(*final_, run_.first, d);
  End* r = remote ? remote->get() : nullptr;
  if (tun != nullptr && r != nullptr) tun->Track(r);
  relay(*app, r);
  // Both ends are untracked while `app` and `remote` still own them; otherwise the TUN would keep
  // pointers to destroyed objects.
  if (tun != nullptr && r != nullptr) tun->Untrack(r);
  if (tun != nullptr) tun->Untrack(app.get());
}

void Instance::CarryStream(std::unique_ptr<Stream> app, const Destination& d) {
  Carry(
      std::move(app), d,
      [](Outbound& o, const Context& ctx, const Destination& to) { return o.DialStream(ctx, to); },
      [this](Stream& a, Stream* r) {
        // After a failed dial nothing is relayed, and the application's stream is destroyed when
        // Carry returns.
        if (r == nullptr) return;
        // The shared loop is tried first. If there is none, or it returns false for this pair,
        // RelayStream carries the flow on the calling thread.
        if (!loop_ || !loop_->Relay(a, *r, totals_)) RelayStream(a, *r, totals_);
      });
}

void Instance::CarryPackets(std::unique_ptr<PacketLink> app, const Destination& d) {
  // The first inbound's timeout applies to all packet flows.
  const std::chrono::milliseconds idle =
      options_.inbounds.empty() ? kDefaultUdpTimeout : options_.inbounds.front().udp_timeout;
  // An outbound that cannot carry datagrams loses them: the sender hears
  // nothing, as through a network that drops them.
  Carry(
      std::move(app), d,
      [](Outbound& o, const Context& ctx, const Destination& to) { return o.DialPacket(ctx, to); },
      [this, idle](PacketLink& a, PacketLink* r) { RelayPackets(a, r, totals_, idle); });
}

// Holds mu_ to the end, so a concurrent Start waits and then finds closed_ set. Carry does not
// take this lock, so flows can finish while Close holds it.
Error Instance::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return {};
  closed_ = true;
  // Every dial gets this context, so cancelling it first tells pending dials to give up before the
  // inbounds are stopped.
  run_.second.Cancel();
  // In reverse of the start: the inbounds (and their flows), then the API.
  for (auto it = tuns_.rbegin(); it != tuns_.rend(); ++it) (*it)->Stop();
  // Cleared only after every TUN has stopped, since a running flow still looks up tuns_.front().
  tuns_.clear();
  loop_.reset();  // its flows ended with the inbounds
  // The API goes last because its handlers read the outbounds and totals of this instance.
  if (api_) api_->Stop();
  api_.reset();
  return {};
}

}  // namespace vx::proxyengine
