/*
 * Answers DHCP requests on the hotspot from a lease pool, holding UDP/67 from preflight until
 * close. The lifecycle calls share the authority, the reserved socket and the serving object under
 * mu_. Worker threads of the serve loop pass each request through the reply gate, take an address
 * from the pool, send the answer and then tell the device callbacks. Start begins reading with the
 * gate still shut, and FinalizeReady opens it. Close marks closing first, then shuts the gate, the
 * socket, the serve task and the authority in that order.
 */
#include "wifi/dhcp/dhcp_server.h"

#include <algorithm>

#include "base/ip_address.h"
#include "base/strcat.h"
#include "wifi/dhcp/console.h"

namespace vx::wifi {
namespace {

constexpr Ipv4Bytes kNoAddress{};

std::vector<std::uint8_t> AddressData(const Ipv4Bytes& a) { return {a.begin(), a.end()}; }

// Most significant byte first, as DHCP sends its times: 3600 becomes 0, 0, 14, 16. Bits above the
// 32nd are cut off, so the caller clamps the value beforehand.
std::vector<std::uint8_t> Seconds(std::uint64_t t) {
  return {static_cast<std::uint8_t>(t >> 24), static_cast<std::uint8_t>(t >> 16),
          static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t)};
}

Error Closing() { return MakeError("dhcp_server_closed", "DHCP server 已关闭"); }

// Closing a socket that was closed already is no error here.
Error CloseSocket(UdpSocket& socket) {
  Error err = socket.Close();
  return Is(err, ErrSocketClosed()) ? Error() : err;
}

}  // namespace

std::string MacText(const Dhcpv4Message& request) {
  static constexpr char kHex[] = "0123456789abcdef";
  // hlen comes from the packet and can be as high as 255, while chaddr holds 16 bytes; the smaller
  // of the two keeps the loop inside the array.
  const std::size_t n = std::min<std::size_t>(request.hlen, request.chaddr.size());
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out.push_back(':');
    out.push_back(kHex[request.chaddr[i] >> 4]);
    out.push_back(kHex[request.chaddr[i] & 0xF]);
  }
  return out;
}

std::optional<Ipv4Bytes> RequestedIp(const Dhcpv4Message& request) {
  if (const auto* data = request.Option(dhcp_option::kRequestedIpAddress)) {
    // Not an address: none, whatever ciaddr holds.
    if (data->size() != 4) return std::nullopt;
    Ipv4Bytes a{(*data)[0], (*data)[1], (*data)[2], (*data)[3]};
    if (a != kNoAddress) return a;
  }
  if (request.ciaddr != kNoAddress) return request.ciaddr;
  return std::nullopt;
}

Result<Dhcpv4Message> BuildDhcpReply(const Dhcpv4Message& request, DhcpMessageType type,
                                     const Ipv4Bytes& yiaddr, const DhcpNetwork& network,
                                     SteadyDuration lease_time) {
  // A NAK carries no address or lease, so SendNak builds it and it is refused here.
  if (type != DhcpMessageType::kOffer && type != DhcpMessageType::kAck) {
    return MakeError(
        StrCat("不支持的回包类型 ", DhcpMessageTypeName(static_cast<std::uint8_t>(type))));
  }
  Dhcpv4Message reply = NewReplyFromRequest(request);
  reply.yiaddr = yiaddr;
  reply.SetOption(dhcp_option::kMessageType, {static_cast<std::uint8_t>(type)});
  reply.SetOption(dhcp_option::kSubnetMask, AddressData(network.mask));
  reply.SetOption(dhcp_option::kRouter, AddressData(network.router));
  reply.SetOption(dhcp_option::kDomainNameServer, AddressData(network.dns));
  // 0xFFFFFFFF would mean a lease that never ends.
  const std::uint64_t lease = std::clamp<std::int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(lease_time).count(), 1, 0xFFFFFFFE);
  // A lease of 3600 seconds gives a renewal time of 1800 and a rebinding time of 3150. The product
  // with 7 stays in 64 bits, so even the largest lease does not overflow.
  reply.SetOption(dhcp_option::kIpAddressLeaseTime, Seconds(lease));
  reply.SetOption(dhcp_option::kRenewalTime, Seconds(lease / 2));
  reply.SetOption(dhcp_option::kRebindingTime, Seconds(lease * 7 / 8));
  reply.SetOption(dhcp_option::kServerIdentifier, AddressData(network.server_ip));
  return reply;
}

