// Mobile Hotspot backends that answer as a test tells them, and count
// what they are asked.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "wifi/modern/backend_interfaces.h"

namespace vx::wifi::testing {

class FakeModernSession final : public ModernControllerSession {
 public:
  // Answers Clients; absent: no clients.
  std::function<Result<std::vector<modernhotspot::Client>>(const Context&)> clients;

  Result<std::vector<modernhotspot::Client>> Clients(const Context& ctx) override {
    ++clients_calls;
    if (clients) return clients(ctx);
    return std::vector<modernhotspot::Client>{};
  }
  Error Release(const Context&) override { return {}; }
  Result<modernhotspot::Snapshot> Status(const Context&) override {
    return modernhotspot::Snapshot{};
  }
  Error StopTethering(const Context&) override { return {}; }

  std::atomic<int> clients_calls{0};
};

class FakeModernBackend final : public ModernControllerBackend {
 public:
  Error Close() override { return {}; }
  std::vector<modernhotspot::Diagnostic> Diagnostics() override {
    std::lock_guard lock(mu_);
    return diagnostics_;
  }
  ModernPrepareOutcome Prepare(const Context&, const modernhotspot::PrepareRequest&) override {
    return {.attempt = nullptr, .error = MakeError("prepare_failed", "not scripted")};
  }
  Error Recover(const Context&) override {
    ++recovers;
    std::lock_guard lock(mu_);
    if (recover_errors_.empty()) return {};
    Error err = recover_errors_.front();
    recover_errors_.erase(recover_errors_.begin());
    return err;
  }
  // The next Recover calls answer these, in order; then success.
  void FailRecover(std::vector<Error> errors) {
    std::lock_guard lock(mu_);
    recover_errors_ = std::move(errors);
  }

  void SetDiagnostics(std::vector<modernhotspot::Diagnostic> records) {
    std::lock_guard lock(mu_);
    diagnostics_ = std::move(records);
  }

  std::atomic<int> recovers{0};

 private:
  std::mutex mu_;
  std::vector<modernhotspot::Diagnostic> diagnostics_;
  std::vector<Error> recover_errors_;
};

// Clients that wait until the test lets them answer.
class HeldAnswer {
 public:
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  // Waits for Release or the end of `ctx`.
  bool Wait(const Context& ctx) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, ctx.StopToken(), [this] { return released_; });
    return released_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool released_ = false;
};

}  // namespace vx::wifi::testing
