// Helpers of the preparation tests: a configuration reader standing in for
// the proxy engine's, a resolver and loopback ports the test scripts.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "engine/options.h"
#include "engine/prepare/loopback_ports.h"
#include "engine/prepare/proxy_config_outline.h"

namespace vx::engine {

// Reads "outbounds" and "endpoints" as the proxy engine's reader hands
// them over; anything but an object with arrays of objects is refused.
inline Result<ProxyConfigOutline> ReadOutline(std::string_view config) {
  // With exceptions switched off, malformed text parses to a discarded value. That is not an
  // object either, so a syntax error and a wrong top-level type give the same error.
  const nlohmann::json doc = nlohmann::json::parse(config, nullptr, false);
  if (!doc.is_object()) return MakeError("outline", "configuration is not an object");
  ProxyConfigOutline out;
  try {
    // A missing key falls back to an empty array, and an explicit null also iterates as empty. A
    // bare number is visited as its own single element, and the value() calls on it throw into the
    // catch below.
    for (const auto& o : doc.value("outbounds", nlohmann::json::array())) {
      OutboundOutline ob{.type = o.value("type", ""),
                         .tag = o.value("tag", ""),
                         .server = o.value("server", ""),
                         .server_port = o.value("server_port", uint16_t{0})};
      for (const auto& p : o.value("server_ports", nlohmann::json::array())) {
        // The conversion is strict: a number in "server_ports" throws instead of being turned into
        // text.
        ob.server_ports.push_back(p.get<std::string>());
      }
      out.outbounds.push_back(std::move(ob));
    }
    for (const auto& e : doc.value("endpoints", nlohmann::json::array())) {
      EndpointOutline ep{.type = e.value("type", ""), .tag = e.value("tag", "")};
      for (const auto& p : e.value("peers", nlohmann::json::array())) {
        ep.peers.push_back(
            {.address = p.value("address", ""), .port = p.value("port", uint16_t{0})});
      }
      out.endpoints.push_back(std::move(ep));
    }
  } catch (const nlohmann::json::exception& e) {
    // One bad entry refuses the whole configuration, and the entries already collected in out are
    // dropped.
    return MakeError("outline", e.what());
  }
  return out;
}

// Answers from a table, counts look-ups per host, and can hold them until
// released.
class ScriptedResolver : public ProxyEndpointResolver {
 public:
  // Each address must be a valid IP literal, because the parse result is dereferenced unchecked. A
  // second call for the same host replaces its earlier answer.
  void Answer(std::string host, std::vector<std::string> addresses, Error err = {}) {
    std::lock_guard lock(mu_);
    LookupResult r{.error = std::move(err)};
    for (const auto& a : addresses) r.addresses.push_back(*IpAddress::Parse(a));
    answers_[std::move(host)] = std::move(r);
  }
  void Hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  // False means that no look-up arrived within 30 seconds. A look-up that is not held drops
  // waiting_ back to zero before it gives up the mutex, so this only sees calls that are really
  // held.
  bool WaitHeld() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ > 0; });
  }
  LookupResult LookupNetIP(const Context&, std::string_view network,
                           std::string_view host) override {
    // The network, the count and waiting_ are all recorded before the hold, so a test can inspect
    // a look-up that has not answered yet. The context is ignored, so cancelling it does not end a
    // hold.
    std::unique_lock lock(mu_);
    networks_.insert(std::string(network));
    ++lookups_[std::string(host)];
    ++waiting_;
    cv_.notify_all();
    // Waiting gives up the mutex, which lets Answer and Release run meanwhile. The table is read
    // only afterwards, so an answer scripted during the hold is the one returned. After 30 seconds
    // the look-up goes on even if nobody released it.
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !hold_; });
    --waiting_;
    auto it = answers_.find(std::string(host));
    if (it == answers_.end())
      return {.error = MakeError("lookup " + std::string(host) + ": no such host")};
    return it->second;
  }
  int Lookups(const std::string& host) {
    std::lock_guard lock(mu_);
    // The index operator adds a zero entry for a host never looked up, so the result is 0 and the
    // method cannot be const.
    return lookups_[host];
  }
  std::set<std::string> Networks() {
    std::lock_guard lock(mu_);
    return networks_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, LookupResult> answers_;
  std::map<std::string, int> lookups_;
  std::set<std::string> networks_;
  bool hold_ = false;
  int waiting_ = 0;
};

// Loopback ports as the test declares them.
class ScriptedPorts : public LoopbackPorts {
 public:
  // Matched as exact text against the address passed to PortInUse.
  std::set<std::string> busy;
  uint16_t free_port = 49152;
  Error listen_error;
  Error release_error;
  std::vector<std::string> probed;
  std::vector<SteadyDuration> limits;

  // Every probe appends to both vectors, so probed[i] and limits[i] describe the same call.
  // Nothing here is locked, so set the fields before the code under test runs and read them after.
  bool PortInUse(std::string_view address, SteadyDuration limit) override {
    probed.emplace_back(address);
    limits.push_back(limit);
    return busy.contains(std::string(address));
  }
  // The requested address plays no part, and repeated reservations hand out the same port. Both
  // errors are empty unless the test sets them.
  ReservedPort ReserveFreePort(const IpAddress&) override {
    return {.port = free_port, .listen_error = listen_error, .release_error = release_error};
  }
};

}  // namespace vx::engine
