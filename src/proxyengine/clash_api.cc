/*
 * Serves a small JSON API over an engine instance: handlers look up outbounds by tag, report them,
 * switch selectors, run delay tests and read the traffic totals. Start checks the address,
 * registers the handlers, binds on the caller's thread and only then gives the accept loop its own
 * thread. Handlers run on the library's pool and reach the instance through the reference held
 * here, so the instance must outlive the server. Stop ends the accept loop and joins its thread
 * before the server is destroyed.
 */
#include "proxyengine/clash_api.h"

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>

#include "base/ip_address.h"
#include "base/strcat.h"
#include "proxyengine/delay_test.h"
#include "proxyengine/instance.h"

namespace vx::proxyengine {
namespace {

using nlohmann::json;

// Delay tests wait up to their own limit: workers enough for many at once.
constexpr std::size_t kWorkers = 32;

std::string ClashType(const std::string& type) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"direct", "Direct"},           {"block", "Reject"},   {"dns", "DNS"},
      {"selector", "Selector"},       {"socks", "Socks5"},   {"http", "Http"},
      {"shadowsocks", "Shadowsocks"}, {"urltest", "URLTest"}};
  for (auto [ours, theirs] : kNames) {
    if (type == ours) return theirs;
  }
  // A type without an entry above is reported under its own name.
  return type;
}

json ProxyJson(Outbound& o) {
  json out = {{"type", ClashType(o.type())}, {"name", o.tag()}, {"history", json::array()}};
  // Only selectors carry "all" and "now"; other outbounds get the three common fields.
  if (auto* s = dynamic_cast<SelectorOutbound*>(&o)) {
    json all = json::array();
    for (Outbound* m : s->members()) all.push_back(m->tag());
    out["all"] = all;
    out["now"] = s->now()->tag();
  }
  return out;
}

// Bytes that are not valid UTF-8, such as in a tag or an error text, are replaced in the output;
// the strict default of dump() would throw instead.
void Answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void Message(httplib::Response& res, int status, const std::string& message) {
  Answer(res, status, {{"message", message}});
}

}  // namespace

ClashApi::ClashApi(Instance& instance) : instance_(instance) {}

ClashApi::~ClashApi() { Stop(); }

