// What the DHCP server answers to a run of requests from a few devices on
// the hotspot: DISCOVER, REQUEST, DECLINE, RELEASE and anything else, with
// server identifiers, requested addresses and ciaddr as the fuzzer makes
// them, some with raw option bytes, on a clock the input drives, on a small
// pool (up to 8 addresses, or none; short lease and offer times) so leases are
// taken, renewed, reclaimed, released and declined within one input.
//
// The decision is DhcpServer::Handle, the handler the serve loop calls for
// each parsed datagram. Reaching it through Start would need the port
// authority (SharedAccess, UDP/67's owners), the hotspot socket and the
// serve threads of a simulated PC; Handle itself touches none of them: it
// reads the request, the reply gate, the lease pool and the clock, and
// writes its reply to the PacketConn it is given. So the harness builds a
// DhcpServer (its constructor takes nothing from the machine), opens its
// gate and calls Handle with a recording PacketConn, reaching the two
// private members through explicit instantiation, which may name them.
//
// Each request is checked against a model of the pool written from
// lease_pool.h's rules (lowest free address first; an unacknowledged offer
// held for the offer time from the client's latest ask, an acknowledged
// lease for the lease time from its last ACK; expired leases taken back
// only when none is free, the one that expired first, then the lowest; a
// declined address out for a lease time) and dhcp_server.cc's (which
// requests are answered, with what, and which NAKed):
//  - after every request each device's lease is the model's, so no two
//    devices hold one address, and no lease is taken from a device before it
//    expired or without its own RELEASE/DECLINE to this server;
//  - an OFFER answers only a DISCOVER, an ACK or NAK only a REQUEST, at most
//    one reply, to the request's reply address, with its xid and chaddr;
//  - every OFFER/ACK names an address inside the pool, the one the device
//    then holds, and never one declined less than a lease time ago;
//  - a NAK only for a REQUEST whose requested address (RequestedIp) is not
//    the device's lease, and a REQUEST whose requested address is absent or
//    the lease is ACKed;
//  - the device tracking (callbacks) joins on ACK, leaves on RELEASE and on
//    a reclaimed lease;
//  - no exception leaves Handle.
//
//  - an address OFFERed to a device goes to no other device within the
//    offer time (unless the first gives it back), an acknowledged lease that
//    expired included.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/ip_address.h"
#include "wifi/dhcp/dhcp_server.h"
#include "wifi/dhcp/dhcpv4_message.h"
#include "wifi/dhcp/dhcpv4_serve.h"
#include "wifi/dhcp/lease_pool.h"
#include "wifi/dhcp/packet_conn.h"
#include "wifi/dhcp/reply_gate.h"

namespace vx::wifi {

// Explicit instantiation may name private members ([temp.explicit]): each
// tag's friend returns the member pointer it was instantiated with.
template <class Tag, typename Tag::type Member>
struct Expose {
  friend typename Tag::type Get(Tag) { return Member; }
};
struct HandleOf {
  using type = void (DhcpServer::*)(PacketConn&, const UdpAddr&, const Dhcpv4Message&);
  friend type Get(HandleOf);
};
template struct Expose<HandleOf, &DhcpServer::Handle>;
struct GateOf {
  using type = DhcpReplyGate DhcpServer::*;
  friend type Get(GateOf);
};
template struct Expose<GateOf, &DhcpServer::gate_>;

}  // namespace vx::wifi
#include "fuzz_check.h"

namespace {

using namespace vx;
using namespace vx::wifi;
using std::chrono::seconds;

using vx::fuzz::Fail;

constexpr Ipv4Bytes kServer{192, 168, 137, 1};

struct Sent {
  std::vector<std::uint8_t> bytes;
  UdpAddr to;
  bool delivered = true;
};

// Records what the handler writes; fails a write when told to.
class RecordingConn : public PacketConn {
 public:
  Result<Datagram> ReadFrom(std::span<std::uint8_t>) override {
    return MakeError("fuzz", "nothing to read");
  }
  Result<std::size_t> WriteTo(std::span<const std::uint8_t> data, const UdpAddr& to) override {
    sent.push_back({{data.begin(), data.end()}, to, !fail_writes});
    if (fail_writes) return MakeError("fuzz_write", "write refused");
    return data.size();
  }
  Error Close() override { return {}; }
  UdpAddr LocalAddr() const override { return {IpAddress::V4(kServer), 67}; }
  Error SetReadDeadline(std::optional<SteadyTime>) override { return {}; }

