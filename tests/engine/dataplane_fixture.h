// Helpers of the dataplane and ready gate tests: a laptop machine with a
// time server and an echo service outside, a preparation made without the
// service, a node selection the test scripts, and a proxy engine whose
// starts fail as the test says before the embedded one runs.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/strcat.h"
#include "devservice/service.h"
#include "devservice/service_model.h"
#include "engine/engine_fixture.h"
#include "engine/proxy_instance.h"
#include "support/loopback_services.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/sockets/sockets_testing.h"
#include "win/winsock.h"
#include "winnet/adapter.h"

namespace vx::engine {

// A TUN inbound, the selector "proxy" over one direct member, and the
// local API on `api`.
inline std::string DataplaneDocument(const std::string& api, int tun_inbounds = 1) {
  std::string inbounds;
  for (int i = 0; i < tun_inbounds; ++i) {
    inbounds += StrCat(i ? "," : "", R"({"type":"tun","tag":"tun-)", i,
                       R"(","interface_name":"vudud)", i ? std::to_string(i) : "",
                       R"(","address":["172.19.)", i, R"(.1/30"],"auto_route":true})");
  }
  return StrCat(R"({"inbounds":[)", inbounds, R"(],"outbounds":[)",
                R"({"type":"selector","tag":"proxy","outbounds":["node-a"]},)",
                R"({"type":"direct","tag":"node-a"}],"route":{"final":"proxy"},)",
                R"("experimental":{"clash_api":{"external_controller":")", api, R"("}}})");
}

// Answers SelectInitial as told (after running the route proof when
// asked), or holds it until its context ends; RunPeriodic waits for its
// context and is counted.
class ScriptedSelector : public NodeSelector {
 public:
  // The hash is that of the tag node-a, the one member behind the selector in DataplaneDocument. A
  // test that wants a failed selection assigns an Error here before the engine asks.
  Result<Selection> answer = Selection{.node_hash = HashNodeTag("node-a"),
                                       .node_id = "0123456789ab",
                                       .config_generation_id = "00112233445566ff",
                                       .rank = 1,
                                       .http_delay_ms = 42,
                                       .udp_latency = std::chrono::milliseconds(7)};
  bool run_proof = false;
  bool hold = false;

  // The order is count, proof, node_selected event, then hold or answer. The event goes out with
  // ok set even when the answer is an error, so a test can't take it as a sign that the selection
  // succeeded.
  Result<Selection> SelectInitial(const Context& ctx, const RouteProof& proof,
                                  const ProbeSink& emit) override {
    ++selections;
    if (run_proof) {
      // The proof runs with mu_ held, so a concurrent ProofResult waits for its outcome. The mutex
      // is not recursive: a proof that called ProofResult or WaitHeld on this selector would
      // deadlock.
      std::lock_guard lock(mu_);
      proof_error_ = proof(ctx);
      proof_ran_ = true;
    }
    emit(ProbeEvent{.step = "node_selected", .ok = true, .node_hash = HashNodeTag("node-a")});
    if (hold) {
      {
        // The flag is set under the mutex so that WaitHeld can't miss it, and the inner scope ends
        // before the long wait. Keeping the lock through that wait would leave WaitHeld stuck,
        // since it must reacquire the mutex to return.
        std::lock_guard lock(mu_);
        held_ = true;
        cv_.notify_all();
      }
      // A deadline of max leaves the end of the context as the way out, so a test that holds the
      // selection has to cancel the run.
      ctx.WaitUntil(SteadyTime::max());
      return Error(WithDetail(std::make_shared<NoUsableNodeError>(), "held", "held: cancelled"));
    }
    return answer;
  }
  // The count goes up on entry and back down once the context ends, so zero after a run shows that
  // its periodic loop has returned.
  void RunPeriodic(const Context& ctx, const RouteProof&, const ProbeSink&) override {
    ++periodic_running;
    ctx.WaitUntil(SteadyTime::max());
    --periodic_running;
  }