// pool_ reads options_ and not the parameter, which has been moved from by then. This relies on
// options_ being declared before pool_ in the class.
DhcpServer::DhcpServer(ActiveSharingCheck has_active_sharing, DhcpServerOptions options)
    : has_active_sharing_(std::move(has_active_sharing)),
      options_(std::move(options)),
      pool_(options_.pool) {}

// The serve task and its handler hold a plain pointer to this object, so they must be stopped and
// joined before any member goes away.
DhcpServer::~DhcpServer() { (void)Close(); }

SteadyTime DhcpServer::Now() const {
  return options_.clock ? options_.clock() : SteadyClock::now();
}

Error DhcpServer::RefuseWhenClosing() const { return closing_ ? Closing() : Error(); }

// A missing option, or one that is not four bytes long, yields no address and compares unequal, so
// the answer is then false.
bool DhcpServer::NamesThisServer(const Dhcpv4Message& request) const {
  return request.AddressOption(dhcp_option::kServerIdentifier) == network_.server_ip;
}

// The slow steps run without mu_, with preflight_running_ standing in for the lock: a second
// caller is turned away, and Close can still mark closing and wait. Whatever was taken is given
// back on each failing path.
Error DhcpServer::PreflightContext(const Context& ctx) {
  {
    std::lock_guard lk(mu_);
    if (Error err = RefuseWhenClosing()) return err;
    if (auth_) return {};
    if (preflight_running_) return MakeError("DHCP 预检已在进行");
    preflight_running_ = true;
  }
  // Whatever happens below, a Close waiting for this preflight goes on.
  struct Done {
    DhcpServer* s;
    ~Done() {
      {
        // The flag changes under mu_, so a Close between testing it and going to sleep cannot miss
        // the notification.
        std::lock_guard lk(s->mu_);
        s->preflight_running_ = false;
      }
      s->preflight_cv_.notify_all();
    }
  } done{this};

  // The shortened context goes only to the acquisition of the authority; the port reservation
  // after it takes no context.
  auto [inspection, cancel] = WithTimeout(ctx, options_.sharing_inspection_limit);
  auto auth = AcquireDhcpAuthority(inspection, has_active_sharing_, options_.limits);
  if (!auth.ok()) return Wrap(auth.error(), "获取 DHCP 唯一权威失败");
  auto reserved = ReserveDhcpPort();
  if (!reserved.ok()) {
    return Join({Wrap(reserved.error(), "预留独占 UDP/67"), auth->Close()});
  }
  // The authority is checked again now that the port is reserved. On failure the socket goes
  // before the authority, the same order as in Close.
  if (Error err = auth->ValidateBound()) {
    (void)CloseSocket(**reserved);
    return Join({Wrap(err, "预留 UDP/67 owner 校验失败"), auth->Close()});
  }
  // This lock is declared after `done`, so it is released before the destructor of `done` takes
  // mu_ again. Swapping the two would deadlock on return.
  std::lock_guard lk(mu_);
  if (closing_) {
    // Close began meanwhile and will not see these: they go here.
    (void)CloseSocket(**reserved);
    return Join({Closing(), auth->Close()});
  }
  // Both are stored in one locked step, after the last test for closing, so Close finds either
  // both or neither.
  auth_ = *auth;
  reserve_ = *reserved;
  return {};
}