  std::vector<Sent> sent;
  bool fail_writes = false;
};

// The pool as lease_pool.h describes it.
struct Model {
  struct Lease {
    std::uint8_t octet = 0;
    SteadyTime expires;
    bool acked = false;
  };
  LeasePoolOptions options;
  std::map<std::string, Lease> leases;
  std::map<std::uint8_t, SteadyTime> declined;
  std::set<std::string> joined;
  // When each device was last OFFERed.
  std::map<std::string, SteadyTime> offered;

  bool Held(std::uint8_t octet) const {
    for (const auto& [mac, lease] : leases)
      if (lease.octet == octet) return true;
    return false;
  }
  bool Free(std::uint8_t octet, SteadyTime now) const {
    if (Held(octet)) return false;
    auto d = declined.find(octet);
    return d == declined.end() || d->second <= now;
  }
  // What LeaseFor should do: the address, and whose lease made room.
  std::optional<std::uint8_t> LeaseFor(const std::string& mac, SteadyTime now,
                                       std::optional<std::string>* reclaimed) {
    if (auto it = leases.find(mac); it != leases.end()) {
      it->second.expires = std::max(it->second.expires, now + options.offer_time);
      return it->second.octet;
    }
    std::optional<std::uint8_t> octet;
    for (int o = options.first; o <= options.last; ++o) {
      if (Free(static_cast<std::uint8_t>(o), now)) {
        octet = static_cast<std::uint8_t>(o);
        break;
      }
    }
    if (!octet) {
      const std::string* victim = nullptr;
      for (const auto& [m, lease] : leases) {
        if (lease.expires > now) continue;
        if (victim == nullptr) {
          victim = &m;
          continue;
        }
        const Lease& best = leases.at(*victim);
        if (lease.expires < best.expires ||
            (lease.expires == best.expires && lease.octet < best.octet)) {
          victim = &m;
        }
      }
      if (victim == nullptr) return std::nullopt;
      octet = leases.at(*victim).octet;
      if (auto o = offered.find(*victim);
          o != offered.end() && now < o->second + options.offer_time) {
        Fail("the address offered to " + *victim + " goes to " + mac + " within the offer time");
      }
      offered.erase(*victim);
      *reclaimed = *victim;
      joined.erase(*victim);
      leases.erase(*victim);
    }
    declined.erase(*octet);
    leases[mac] = Lease{*octet, now + options.offer_time, false};
    return octet;
  }
};

std::string Text(const std::optional<Ipv4Bytes>& a) {
  return a ? IpAddress::V4(*a).ToString() : "none";
}

// A request as the fuzzer makes it, for one of the devices.
Dhcpv4Message MakeRequest(FuzzedDataProvider& in, const std::array<std::uint8_t, 6>& mac,
                          const std::optional<Ipv4Bytes>& lease, const Model& model) {
  Dhcpv4Message m;
  m.op = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? in.ConsumeIntegral<std::uint8_t>()
                                                    : kBootRequest;
  m.htype = kEthernetHardwareType;
  m.hlen = kEthernetAddressLength;
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) {
    m.htype = in.ConsumeIntegral<std::uint8_t>();
    m.hlen = in.ConsumeIntegral<std::uint8_t>();
  }
  m.xid = in.ConsumeIntegral<std::uint32_t>();
  m.flags = in.ConsumeBool() ? 0x8000 : 0;
  std::copy(mac.begin(), mac.end(), m.chaddr.begin());
  // Bytes past hlen are not the address; a device may fill them.
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
    m.chaddr[6 + in.ConsumeIntegralInRange<int>(0, 9)] = 0xAB;