Error ClashApi::Start(const std::string& address) {
  // The last colon parts host from port, so "[::1]:9090" gives "[::1]" and "9090". Without a colon
  // the host stays empty and the port -1, which the check below refuses.
  auto colon = address.rfind(':');
  std::string host = colon == std::string::npos ? "" : address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  int port = -1;
  if (colon != std::string::npos) {
    std::string_view p(address);
    p.remove_prefix(colon + 1);
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
    // The number must fill the whole rest of the text: "9090x" parses as 9090 but stops early, and
    // so becomes -1.
    if (ec != std::errc() || end != p.data() + p.size() || port < 0 || port > 65535) port = -1;
  }
  auto ip = IpAddress::Parse(host);
  if (port < 0 || !ip || !ip->IsLoopback()) {
    return MakeError(StrCat("start clash api: listen on ", address,
                            ": only a loopback address and port are served"));
  }
  server_ = std::make_unique<httplib::Server>();
  // The server takes ownership of the pool returned here.
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server_->set_tcp_nodelay(true);
  // The library's default also shares the port with another listener
  // (SO_REUSEPORT); a second engine must find it taken instead, as on
  // Windows, where a bound port is its listener's alone.
  server_->set_socket_options([](socket_t sock) {
    // Lets a restarted engine bind the port again while old connections on it are still in
    // TIME_WAIT.
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // A kept connection occupies a pool worker even while idle, so both its number of requests and
  // its idle seconds are limited.
  server_->set_keep_alive_max_count(100);
  server_->set_keep_alive_timeout(5);

  server_->Get("/connections", [this](const httplib::Request&, httplib::Response& res) {
    // Only the two totals are live; the connection list is always empty and the memory figure
    // always 0.
    TrafficTotals& t = instance_.totals();
    Answer(res, 200,
           {{"downloadTotal", t.download.load()},
            {"uploadTotal", t.upload.load()},
            {"connections", json::array()},
            {"memory", 0}});
  });
  server_->Get("/proxies", [this](const httplib::Request&, httplib::Response& res) {
    json all = json::object();
    for (const auto& o : instance_.outbounds()) all[o->tag()] = ProxyJson(*o);
    Answer(res, 200, {{"proxies", all}});
  });
  // The tag pattern excludes '/', so "/proxies/a/delay" cannot match the plain tag route below,
  // whatever the order of registration.
  server_->Get(
      R"(/proxies/([^/]+)/delay)", [this](const httplib::Request& req, httplib::Response& res) {
        Outbound* o = instance_.FindOutbound(req.matches[1]);
        if (o == nullptr) return Message(res, 404, "Resource not found");
        std::string url = req.get_param_value("url");
        int timeout = 0;
        std::string t = req.get_param_value("timeout");
        // A missing parameter reads as an empty string, which from_chars rejects, so it gets the
        // same 400 as "5s" or "0".
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), timeout);
        if (url.empty() || ec != std::errc() || end != t.data() + t.size() || timeout <= 0) {
          return Message(res, 400, "Body invalid");
        }
        // Holds this worker for the whole test.
        DelayResult r = MeasureDelay(*o, url, std::chrono::milliseconds(timeout));
        // Asked first because a timed-out result carries no error text.
        if (r.timed_out) return Message(res, 504, "Timeout");
        if (r.error) return Message(res, 503, r.error.text());
        Answer(res, 200, {{"delay", r.delay_ms}});
      });
  server_->Get(R"(/proxies/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    Outbound* o = instance_.FindOutbound(req.matches[1]);
    if (o == nullptr) return Message(res, 404, "Resource not found");
    Answer(res, 200, ProxyJson(*o));
  });
  server_->Put(R"(/proxies/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    Outbound* o = instance_.FindOutbound(req.matches[1]);
    if (o == nullptr) return Message(res, 404, "Resource not found");
    auto* s = dynamic_cast<SelectorOutbound*>(o);
    if (s == nullptr) return Message(res, 400, "Must be a Selector");
    // With exceptions off, malformed JSON yields a discarded value, which is not an object. The
    // checks below depend on their order: the type of "name" is read only once the key is known to
    // exist.
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
      return Message(res, 400, "Body invalid");
    }
    if (!s->Select(body["name"].get<std::string>())) {
      return Message(res, 400, "Selector update error: not found");
    }
    res.status = 204;
  });

  // Binding here rather than on the serving thread lets Start return the failure to its caller.
  port = server_->bind_to_port(ip->ToString(), port) ? port : -1;
  if (port < 0) {
    // With no server left, a later Stop returns at once.
    server_.reset();
    return MakeError(
        StrCat("listen tcp ", address,
               ": bind: Only one usage of each socket address (protocol/network address/port) is "
               "normally permitted."));
  }
  address_ = address;
  // The thread uses the raw pointer, so server_ must stay in place until Stop has joined the
  // thread.
  httplib::Server* s = server_.get();
  thread_ = std::jthread([s] { s->listen_after_bind(); });
  // Gives the accept loop up to 5000 sleeps of 1 ms to come up, so that callers normally find the
  // API running when Start returns.
  for (int i = 0; i < 5000 && !s->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

void ClashApi::Stop() {
  // Makes a repeated call harmless, such as the destructor's after an explicit Stop.
  if (!server_) return;
  if (thread_.joinable()) {
    // stop() before listening would be lost: wait until it runs (bounded).
    for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server_->stop();
    // Assigning an empty jthread joins the old one. This must come before the reset below, as the
    // thread is still inside the server's listen call.
    thread_ = {};
  }
  server_.reset();
}

}  // namespace vx::proxyengine
