// What happens to the reporter while an upload waits for its answer: the
// gate keeps a second upload out, and closing aborts the one in flight.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "upload_fixture.h"

namespace vx::telemetry {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

class UploadInFlightTest : public UploadTest {
 protected:
  Reporter MakeIdle() {
    ReporterOptions options;
    options.flush_every = hours(1);
    return MakeUploading(std::move(options));
  }
};

TEST_F(UploadInFlightTest, CloseAbortsTheWorkersUploadAndKeepsItsEvents) {
  AnswerGate answer;
  service().Enqueue(testing::kEngineLogPath, answer.Hold(testing::EngineAck(1)));
  Reporter r = MakeIdle();
  r.Emit("s", kResultOk, "", "", {});

  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([r, done]() mutable {
    r.Run();
    r = Reporter();  // the test may end at the signal: let go of the core first
    done->set_value();
  }).detach();
  r.Flush();
  ASSERT_TRUE(service().WaitForRequests(1, seconds(10)));

  r.Close();
  EXPECT_EQ(ended.wait_for(seconds(10)), std::future_status::ready)
      << "the upload in flight holds the worker";
  answer.Release();
  EXPECT_EQ(Buffered(r).size(), 1u) << "an unanswered batch goes back";

  EXPECT_FALSE(r.CloseContext());
  ASSERT_EQ(Uploads().size(), 2u);
  EXPECT_EQ(SentEvents(Uploads()[1]).size(), 1u);
  EXPECT_TRUE(Buffered(r).empty());
}

TEST_F(UploadInFlightTest, ASecondFlushWaitsForTheUploadInFlight) {
  AnswerGate answer;
  service().Enqueue(testing::kEngineLogPath, answer.Hold(testing::EngineAck(1)));
  Reporter r = MakeIdle();
  r.Emit("first", kResultOk, "", "", {});

  auto first = std::async(std::launch::async, [r] { return r.FlushContext(); });
  ASSERT_TRUE(service().WaitForRequests(1, seconds(10)));
  r.Emit("second", kResultOk, "", "", {});
  auto second = std::async(std::launch::async, [r] { return r.FlushContext(); });

  // Without the gate the second event would be on its way by now.
  EXPECT_EQ(second.wait_for(milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(Uploads().size(), 1u);

  answer.Release();
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
  auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(SentEvents(uploads[0])[0]["step"], "first");
  ASSERT_EQ(SentEvents(uploads[1]).size(), 1u);
  EXPECT_EQ(SentEvents(uploads[1])[0]["step"], "second");
  EXPECT_TRUE(Buffered(r).empty());
}

}  // namespace
}  // namespace vx::telemetry