Error DhcpServer::StabilizeNetwork(const Context& ctx, const NetworkStep& configure,
                                   const NetworkStep& barrier) {
  DhcpAuthority auth;
  {
    std::lock_guard lk(mu_);
    if (Error err = RefuseWhenClosing()) return err;
    if (!auth_ || !reserve_) return MakeError("DHCP 未完成 authority/socket 预留");
    // Works on a copy so that mu_ is free while the callbacks run; they may take long, and Close
    // must be able to mark closing meanwhile.
    auth = auth_;
  }
  if (!configure || !barrier || !has_active_sharing_) {
    return MakeError("DHCP 网络稳定器缺少回调");
  }
  return StabilizeDhcpNetworkOn(ctx, auth, has_active_sharing_, configure, barrier);
}

// Holds mu_ from the first check to the last assignment, so Close sees the server either not
// started or with srv_ set and a task to join.
Error DhcpServer::Start(std::uint32_t if_index) {
  std::lock_guard lk(mu_);
  if (Error err = RefuseWhenClosing()) return err;
  if (started_) return MakeError("dhcp_server_started", "DHCP server 已启动");
  if (if_index == 0) return MakeError("热点网卡 ifindex 无效");
  if (!auth_ || !reserve_) return MakeError("DHCP 未完成 authority/socket 预留");
  if (Error err = ValidateDhcpNetwork(network_)) return err;
  auto conn = ActivateDhcpPort(reserve_, if_index);
  if (!conn.ok()) return Wrap(conn.error(), "激活 DHCP 热点接口过滤");
  auto server = std::make_shared<Dhcpv4Server>(
      std::shared_ptr<PacketConn>(std::move(*conn)),
      [this](PacketConn& c, const UdpAddr& peer, const Dhcpv4Message& request) {
        Handle(c, peer, request);
      },
      options_.serve);
  try {
    // The task keeps its own reference to the serving object, which therefore outlives the move
    // out of srv_ in Close.
    serve_task_ = std::jthread([this, server] { ServeTask(server); });
  } catch (const std::system_error& e) {
    return MakeError(StrCat("dhcp server4.NewServer: ", e.what()));
  }
  // Set only once the thread exists. After a failed thread start srv_ stays empty, and Close
  // releases the reserved socket instead.
  srv_ = server;
  started_ = true;
  PrintDhcpLine(StrCat("已启动，网关=", IpAddress::V4(network_.router).ToString(),
                       " 池=", IpAddress::V4(HotspotAddress(options_.pool.first)).ToString(), "-",
                       static_cast<int>(options_.pool.last),
                       " dns=", IpAddress::V4(network_.dns).ToString()));
  return {};
}

void DhcpServer::ServeTask(std::shared_ptr<Dhcpv4Server> server) {
  Error err = server->Serve();
  // Close sets the flag before it closes the socket, so a read that fails because of the teardown
  // is not reported as a failure.
  if (closing_flag_.load()) return;
  // Serving is meant to last until Close, so a return without an error counts as a failure too.
  if (!err) err = MakeError("DHCP Serve 意外结束");
  PrintDhcpLine(StrCat("serve 异常结束: ", err.text()));
  (void)fatal_.TryPut({Wrap(err, "DHCP Serve 失败")});
}

