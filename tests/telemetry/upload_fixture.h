// Reporter tests that talk to a real local service: the fake service on
// 127.0.0.1, and a reporter that uploads to it with its token set.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "reporter_fixture.h"
#include "support/fake_service.h"
#include "support/fake_service_routes.h"

namespace vx::telemetry {

using testing::FakeService;
using testing::RecordedRequest;
using testing::ScriptedAnswer;

// Holds scripted answers back until the test releases them, so that the
// test can act while an upload is in flight.
class AnswerGate {
 public:
  testing::Responder Hold(ScriptedAnswer answer) {
    // The future is held by value: the gate may be gone when a late
    // request comes.
    return [released = released_, answer = std::move(answer)](const RecordedRequest&) {
      (void)released.wait_for(std::chrono::seconds(10));  // a guard, not a wait
      return answer;
    };
  }
  void Release() { release_.set_value(); }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

class UploadTest : public ReporterTest {
 protected:
  void SetUp() override {
    auto started = FakeService::Start();
    ASSERT_TRUE(started.ok()) << started.error().text();
    service_ = std::move(*started);
  }

  FakeService& service() { return *service_; }

  // A reporter uploading to the fake service, its token set (and the flush
  // request that setting it made, dropped).
  Reporter MakeUploading(ReporterOptions options = {}) {
    ReporterIdentity identity = TestIdentity();
    identity.server = service_->base_url();
    Reporter r = Make(std::move(options), std::move(identity));
    r.SetToken("t-1");
    DropFlushRequest(r);
    return r;
  }

  std::vector<RecordedRequest> Uploads() { return service_->RequestsTo(testing::kEngineLogPath); }

  // The "events" of an upload's body.
  static nlohmann::json SentEvents(const RecordedRequest& request) {
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    return body.is_object() && body.contains("events") ? body["events"] : nlohmann::json();
  }

  std::unique_ptr<FakeService> service_;
};

}  // namespace vx::telemetry
