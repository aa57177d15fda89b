/*
 * Checks IsExactEngineAck, which tells from a reply's body whether a whole batch was taken. A body
 * that is no JSON object, or has anything after it, counts as no acknowledgement.
 */
#include "telemetry/engine_ack.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::telemetry {
namespace {

// ok must be the boolean true and accepted an integer equal to the batch size, so with 50 sent
// both 49 and 51 fail, and so does 50.0. rejected may be missing or null, which counts as zero.
// Key order and unknown keys do not matter.
TEST(EngineAckTest, OnlyAnExactAcknowledgementCounts) {
  struct Case {
    std::string body;
    bool acked;
  };
  const Case cases[] = {
      {R"({"ok":true,"accepted":50,"rejected":0})", true},
      {R"({"rejected":0,"accepted":50,"ok":true,"extra":{"a":[1]}})", true},
      {R"({"ok":true,"accepted":50})", true},  // missing rejected is zero
      {R"({"ok":true,"accepted":50,"rejected":null})", true},
      {R"({"ok":true,"accepted":49,"rejected":0})", false},
      {R"({"ok":true,"accepted":51,"rejected":0})", false},
      {R"({"ok":true,"accepted":50,"rejected":1})", false},
      {R"({"ok":false,"accepted":50,"rejected":0})", false},
      {R"({"accepted":50,"rejected":0})", false},
      {R"({"ok":"true","accepted":50,"rejected":0})", false},
      {R"({"ok":true,"accepted":"50","rejected":0})", false},
      {R"({"ok":true,"accepted":50.0,"rejected":0})", false},
      {R"({"ok":true,"accepted":-50,"rejected":0})", false},
      {R"({"ok":true,"accepted":50,"rejected":0} x)", false},
      {R"([{"ok":true,"accepted":50,"rejected":0}])", false},
      {"null", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsExactEngineAck(c.body, 50), c.acked) << c.body;
}

}  // namespace
}  // namespace vx::telemetry
