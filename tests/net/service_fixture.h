// Shared set-up of the client tests: a fake service per test case.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "support/fake_service.h"

namespace vx::net {

using testing::FakeService;
using testing::FakeServiceOptions;
using testing::FakeServiceTls;
using testing::RecordedRequest;
using testing::ScriptedAnswer;

inline std::unique_ptr<FakeService> StartServiceOrFail(FakeServiceOptions options = {}) {
  auto service = FakeService::Start(options);
  if (!service.ok()) {
    ADD_FAILURE() << "fake service: " << service.error().text();
    return nullptr;
  }
  return std::move(*service);
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = StartServiceOrFail();
    ASSERT_NE(service_, nullptr);
  }
  FakeService& service() { return *service_; }

  std::unique_ptr<FakeService> service_;
};

// A port on 127.0.0.1 that nothing listens on (a service was just there).
inline int DeadPort() {
  auto service = StartServiceOrFail();
  return service ? service->port() : 1;
}

inline std::chrono::milliseconds ElapsedSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// A server-side wait far longer than any test may take: a test that
// returns well within it proves that the client did not wait it out.
inline constexpr std::chrono::milliseconds kLongDelay{10'000};
// Loose upper bound for "promptly".
inline constexpr std::chrono::milliseconds kPrompt{2'000};

}  // namespace vx::net