// Runs the checks without mu_, since they call out and may block, then takes it again to open the
// gate. Until that last step requests are read but dropped unanswered.
Error DhcpServer::FinalizeReady(const Context& ctx, const NetworkStep& verify) {
  DhcpAuthority auth;
  {
    std::lock_guard lk(mu_);
    if (Error err = RefuseWhenClosing()) return err;
    // srv_ is set by Start and emptied by Close, so this also refuses a call made before Start.
    if (!verify || !srv_) return MakeError("DHCP FinalizeReady 状态无效");
    auth = auth_;
  }
  // Fails closed: an inspection that cannot tell proves nothing.
  auto sharing = has_active_sharing_(ctx);
  if (!sharing.ok()) return Wrap(sharing.error(), "ready 前检查 Windows 网络共享失败");
  if (*sharing) return MakeError("ready 前检测到活动 Windows 网络共享");
  if (Error err = auth.CheckReservedNonPending()) return Wrap(err, "ready 前服务/owner 快照");
  if (Error err = auth.ValidateBound()) return Wrap(err, "ready 前 UDP/67 owner");
  if (Error err = verify(ctx)) return Wrap(err, "ready 前旁路数据面快照");
  // Comes after the slow checks to catch a serve task that died during them; the gate would
  // otherwise open with nobody reading.
  if (auto failed = fatal_.TryReceive()) return Wrap(failed->error, "ready 前 DHCP Serve 已失败");
  std::lock_guard lk(mu_);
  // Close closes the gate after it marks closing: the gate is never opened
  // behind it.
  if (Error err = RefuseWhenClosing()) return err;
  gate_.Enable();
  return {};
}

void DhcpServer::Deactivate() { gate_.Deactivate(); }

std::size_t DhcpServer::RequestsDropped() const {
  std::lock_guard lk(mu_);
  // Reads 0 before Start and again after Close, which takes srv_ away.
  return srv_ ? srv_->dropped() : 0;
}

Error DhcpServer::Close() {
  // A second caller waits here until the first has finished, then gets the stored result.
  std::lock_guard once(close_mu_);
  if (close_done_) return close_err_;
  std::shared_ptr<Dhcpv4Server> srv;
  std::shared_ptr<UdpSocket> reserve;
  DhcpAuthority auth;
  {
    std::unique_lock lk(mu_);
    closing_ = true;
    closing_flag_ = true;
    // A preflight under way gives back what it took itself; wait for that.
    preflight_cv_.wait(lk, [this] { return !preflight_running_; });
    // Taking the three out under mu_ lets the blocking steps below run without it, and leaves
    // nothing for a later call to use.
    srv = std::move(srv_);
    reserve = std::move(reserve_);
    auth = std::move(auth_);
    srv_.reset();
    reserve_.reset();
    auth_ = DhcpAuthority();
  }
  // Goes before the socket, so that replies under way can still be sent.
  gate_.Deactivate();
  Error socket_err;
  // Once serving, the socket is closed through the serving object; a server that was only
  // preflighted has just the reservation to close.
  if (srv) {
    socket_err = srv->Close();
    if (Is(socket_err, ErrSocketClosed())) socket_err = {};
  } else if (reserve) {
    socket_err = CloseSocket(*reserve);
  }
  // Must follow the socket's closing, which makes the blocked read fail; joined earlier, the task
  // would never end. Serve joins its workers before it returns, so no handler runs past this
  // point.
  if (serve_task_.joinable()) serve_task_.join();
  reserve.reset();
  Error auth_err = auth.Close();
  close_err_ = Join({socket_err, auth_err});
  close_done_ = true;
  // Comes after the join, because the serve task may still put its failure there until it ends.
  fatal_.Close();
  return close_err_;
}

