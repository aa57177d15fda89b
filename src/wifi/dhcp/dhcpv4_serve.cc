#include "wifi/dhcp/dhcpv4_serve.h"

#include <system_error>
#include <thread>
#include <vector>

#include "base/bounded_queue.h"
#include "base/strcat.h"

namespace vx::wifi {
namespace {

struct Request {
  UdpAddr peer;
  Dhcpv4Message message;
};

}  // namespace

UdpAddr DhcpReplyAddress(const UdpAddr& source) {
  if (!source.ip.IsValid() || source.ip.Unmap().IsUnspecified()) {
    return {.ip = IpAddress::V4(255, 255, 255, 255), .port = source.port};
  }
  return source;
}

Dhcpv4Server::Dhcpv4Server(std::shared_ptr<PacketConn> conn, Dhcpv4Handler handler,
                           Dhcpv4ServeOptions options)
    : conn_(std::move(conn)), handler_(std::move(handler)), options_(options) {}

Error Dhcpv4Server::Serve() {
  BoundedQueue<Request> queue(options_.queue);
  std::vector<std::jthread> workers;
  try {
    for (int i = 0; i < std::max(options_.workers, 1); ++i) {
      workers.emplace_back([this, &queue] {
        for (;;) {
          auto request = queue.Receive(Context::Background());
          if (!request.ok()) return;  // closed and drained
          handler_(*conn_, request->peer, request->message);
        }
      });
    }
  } catch (const std::system_error& e) {
    (void)conn_->Close();
    queue.Close();
    return MakeError("thread_failed", StrCat("DHCP worker: ", e.what()));
  }
  std::vector<std::uint8_t> buffer(options_.buffer);
  Error err;
  for (;;) {
    auto got = conn_->ReadFrom(buffer);
    if (!got.ok()) {
      err = got.error();
      break;
    }
    auto message = ParseDhcpv4(std::span(buffer).first(got->size));
    if (!message.ok()) continue;
    if (!queue.TryPut({DhcpReplyAddress(got->source), std::move(*message)})) ++dropped_;
  }
  (void)conn_->Close();
  queue.Close();
  workers.clear();  // joins
  return err;
}

Error Dhcpv4Server::Close() { return conn_->Close(); }

}  // namespace vx::wifi
