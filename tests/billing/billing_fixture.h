// Client tests against the development service: a service per case and a
// client whose waits are recorded instead of slept.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "billing/client.h"
#include "devservice/route_script.h"
#include "devservice/service.h"
#include "devservice/service_model.h"

namespace vx::billing {

using devservice::BodyForm;
using devservice::ConnectionEnd;
using devservice::EchoHeaders;
using devservice::RouteScript;
using devservice::ScriptedAnswer;
using devservice::ServiceModel;

// The waits a client asked for, each answered at once (or as `answer`
// says).
class RecordedWaits {
 public:
  ConfigRetryWaitFn Seam() {
    return [this](const Context& ctx, SteadyDuration d) {
      std::lock_guard lk(mu_);
      waits_.push_back(d);
      return answer_ ? answer_(ctx, d) : Error();
    };
  }
  void AnswerWith(ConfigRetryWaitFn answer) {
    std::lock_guard lk(mu_);
    answer_ = std::move(answer);
  }
  std::vector<SteadyDuration> waits() const {
    std::lock_guard lk(mu_);
    return waits_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<SteadyDuration> waits_;
  ConfigRetryWaitFn answer_;
};

class BillingServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = devservice::Service::Start();
    ASSERT_TRUE(started.ok()) << started.error().text();
    service_ = std::move(*started);
  }

  devservice::Service& service() { return *service_; }
  ServiceModel& model() { return service_->model(); }

  // A client of the service whose waits are recorded; the jitter is the
  // real one unless the test fixes it.
  Client MakeClient(ClientOptions options = {}) {
    if (!options.config_retry_wait) options.config_retry_wait = waits_.Seam();
    return NewClient(service_->base_url(), "1.9.12", std::move(options));
  }

  std::unique_ptr<devservice::Service> service_;
  RecordedWaits waits_;
};

inline std::chrono::milliseconds Ms(SteadyDuration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

}  // namespace vx::billing