  // Gives false after 30 seconds instead of hanging the test. The flag is not reset, so a second
  // held selection on the same selector is reported at once.
  bool WaitHeld() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return held_; });
  }
  // Tells two quiet outcomes apart: nullopt means the proof has not run, while an Error holding
  // nothing means it ran and passed.
  std::optional<Error> ProofResult() {
    std::lock_guard lock(mu_);
    if (!proof_ran_) return std::nullopt;
    return proof_error_;
  }

  std::atomic<int> selections{0};
  std::atomic<int> periodic_running{0};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool proof_ran_ = false;
  Error proof_error_;
};

// The embedded proxy engine, with start failures the test queues ahead of
// it and the options each creation got. A queued failure of "hold" waits
// until released, then starts for real.
class ScriptedEngineLibrary : public ProxyEngineLibrary {
 public:
  // Each successfully created instance takes one text off the front of the queue. An empty text
  // stands for a normal start, so {"", "boom"} lets the first instance start and fails the second.
  void FailStarts(std::vector<std::string> texts) {
    std::lock_guard lock(mu_);
    for (auto& t : texts) failures_.push_back(std::move(t));
  }
  // The hold shares the queue with the failures, so it takes effect after those queued before it.
  void HoldNextStart() {
    std::lock_guard lock(mu_);
    failures_.push_back("hold");
  }
  bool WaitStartHeld() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return held_; });
  }
  // The release is permanent: a hold that begins after it passes straight through.
  void ReleaseStart() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<proxyengine::Options> created() {
    std::lock_guard lock(mu_);
    return created_;
  }

  Result<proxyengine::Options> ReadConfig(std::string_view document) override {
    return embedded_->ReadConfig(document);
  }
  // The embedded engine creates first, and a refused creation returns before anything is recorded
  // or taken from the queue. created() therefore counts the instances really made, and a queued
  // failure waits for the next creation that succeeds.
  Result<std::shared_ptr<ProxyInstance>> Create(const Context& ctx,
                                                const proxyengine::Options& options) override {
    auto made = embedded_->Create(ctx, options);
    if (!made.ok()) return made;
    std::lock_guard lock(mu_);
    created_.push_back(options);
    std::string failure;
    if (!failures_.empty()) {
      failure = failures_.front();
      failures_.pop_front();
    }
    // The failure is fixed here, at creation, and acts later in Start. The instance keeps a plain
    // pointer to this library, which must outlive it.
    return std::shared_ptr<ProxyInstance>(std::make_shared<Scripted>(this, *made, failure));
  }

 private:
  class Scripted : public ProxyInstance {
   public:
    Scripted(ScriptedEngineLibrary* lib, std::shared_ptr<ProxyInstance> real, std::string failure)
        : lib_(lib), real_(std::move(real)), failure_(std::move(failure)) {}
    Error Start() override {
      // Waiting gives up the library's mutex, so ReleaseStart can get in. After 30 seconds the
      // start goes ahead even without a release. The lock ends with this branch, so the real start
      // below runs without it.
      if (failure_ == "hold") {
        std::unique_lock lock(lib_->mu_);
        lib_->held_ = true;
        lib_->cv_.notify_all();
        lib_->cv_.wait_for(lock, std::chrono::seconds(30), [&] { return lib_->released_; });
      } else if (!failure_.empty()) {
        // Returns before the embedded instance is started, so a scripted failure brings up no
        // adapter and no local API.
        return MakeError(failure_);
      }
      return real_->Start();
    }
    Error Close() override { return real_->Close(); }

   private:
    ScriptedEngineLibrary* lib_;
    std::shared_ptr<ProxyInstance> real_;
    std::string failure_;
  };

  std::shared_ptr<ProxyEngineLibrary> embedded_ = EmbeddedProxyEngine();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> failures_;
  std::vector<proxyengine::Options> created_;
  bool held_ = false;
  bool released_ = false;
};

// The time and echo helpers are members, so they have their ports before SetUp maps the outside
// addresses to them.
class DataplaneTest : public EngineTest {
 protected:
  void SetUp() override {
    win::sim::MakeLaptop();
    ASSERT_EQ(win::sim::DeclareOutsideService({.address = "216.239.35.0",
                                               .port = 123,
                                               .protocol = win::IPPROTO_UDP,
                                               .answered_by_port = time_.port()}),
              0u);
    ASSERT_EQ(win::sim::DeclareOutsideService({.address = "198.51.100.10",
                                               .port = 80,
                                               .protocol = win::IPPROTO_TCP,
                                               .answered_by_port = echo_.port()}),
              0u);
    // The port is merely free when picked, not reserved. The options, the document and the
    // preparation each copy api_, so a test that changes it must do so before building any of
    // them.
    api_ = StrCat("127.0.0.1:", testing::FreeLoopbackPort());
  }

