/*
 * Calls a default-constructed Reporter's methods one after another: what they return must be empty
 * or false, and Run must come back instead of blocking the test.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "telemetry/reporter.h"

namespace vx::telemetry {
namespace {

TEST(AbsentReporterTest, EveryMethodDoesNothing) {
  // Being const, it also proves that every method called below is a const member.
  const Reporter r;
  EXPECT_FALSE(r);
  EXPECT_EQ(r.AppSession(), "");
  EXPECT_EQ(r.NewSession(), "");
  const EventScope scope = r.CaptureScope();
  for (const std::string* v :
       {&scope.session, &scope.app_session, &scope.attempt_session, &scope.machine_id,
        &scope.version, &scope.build_commit, &scope.build_time, &scope.os, &scope.locale}) {
    EXPECT_EQ(*v, "");
  }
  r.SetToken("token");
  r.Emit("s", kResultOk, "c", "m", std::chrono::seconds(1), {{"k", 1}});
  r.EmitForScope(scope, "s", kResultOk, "", "", {});
  r.Begin("s").OK();
  r.Run();  // returns at once
  r.Flush();
  EXPECT_FALSE(r.FlushContext());
  r.Close();
  EXPECT_FALSE(r.CloseContext());
}

}  // namespace
}  // namespace vx::telemetry