  // An address a request may name: none, 0.0.0.0, its lease, one of the
  // pool's, the server's, or any.
  auto address = [&]() -> std::optional<Ipv4Bytes> {
    switch (in.ConsumeIntegralInRange<int>(0, 6)) {
      case 0:
        return std::nullopt;
      case 1:
        return Ipv4Bytes{};
      case 2:
      case 3:
        if (lease) return lease;
        [[fallthrough]];
      case 4:
        return HotspotAddress(
            static_cast<std::uint8_t>(model.options.first + in.ConsumeIntegralInRange<int>(0, 8)));
      case 5:
        return kServer;
      default: {
        Ipv4Bytes a;
        for (auto& b : a) b = in.ConsumeIntegral<std::uint8_t>();
        return a;
      }
    }
  };

  // Option 53: one of the eight types mostly; none, another byte, or two
  // bytes sometimes.
  switch (in.ConsumeIntegralInRange<int>(0, 11)) {
    case 0:
      break;
    case 1:
      m.SetOption(dhcp_option::kMessageType, {in.ConsumeIntegral<std::uint8_t>()});
      break;
    case 2:
      m.SetOption(dhcp_option::kMessageType, {3, 3});
      break;
    default:
      m.SetOption(dhcp_option::kMessageType,
                  {static_cast<std::uint8_t>(in.ConsumeIntegralInRange<int>(1, 8))});
  }
  // Option 54: ours, none, another's, or the wrong length.
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
    case 1:
      m.SetOption(dhcp_option::kServerIdentifier, {kServer.begin(), kServer.end()});
      break;
    case 2:
      break;
    case 3:
      if (auto a = address()) m.SetOption(dhcp_option::kServerIdentifier, {a->begin(), a->end()});
      break;
    case 4:
      m.SetOption(dhcp_option::kServerIdentifier, {192, 168, 137, 1, 0});
      break;
    default:
      m.SetOption(dhcp_option::kServerIdentifier, {});
  }
  // Option 50, and ciaddr.
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
      break;
    case 1:
      m.SetOption(dhcp_option::kRequestedIpAddress, {192, 168, 137});
      break;
    default:
      if (auto a = address()) m.SetOption(dhcp_option::kRequestedIpAddress, {a->begin(), a->end()});
  }
  if (in.ConsumeBool()) {
    if (auto a = address()) m.ciaddr = *a;
  }
  if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
    m.SetOption(dhcp_option::kClientIdentifier, in.ConsumeBytes<std::uint8_t>(8));
  }
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
    m.SetOption(dhcp_option::kRelayAgentInformation, in.ConsumeBytes<std::uint8_t>(8));
  }
  // Sometimes raw option bytes after these, as the device writes them: the
  // message is then what ParseDhcpv4 makes of the wire (options given twice
  // are joined, so a second 53 or 54 changes their meaning).
  if (in.ConsumeIntegralInRange<int>(0, 5) == 0) {
    std::vector<std::uint8_t> wire = SerializeDhcpv4(m);
    // Drop End and the padding: the raw bytes go where they were.
    while (!wire.empty() && wire.back() == dhcp_option::kPad) wire.pop_back();
    if (!wire.empty()) wire.pop_back();
    const std::vector<std::uint8_t> raw =
        in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<int>(0, 24));
    wire.insert(wire.end(), raw.begin(), raw.end());
    wire.push_back(dhcp_option::kEnd);
    if (auto parsed = ParseDhcpv4(wire); parsed.ok()) m = std::move(*parsed);
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The server's console lines (a spent pool, a non-Ethernet client) are no
  // findings.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);

  Model model;
  model.options.first = in.ConsumeIntegral<std::uint8_t>();
  const int span = in.ConsumeIntegralInRange<int>(0, 8);  // 0: an empty pool
  if (span == 0) {
    if (model.options.first == 0) model.options.first = 1;
    model.options.last = static_cast<std::uint8_t>(model.options.first - 1);
  } else {
    model.options.last =
        static_cast<std::uint8_t>(std::min(255, static_cast<int>(model.options.first) + span - 1));
  }
  model.options.lease_time = seconds(in.ConsumeIntegralInRange<int>(1, 600));
  model.options.offer_time = seconds(in.ConsumeIntegralInRange<int>(1, 120));
  const int devices = in.ConsumeIntegralInRange<int>(2, 10);

  SteadyTime now = SteadyTime() + std::chrono::hours(1000);
  DhcpServerOptions options;
  options.pool = model.options;
  options.clock = [&now] { return now; };
  DhcpServer server([](const Context&) -> Result<bool> { return false; }, options);
  (server.*Get(GateOf{})).Enable();
  RecordingConn conn;
  const auto handle = Get(HandleOf{});

  std::vector<std::array<std::uint8_t, 6>> macs;
  std::vector<std::string> mac_texts;
  for (int i = 0; i < devices; ++i) {
    macs.push_back(
        {0x02, 0x00, 0x5e, 0x10, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
  }
  for (const auto& mac : macs) {
    Dhcpv4Message probe;
    probe.hlen = 6;
    std::copy(mac.begin(), mac.end(), probe.chaddr.begin());
    mac_texts.push_back(MacText(probe));
  }

  for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
    // Time passes: not at all, a second, about an offer or a lease time,
    // or any number of seconds.
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 1:
        now += seconds(1);
        break;
      case 2:
        now += model.options.offer_time;
        break;
      case 3:
        now += model.options.lease_time;
        break;
      case 4:
        now += seconds(in.ConsumeIntegral<std::uint8_t>());
        break;
      case 5:
        now += seconds(in.ConsumeIntegral<std::uint16_t>());
        break;
      default:
        break;
    }
    const std::size_t who = in.ConsumeIntegralInRange<std::size_t>(0, macs.size() - 1);
    const std::string& mac = mac_texts[who];
    const std::optional<Ipv4Bytes> lease_before = server.LeaseOf(mac);
    const Dhcpv4Message request = MakeRequest(in, macs[who], lease_before, model);
    conn.fail_writes = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    UdpAddr source{IpAddress::V4(0, 0, 0, 0), 68};
    if (lease_before && in.ConsumeBool()) source.ip = IpAddress::V4(*lease_before);
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) source = {IpAddress(), 68};
    const UdpAddr peer = DhcpReplyAddress(source);
    if (!source.ip.IsValid() || source.ip.Unmap().IsUnspecified()) {
      FUZZ_CHECK(peer.ip == IpAddress::V4(255, 255, 255, 255) && peer.port == source.port);
    } else {
      FUZZ_CHECK(peer == source);
    }

    // What the code's rules say happens.
    const bool ethernet = request.op == kBootRequest && request.htype == kEthernetHardwareType &&
                          request.hlen == kEthernetAddressLength;
    FUZZ_CHECK(!ethernet || MacText(request) == mac);
    const std::optional<std::uint8_t> type = request.MessageType();
    const bool names_us = request.AddressOption(dhcp_option::kServerIdentifier) == kServer;
    const bool has_server_id = request.Option(dhcp_option::kServerIdentifier) != nullptr;
    enum class Expect { kNothing, kOffer, kAckOrNak, kDecline, kRelease } expect = Expect::kNothing;
    if (ethernet && type) {
      switch (*type) {
        case static_cast<std::uint8_t>(DhcpMessageType::kDiscover):
          expect = Expect::kOffer;
          break;
        case static_cast<std::uint8_t>(DhcpMessageType::kRequest):
          if (!has_server_id || names_us) expect = Expect::kAckOrNak;
          break;
        case static_cast<std::uint8_t>(DhcpMessageType::kDecline):
          if (names_us) expect = Expect::kDecline;
          break;
        case static_cast<std::uint8_t>(DhcpMessageType::kRelease):
          if (names_us) expect = Expect::kRelease;
          break;
        default:
          break;
      }
    }

    std::optional<std::uint8_t> address;
    std::optional<std::string> reclaimed;
    bool want_nak = false;
    switch (expect) {
      case Expect::kOffer:
      case Expect::kAckOrNak:
        address = model.LeaseFor(mac, now, &reclaimed);
        if (address && expect == Expect::kAckOrNak) {
          const auto requested = RequestedIp(request);
          want_nak = requested && *requested != HotspotAddress(*address);
        }
        break;
      case Expect::kDecline:
        if (auto it = model.leases.find(mac); it != model.leases.end()) {
          model.declined[it->second.octet] = now + model.options.lease_time;
          model.leases.erase(it);
        }
        break;
      case Expect::kRelease:
        model.leases.erase(mac);
        model.joined.erase(mac);
        break;
      case Expect::kNothing:
        break;
    }

    conn.sent.clear();
    try {
      (server.*handle)(conn, peer, request);
    } catch (const std::exception& e) {
      Fail(std::string("exception from Handle: ") + e.what());
    } catch (...) {
      Fail("exception from Handle");
    }

    // The reply.
    FUZZ_CHECK(conn.sent.size() <= 1);
    std::optional<Dhcpv4Message> reply;
    bool delivered = false;
    if (!conn.sent.empty()) {
      FUZZ_CHECK(conn.sent[0].to == peer);
      auto parsed = ParseDhcpv4(conn.sent[0].bytes);
      FUZZ_CHECK(parsed.ok());
      reply = std::move(*parsed);
      delivered = conn.sent[0].delivered;
      FUZZ_CHECK(reply->op == kBootReply);
      FUZZ_CHECK(reply->xid == request.xid && reply->chaddr == request.chaddr);
      FUZZ_CHECK(reply->AddressOption(dhcp_option::kServerIdentifier) == kServer);
    }
    const std::uint8_t got = reply ? reply->MessageType().value_or(0) : 0;
    const auto offer = static_cast<std::uint8_t>(DhcpMessageType::kOffer);
    const auto ack = static_cast<std::uint8_t>(DhcpMessageType::kAck);
    const auto nak = static_cast<std::uint8_t>(DhcpMessageType::kNak);
    if (expect == Expect::kOffer && address) {
      if (got != offer) Fail("no OFFER for a DISCOVER the pool can serve");
    } else if (expect == Expect::kAckOrNak && address) {
      if (want_nak && got != nak) {
        Fail("no NAK for a REQUEST naming " + Text(RequestedIp(request)) + " from a device with " +
             Text(HotspotAddress(*address)));
      }
      if (!want_nak && got != ack) {
        Fail("a REQUEST for the device's own address (or none), " + Text(HotspotAddress(*address)) +
             ", not ACKed (got type " + std::to_string(got) + ")");
      }
    } else if (reply) {
      Fail("a reply of type " + std::to_string(got) + " where the rules give none");
    }
    if (got == offer || got == ack) {
      const std::uint8_t octet = reply->yiaddr[3];
      FUZZ_CHECK(reply->yiaddr == HotspotAddress(octet));
      FUZZ_CHECK(octet >= model.options.first && octet <= model.options.last);
      FUZZ_CHECK(octet == *address);
      if (lease_before) FUZZ_CHECK(reply->yiaddr == *lease_before);  // a device keeps its address
    }
    if (got == nak) FUZZ_CHECK(reply->yiaddr == Ipv4Bytes{});
    if (got == offer && delivered) model.offered[mac] = now;
    if (expect == Expect::kRelease || expect == Expect::kDecline) model.offered.erase(mac);
    if (got == ack && delivered) {
      // The lease runs on its own time from here, however short.
      model.offered.erase(mac);
      Model::Lease& l = model.leases.at(mac);
      l.acked = true;
      l.expires = now + model.options.lease_time;
      model.joined.insert(mac);
    }

    // Every device's lease is the model's.
    std::set<Ipv4Bytes> held;
    for (const std::string& m : mac_texts) {
      const auto actual = server.LeaseOf(m);
      auto it = model.leases.find(m);
      const std::optional<Ipv4Bytes> want =
          it == model.leases.end() ? std::nullopt
                                   : std::optional<Ipv4Bytes>(HotspotAddress(it->second.octet));
      if (actual != want) {
        Fail("device " + m + " holds " + Text(actual) + ", the pool's rules give " + Text(want) +
             (reclaimed ? " (reclaimed for " + *reclaimed + ")" : ""));
      }
      if (actual) {
        if (!held.insert(*actual).second) Fail("two devices hold " + Text(actual));
        const std::uint8_t octet = (*actual)[3];
        FUZZ_CHECK(octet >= model.options.first && octet <= model.options.last);
        auto d = model.declined.find(octet);
        FUZZ_CHECK(d == model.declined.end() || d->second <= now);
      }
      if (server.callbacks().Joined(m) != (model.joined.count(m) != 0)) {
        Fail("device tracking for " + m + " is not the rules'");
      }
    }
  }
  return 0;
}
