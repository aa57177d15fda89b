// Traffic accounting tests: the development service's usage ledger, a
// totals reader the test drives, and the pending-usage file on a fresh
// simulated machine.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "devservice/route_script.h"
#include "devservice/service.h"
#include "devservice/service_model.h"
#include "engine/traffic/traffic_accounting.h"
#include "support/data_folder.h"
#include "support/sim_machine.h"

namespace vx::engine {

using devservice::kTrafficUreportPath;
using devservice::LedgerEntry;

// Ties together what a traffic test observes: a local service that books usage, a counter the test
// moves by hand, and a list of the events the accounting emits. A report reads `total_` through
// `read_total`, goes to `service_`, is booked in its ledger, and reaches `events_` through the
// sink. `SetUp` must have run before `Config`, which uses the service's address, the token and the
// replay tokens. The callbacks hold plain pointers into the fixture, so an accounting object must
// not outlive it.
inline constexpr int64_t kGiB = int64_t{1} << 30;
inline constexpr const char* kMachine = "m-0001";
inline constexpr const char* kVersion = "1.9.12";

// One "traffic_report" as the accounting hands it to its sink.
struct ReportEvent {
  bool ok = false;
  std::string code;
  std::string message;
  int64_t delta = 0;
  int64_t total = 0;
  bool deduplicated = false;
};

class ReportEvents {
 public:
  TrafficReportSink Sink() {
    // Captures this object by pointer, so it must outlive whatever keeps the sink.
    return [this](bool ok, std::string_view code, const Error& err, int64_t delta, int64_t total,
                  bool dedup) {
      std::lock_guard lock(mu_);
      events_.push_back({ok, std::string(code), err ? err.text() : "", delta, total, dedup});
    };
  }
  std::vector<ReportEvent> events() const {
    std::lock_guard lock(mu_);
    // The copy is made under the lock, so a caller can walk it while further events arrive.
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<ReportEvent> events_;
};

// A record of this machine and version, as a test plants it.
inline TrafficPending Record(int64_t bytes, std::string mode = "wifi",
                             std::string version = kVersion) {
  // The session and request identifiers are fixed, so two records made here share them. A test can
  // tell them apart only by bytes, mode or version.
  return {.version = 1,
          .machine_id = kMachine,
          .app_version = std::move(version),
          .mode = std::move(mode),
          .session_id = "00000000000000000000000000000001",
          .request_id = "0000000000000000000000000000000a",
          .bytes = bytes};
}

class TrafficTest : public testing::SimMachineTest {
 protected:
  void SetUp() override {
    auto started = devservice::Service::Start();
    ASSERT_TRUE(started.ok()) << started.error().text();
    service_ = std::move(*started);
    token_ = devservice::ServiceModel::NewToken();
    service_->model().NoteIssuedToken(token_);
    replay_tokens_ = devservice::ServiceModel::MakeReplayTokens();
    service_->model().SetReplayTokens(replay_tokens_);
  }

  std::string PathOf(std::string_view mode = "wifi") {
    // An unresolved default path becomes an empty string, not a failure at this point.
    return DefaultTrafficPendingPath(mode).value_or("");
  }

  billing::Client Client() {
    billing::Client c = billing::NewClient(service_->base_url(), kVersion);
    c.SetToken(token_);
    return c;
  }

  TrafficAccountingConfig Config(std::string mode = "wifi") {
    return {.client = Client(),
            .machine_id = kMachine,
            .version = kVersion,
            .mode = mode,
            .clash_api = "127.0.0.1:1",
            .path = PathOf(mode),
            .replay_tokens = replay_tokens_,
            .emit = events_.Sink(),
            .read_total = [this](const Context&, std::string_view) -> Result<TrafficTotals> {
              // Read afresh on each call, so assigning `total_` between two reports is how a test
              // creates traffic.
              return TrafficTotals{.total = total_.load()};
            },
            .now =
                [] {
                  // The time is constant, so no result depends on how long a test runs.
                  return std::chrono::system_clock::time_point(std::chrono::seconds(1767323045));
                }};  // 2026-01-02T03:04:05Z
  }
  std::unique_ptr<TrafficAccounting> Make(TrafficAccountingConfig c) {
    return std::make_unique<TrafficAccounting>(std::move(c));
  }
  std::unique_ptr<TrafficAccounting> Make() { return Make(Config()); }

  void Plant(const TrafficPending& r, std::string_view path) {
    // Writes the encoded record directly, without an accounting object, as if an earlier process
    // had left it.
    testing::WriteRaw(path, EncodeTrafficPending(r));
  }
  std::optional<nlohmann::json> FileJson(std::string_view path) {
    auto bytes = testing::ReadFileIfAny(path);
    if (!bytes) return std::nullopt;
    // Parsing does not throw: a damaged file gives a discarded value inside a filled optional,
    // while `nullopt` means there was no file to read.
    return nlohmann::json::parse(*bytes, nullptr, false);
  }
  std::vector<LedgerEntry> Ledger() { return service_->model().Ledger(); }
  std::vector<std::string> SentIds() {
    std::vector<std::string> out;
    for (const auto& r : service_->RequestsTo(kTrafficUreportPath)) {
      // A request without an identifier still adds an entry, so the size equals the number of
      // requests received.
      out.push_back(r.FormValue("requestId").value_or(""));
    }
    return out;
  }

  std::unique_ptr<devservice::Service> service_;
  std::string token_;
  ReplayTokens replay_tokens_;
  std::atomic<int64_t> total_{0};
  ReportEvents events_;
};

}  // namespace vx::engine
