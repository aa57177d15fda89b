// A backend over the fake platform and the real journal store on a fresh
// simulated machine, with a driven steady clock for the profile wait and a
// journal wrapper that records every stage written and fails on request.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "journal_samples.h"
#include "modernhotspot/backend.h"
#include "modernhotspot/op_error.h"
#include "modernhotspot/session.h"

namespace vx::modernhotspot::testing {

using namespace std::chrono_literals;

// Long enough that a loaded machine under sanitizers never reaches it.
inline constexpr auto kPatience = 30s;

class DrivenClock {
 public:
  SteadyTime now() const {
    std::lock_guard lk(mu_);
    return now_;
  }
  void Advance(SteadyDuration d) {
    std::lock_guard lk(mu_);
    now_ += d;
  }
  // Seconds since the clock was made.
  double Seconds() const {
    return std::chrono::duration<double>(now() - SteadyTime()).count() - kEpochSeconds;
  }

 private:
  static constexpr double kEpochSeconds = 1000;
  mutable std::mutex mu_;
  SteadyTime now_ = SteadyTime() + std::chrono::seconds(1000);
};

// The store as the backend sees it, with every write recorded and any
// operation made to fail.
class RecordingJournal final : public JournalStore {
 public:
  explicit RecordingJournal(std::shared_ptr<JournalStore> inner) : inner_(std::move(inner)) {}

  Error Create(const Journal& j) override {
    if (Failing("create")) return MakeError("injected create failure");
    Error err = inner_->Create(j);
    if (!err) Log(j.stage.str());
    return err;
  }
  Error DeleteStopped(uint64_t generation) override {
    if (Failing("delete")) return MakeError("injected delete failure");
    Error err = inner_->DeleteStopped(generation);
    if (!err) Log("deleted");
    return err;
  }
  Result<std::optional<Journal>> Load() override {
    if (Failing("load")) return MakeError("injected load failure");
    return inner_->Load();
  }
  Result<Journal> ResolveProfile(uint64_t generation, const OwnedArtifacts& owned,
                                 const std::string& hash, WallTime now) override {
    if (Failing("resolve")) return MakeError("injected resolve failure");
    auto j = inner_->ResolveProfile(generation, owned, hash, now);
    if (j.ok()) Log(j->stage.str());
    return j;
  }
  Result<Journal> Transition(uint64_t generation, const Stage& stage, WallTime now) override {
    if (Failing("to " + stage.str())) return MakeError("injected transition failure");
    auto before = inner_->Load();
    auto j = inner_->Transition(generation, stage, now);
    // A change to the stage it has is no write.
    if (j.ok() && !(before.ok() && before->has_value() && (*before)->stage == stage)) {
      Log(j->stage.str());
    }
    return j;
  }

  Error ForceDelete() override {
    if (Failing("force delete")) return MakeError("injected force delete failure");
    Error err = inner_->ForceDelete();
    if (!err) Log("force deleted");
    return err;
  }

  // "create", "delete", "force delete", "load", "resolve", "to <stage>":
  // every later call.
  void Fail(const std::string& what) {
    std::lock_guard lk(mu_);
    failing_.insert(what);
  }
  void Heal() {
    std::lock_guard lk(mu_);
    failing_.clear();
  }
  std::vector<std::string> writes() const {
    std::lock_guard lk(mu_);
    return writes_;
  }
  void ClearWrites() {
    std::lock_guard lk(mu_);
    writes_.clear();
  }

 private:
  bool Failing(const std::string& what) const {
    std::lock_guard lk(mu_);
    return failing_.contains(what);
  }
  void Log(std::string what) {
    std::lock_guard lk(mu_);
    writes_.push_back(std::move(what));
  }