  // Test options with the scripted selector and engine library; the gate
  // deferred unless the test turns it on, the TUN waits recorded.
  Options DataplaneOptions(std::string server = kNoService) {
    Options o = TestOptions(std::move(server));
    o.clash_api = api_;
    o.defer_ready_gate = true;
    // Keeps what the engine passed in, for tests to compare. The address is copied into a string
    // because a view need not outlive the call.
    o.node_selector = [this](std::string_view api, const ConfigMetadata& metadata) {
      selector_api_ = std::string(api);
      selector_metadata_ = metadata;
      return selector_;
    };
    o.proxy_engine = library_;
    // Returns at once by default, so the retry tests check the requested waits without spending
    // them. The wait is recorded before any hold, and the lock is dropped first, so another thread
    // can see through Waits that the start has got this far.
    o.tun_retry_wait = [this](const Context& ctx, SteadyDuration d) {
      {
        std::lock_guard lock(waits_mu_);
        waits_.push_back(d);
      }
      if (hold_waits_) {
        ctx.WaitUntil(SteadyTime::max());
        return ctx.Err();
      }
      return Error();
    };
    return o;
  }

  // A preparation of `config` as the engine's own would leave it, without
  // the service.
  std::shared_ptr<Prepared> PrepareDirect(Engine& e, std::string config, int schema_version = 3) {
    auto attempt = EngineTestPeer::BeginPreparation(e, Context());
    EXPECT_TRUE(attempt.ok()) << attempt.error().text();
    auto prepared = std::make_shared<Prepared>(
        PreparedContents{.owner = &e,
                         .epoch = attempt->epoch,
                         .run = attempt->run,
                         .config = std::move(config),
                         .schema_version = schema_version,
                         .failover_config = {.generation_id = "00112233445566ff"},
                         .replay_tokens = {{"1.9.3", "tok"}},
                         .clash_api = api_});
    EXPECT_TRUE(EngineTestPeer::StorePrepared(e, attempt->epoch, attempt->run, prepared));
    return prepared;
  }
  std::shared_ptr<Prepared> PrepareDirect(Engine& e) {
    return PrepareDirect(e, DataplaneDocument(api_));
  }

  static bool HasTun(std::string_view name = "vudud") { return winnet::FindAdapter(name).ok(); }
  std::vector<SteadyDuration> Waits() {
    std::lock_guard lock(waits_mu_);
    return waits_;
  }

  testing::UdpResponder time_{[](const std::string&) { return std::nullopt; }};
  testing::TcpEcho echo_;
  std::string api_;
  std::shared_ptr<ScriptedSelector> selector_ = std::make_shared<ScriptedSelector>();
  std::shared_ptr<ScriptedEngineLibrary> library_ = std::make_shared<ScriptedEngineLibrary>();
  std::string selector_api_;
  ConfigMetadata selector_metadata_;
  std::atomic<bool> hold_waits_{false};
  std::mutex waits_mu_;
  std::vector<SteadyDuration> waits_;
};

// The same with the development service handing out the dataplane
// document (its telemetry route refusing, so events stay recorded).
class ServicedDataplaneTest : public DataplaneTest {
 protected:
  // The base runs first because it picks api_, which the document handed to the service contains.
  void SetUp() override {
    DataplaneTest::SetUp();
    auto started = devservice::Service::Start();
    ASSERT_TRUE(started.ok()) << started.error().text();
    service_ = std::move(*started);
    service_->SetDefault("/log/engine", devservice::ScriptedAnswer::Status(503));
    ASSERT_FALSE(service_->model().SetConfigDocument(DataplaneDocument(api_)));
  }

  std::unique_ptr<devservice::Service> service_;
};

}  // namespace vx::engine
