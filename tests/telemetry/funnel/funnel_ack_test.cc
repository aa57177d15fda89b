// What counts as the service's acknowledgement of a funnel batch.
#include <gtest/gtest.h>

#include "telemetry/funnel/funnel_post.h"

namespace vx::telemetry {
namespace {

// The refused bodies cover a wrong total, negative counts, fractional notation, a non-boolean or
// missing ok, a non-object and truncated JSON. Negative counts are refused even when the sum fits:
// 4 and -1 add up to 3, the batch size. An additional key such as x does no harm, and a missing
// rejected reads as 0.
TEST(FunnelAckTest, OnlyAnExactAcknowledgementOfTheBatchCounts) {
  struct Case {
    const char* body;
    bool ok;
  };
  const Case cases[] = {
      {R"({"ok":true,"n":3,"accepted":3,"inserted":3,"deduplicated":0,"rejected":0})", true},
      {R"({"ok":true,"n":3,"accepted":3,"inserted":0,"deduplicated":3,"rejected":0,"x":[]})", true},
      {R"({"ok":true,"n":3,"accepted":3,"inserted":2,"deduplicated":1})", true},  // rejected 0
      {R"({"ok":true,"n":3,"accepted":3,"inserted":3,"deduplicated":1,"rejected":0})", false},
      {R"({"ok":true,"n":3,"accepted":3,"inserted":4,"deduplicated":-1,"rejected":0})", false},
      {R"({"ok":true,"n":3,"accepted":3,"inserted":-1,"deduplicated":4,"rejected":0})", false},
      // The sum of these would overflow.
      {R"({"ok":true,"n":3,"accepted":3,"inserted":3,"deduplicated":9223372036854775807})", false},
      {R"({"ok":true,"n":3,"accepted":3,"inserted":-9223372036854775808,)"
       R"("deduplicated":9223372036854775807})",
       false},
      {R"({"ok":true,"n":3,"accepted":3,"inserted":3,"deduplicated":18446744073709551615})", false},
      {R"({"ok":true,"n":3,"accepted":3,"inserted":3.0,"deduplicated":0})", false},
      {R"({"ok":"true","n":3,"accepted":3,"inserted":3,"deduplicated":0})", false},
      {R"({"n":3,"accepted":3,"inserted":3,"deduplicated":0})", false},
      {R"([1,2,3])", false},
      {R"({"ok":true,"n":3)", false},
  };
  // The batch size is fixed at 3. An implementation must range-check the counts before adding
  // them, since 3 plus the largest int64 value would overflow.
  for (const Case& c : cases) EXPECT_EQ(IsExactFunnelAck(c.body, 3), c.ok) << c.body;
}

}  // namespace
}  // namespace vx::telemetry