  std::shared_ptr<JournalStore> inner_;
  mutable std::mutex mu_;
  std::set<std::string> failing_;
  std::vector<std::string> writes_;
};

inline PhysicalRoute RouteTo(const char* endpoint, const char* gateway = "192.0.2.1") {
  return PhysicalRoute{.endpoint = *IpAddress::Parse(endpoint),
                       .interface_guid = "{9A8B7C6D-0000-4000-8000-0000000000E1}",
                       .interface_luid = 1688849860263936,
                       .interface_index = 12,
                       .gateway = *IpAddress::Parse(gateway)};
}

inline PrepareRequest TwoEndpoints() {
  return PrepareRequest{{RouteTo("198.51.100.7"), RouteTo("203.0.113.9")}};
}

inline StartRequest HotspotRequest() {
  return StartRequest{.tun_adapter_guid = std::string(" ") + kTunGuid + " ",
                      .tun_interface_luid = 77,
                      .tun_interface_index = 31,
                      .ssid = "vx-hotspot",
                      .passphrase = "correct horse"};
}

// The codes of the records, in order.
inline std::vector<std::string> Codes(const std::vector<Diagnostic>& ds) {
  std::vector<std::string> out;
  for (const Diagnostic& d : ds) out.push_back(d.code.str());
  return out;
}

// The first record of `code`, copied.
inline std::optional<Diagnostic> Find(const std::vector<Diagnostic>& ds, std::string_view code) {
  for (const Diagnostic& d : ds) {
    if (d.code.str() == code) return d;
  }
  return std::nullopt;
}

class BackendTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    auto store = NewFileJournalStore(kJournalPath);
    ASSERT_TRUE(store.ok());
    store_ = *store;
    journal_ = std::make_shared<RecordingJournal>(store_);
  }

  // The platform is made on first use, with the options as they are then.
  std::shared_ptr<FakePlatform> fake() {
    if (!fake_) fake_ = MakeFakePlatform(fake_options_);
    return fake_;
  }

  // The options a test adjusts before Build: the fake, an open gate, the
  // recording journal, the driven clock and pauses that advance it.
  BackendOptions Options() {
    BackendOptions o;
    o.platform = fake();
    o.gate = std::make_shared<StaticGate>(true);
    o.journal = journal_;
    o.steady_now = [this] { return clock_.now(); };
    o.now = [this] {
      std::lock_guard lk(wall_mu_);
      wall_ += std::chrono::seconds(1);
      return wall_;
    };
    o.wait = [this](const Context& ctx, SteadyDuration d) -> Error {
      if (ctx.Done()) return ctx.Err();
      pauses_.push_back(d);
      clock_.Advance(d);
      return {};
    };
    o.wait_profile = [this](const Context& ctx, ChangeQueue* q, SteadyDuration d) {
      if (ctx.Done()) return ProfileSignal{.error = ctx.Err()};
      profile_pauses_.push_back(d);
      if (auto g = q->TryReceive()) return ProfileSignal{.generation = *g, .received = true};
      if (q->closed()) return ProfileSignal{};
      clock_.Advance(d);
      return ProfileSignal{};
    };
    return o;
  }

  std::shared_ptr<Backend> Build(BackendOptions o) {
    auto backend = NewBackend(std::move(o));
    EXPECT_TRUE(backend.ok()) << backend.error().text();
    return backend.ok() ? *backend : nullptr;
  }
  std::shared_ptr<Backend> Build() { return Build(Options()); }

  std::shared_ptr<PreparedAttempt> MustPrepare(Backend& b, PrepareRequest r = TwoEndpoints()) {
    auto attempt = b.Prepare(Context::Background(), r);
    EXPECT_TRUE(attempt.ok()) << attempt.error().text();
    return attempt.ok() ? *attempt : nullptr;
  }

  std::optional<Journal> OnDisk() {
    auto j = store_->Load();
    EXPECT_TRUE(j.ok()) << j.error().text();
    return j.ok() ? *j : std::nullopt;
  }

  FakeOptions fake_options_;
  std::shared_ptr<FakePlatform> fake_;
  std::shared_ptr<FileJournalStore> store_;
  std::shared_ptr<RecordingJournal> journal_;
  DrivenClock clock_;
  std::mutex wall_mu_;
  WallTime wall_ = T("2025-03-01T10:00:00Z");
  std::vector<SteadyDuration> pauses_;
  std::vector<SteadyDuration> profile_pauses_;
};

}  // namespace vx::modernhotspot::testing

namespace vx::modernhotspot {

class BackendTestPeer {
 public:
  // The backend forgets its current session, as if another had replaced it.
  static void ForgetCurrent(Backend& b) {
    std::lock_guard lk(b.mu_);
    b.current_.reset();
  }
  static void Emit(Backend& b, const DiagnosticCode& code, int64_t count) {
    b.Emit(code, kPhaseStart, kOutcomeOk, count);
  }
};

namespace testing {

// Prepare and StartWithTUN with the defaults; the attempt is kept for
// tests that look at it.
struct Hotspot {
  std::shared_ptr<PreparedAttempt> attempt;
  StartedSession started;
};

inline Hotspot StartHotspot(Backend& b, const Context& ctx = Context::Background()) {
  Hotspot h;
  auto attempt = b.Prepare(Context::Background(), TwoEndpoints());
  EXPECT_TRUE(attempt.ok()) << attempt.error().text();
  if (!attempt.ok()) return h;
  h.attempt = *attempt;
  h.started = h.attempt->StartWithTUN(ctx, HotspotRequest());
  return h;
}

}  // namespace testing
}  // namespace vx::modernhotspot