// Runs on several worker threads at once, so what it shares must stand concurrent use. DISCOVER
// and REQUEST go on to the pool and a reply; DECLINE and RELEASE end in the switch with no answer.
void DhcpServer::Handle(PacketConn& conn, const UdpAddr& peer, const Dhcpv4Message& request) {
  // Declared first and so destroyed last: the count rises on each return path, after the reply is
  // no longer in flight.
  struct Counted {
    std::atomic<std::size_t>& n;
    ~Counted() { ++n; }
  } counted{handled_};
  if (!gate_.Begin()) return;  // held: no lease change, no callback, no reply
  ReplyInFlight inflight(gate_);
  if (request.op != kBootRequest) return;
  // Leases are keyed by the hardware address: a client that names none of
  // Ethernet's would share one key with every other such client.
  if (request.htype != kEthernetHardwareType || request.hlen != kEthernetAddressLength) {
    ++non_ethernet_;
    if (auto n = non_ethernet_line_.Note(Now())) {
      PrintDhcpLine(StrCat("丢弃非以太网硬件地址的请求（htype=", static_cast<int>(request.htype),
                           " hlen=", static_cast<int>(request.hlen), "，", *n, " 次）"));
    }
    return;
  }
  const std::string mac = MacText(request);
  const std::optional<std::uint8_t> type = request.MessageType();
  DhcpMessageType reply_type;
  // A missing or malformed message type becomes 0, which matches no case and is dropped by the
  // default.
  switch (type.value_or(0)) {
    case static_cast<std::uint8_t>(DhcpMessageType::kDiscover):
      callbacks_.NotifyDiscover(mac);
      reply_type = DhcpMessageType::kOffer;
      break;
    case static_cast<std::uint8_t>(DhcpMessageType::kRequest): {
      // Meant for another server: not ours to answer, not even with a NAK.
      if (request.Option(dhcp_option::kServerIdentifier) != nullptr && !NamesThisServer(request)) {
        return;
      }
      reply_type = DhcpMessageType::kAck;
      break;
    }
    case static_cast<std::uint8_t>(DhcpMessageType::kDecline):
      // A client must name the server it declines or releases to; one
      // that names another (or none) is not giving back a lease of ours.
      if (!NamesThisServer(request)) return;
      // The address is in use on the link: out of the pool for a lease
      // time, or the client would be offered it again and loop.
      pool_.Decline(mac, Now());
      return;
    case static_cast<std::uint8_t>(DhcpMessageType::kRelease):
      if (!NamesThisServer(request)) return;
      pool_.Release(mac);
      callbacks_.NotifyRelease(mac);
      return;
    default:
      return;  // INFORM and anything else
  }

  auto choice = pool_.LeaseFor(mac, Now());
  if (!choice) {
    if (auto n = pool_spent_line_.Note(Now())) {
      PrintDhcpLine(StrCat("地址池耗尽，拒绝客户端（", *n, " 次）"));
    }
    return;
  }
  if (choice->reclaimed) callbacks_.Forget(*choice->reclaimed);
  if (reply_type == DhcpMessageType::kAck) {
    auto requested = RequestedIp(request);
    if (requested && *requested != choice->address) {
      SendNak(conn, peer, request);
      return;
    }
  }
  auto reply =
      BuildDhcpReply(request, reply_type, choice->address, network_, options_.pool.lease_time);
  if (!reply.ok()) {
    PrintDhcpLine(StrCat("构造回包失败: ", reply.error().text()));
    return;
  }
  const std::vector<std::uint8_t> bytes = SerializeDhcpv4(*reply);
  auto sent = conn.WriteTo(bytes, peer);
  if (!sent.ok()) {
    PrintDhcpLine(StrCat("发送 ", DhcpMessageTypeName(static_cast<std::uint8_t>(reply_type)),
                         " 失败: ", sent.error().text()));
    return;
  }
  if (reply_type == DhcpMessageType::kAck) {
    // Reached only after the ACK was sent; a failed send has returned above and leaves the pool
    // and the callbacks untold.
    pool_.Acked(mac, Now());
    // The device tracking may be slow: the teardown never waits for it.
    inflight.End();
    callbacks_.NotifyAck(mac);
  }
}

void DhcpServer::SendNak(PacketConn& conn, const UdpAddr& peer, const Dhcpv4Message& request) {
  Dhcpv4Message nak = NewReplyFromRequest(request);
  nak.SetOption(dhcp_option::kMessageType, {static_cast<std::uint8_t>(DhcpMessageType::kNak)});
  nak.SetOption(dhcp_option::kServerIdentifier, AddressData(network_.server_ip));
  (void)conn.WriteTo(SerializeDhcpv4(nak), peer);
}

}  // namespace vx::wifi
