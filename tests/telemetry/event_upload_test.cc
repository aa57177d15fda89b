#include "telemetry/event_upload.h"

#include <gtest/gtest.h>

#include "reporter_fixture.h"

namespace vx::telemetry {
namespace {

class EventUploadTest : public ReporterTest {};

TEST_F(EventUploadTest, FlushSaysWhenEventsThatShouldGoOutStayBehind) {
  struct Case {
    const char* name;
    bool event_waits;
    const char* token;
    const char* machine_id;
    bool unsent_reported;
  };
  const Case cases[] = {
      {"deliverable events", true, "t-1", "m-0001", true},
      {"nothing waits", false, "t-1", "m-0001", false},
      {"no token yet", true, "", "m-0001", false},
      {"no machine identifier", true, "t-1", "", false},
  };
  for (const Case& c : cases) {
    ReporterIdentity identity = TestIdentity();
    identity.machine_id = c.machine_id;
    Reporter r = Make({}, std::move(identity));
    r.SetToken(c.token);
    if (c.event_waits) r.Emit("config_fetch", kResultOk, "", "", {});

    Error err = r.FlushContext(Context());
    EXPECT_EQ(HasCode(err, kUploadUnavailableCode), c.unsent_reported)
        << c.name << ": " << err.text();
    if (!c.unsent_reported) {
      EXPECT_FALSE(err) << c.name << ": " << err.text();
    }
    EXPECT_EQ(Buffered(r).size(), c.event_waits ? 1u : 0u) << c.name;
    EXPECT_EQ(Spooled(r).size(), c.event_waits ? 1u : 0u) << c.name;
  }
}

TEST_F(EventUploadTest, CloseContextReportsEventsLeftUnsent) {
  Reporter r = Make();
  r.SetToken("t-1");
  r.Emit("app_exit", kResultOk, "", "", {});
  Error err = r.CloseContext(Context());
  EXPECT_TRUE(HasCode(err, kUploadUnavailableCode)) << err.text();
  EXPECT_EQ(Spooled(r).size(), 1u);
}

}  // namespace
}  // namespace vx::telemetry
