#include "wifi/dhcp/dhcpv4_serve.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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

// One reader at a time, and up to `workers` requests handled at once. The
// thread that read a request answers it itself and hands reading to an
// idle thread: handing the request over instead would put a thread's
// wake-up between every request and its reply (measured: a single client's
// leases came at half dnsmasq's rate). With every handler busy, the reader
// queues what it reads. A thread done with a request looks for work
// itself, so finishing one wakes nobody.
//
// Idle threads wait on a stack and the latest to go idle is woken first:
// a steady stream then passes between two warm threads instead of going
// round every thread in turn, each wake-up on a core gone cold.
Error Dhcpv4Server::Serve() {
  const std::size_t handlers = static_cast<std::size_t>(std::max(options_.workers, 1));
  const std::size_t capacity = std::max<std::size_t>(options_.queue, 1);
  struct Idle {
    std::condition_variable cv;
    bool woken = false;  // guarded by mu
  };
  std::mutex mu;
  std::vector<Idle*> idle;  // guarded by mu, as the five below
  std::deque<Request> queue;
  bool reading = false;
  std::size_t handling = 0;
  bool ended = false;  // a read failed: nothing more will be read
  Error err;

  auto wake_one = [&] {
    if (idle.empty()) return;
    Idle* next = idle.back();
    idle.pop_back();
    next->woken = true;
    next->cv.notify_one();
  };
  auto wake_all = [&] {
    while (!idle.empty()) wake_one();
  };

  auto run = [&] {
    std::vector<std::uint8_t> buffer(options_.buffer);
    Idle self;
    std::unique_lock lock(mu);
    for (;;) {
      if (!queue.empty() && handling < handlers) {
        Request r = std::move(queue.front());
        queue.pop_front();
        ++handling;
        lock.unlock();
        handler_(*conn_, r.peer, r.message);
        lock.lock();
        --handling;
        continue;
      }
      // After the last read, what is queued is left to the busy handlers.
      if (ended) return;
      if (reading) {
        idle.push_back(&self);
        self.cv.wait(lock, [&] { return self.woken; });
        self.woken = false;
        continue;
      }
      reading = true;
      lock.unlock();
      auto got = conn_->ReadFrom(buffer);
      std::optional<Request> request;
      if (got.ok()) {
        auto message = ParseDhcpv4(std::span(buffer).first(got->size));
        if (message.ok()) request = Request{DhcpReplyAddress(got->source), std::move(*message)};
      }
      lock.lock();
      reading = false;
      if (!got.ok()) {
        err = got.error();
        ended = true;
        wake_all();
        return;
      }
      if (!request) continue;
      if (handling == handlers) {
        if (queue.size() < capacity) {
          queue.push_back(std::move(*request));
        } else {
          ++dropped_;
        }
        continue;  // still the reader: nobody is free to take over
      }
      ++handling;
      wake_one();  // an idle thread reads on meanwhile
      lock.unlock();
      handler_(*conn_, request->peer, request->message);
      lock.lock();
      --handling;
    }
  };

  std::vector<std::jthread> threads;
  try {
    for (std::size_t i = 0; i < handlers; ++i) threads.emplace_back(run);
  } catch (const std::system_error& e) {
    (void)conn_->Close();
    {
      std::lock_guard lock(mu);
      ended = true;
      wake_all();
    }
    threads.clear();
    return MakeError("thread_failed", StrCat("DHCP worker: ", e.what()));
  }
  run();
  (void)conn_->Close();
  threads.clear();  // joins once what is queued is answered
  return err;
}

Error Dhcpv4Server::Close() { return conn_->Close(); }

}  // namespace vx::wifi
