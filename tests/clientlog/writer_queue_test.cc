// Callers hand records over without waiting; the writer task writes them.
#include <gtest/gtest.h>

#include <future>

#include "client_log_fixture.h"

namespace vx::clientlog {
namespace {

using std::chrono::seconds;

// Holds the writer inside its first write until released.
class BlockedWriter {
 public:
  // Goes in as the logger's `secure` hook, which runs during a write. The first call reports that
  // the writer has arrived; call_once is needed because a promise can be set only once. After
  // Release() later calls return at once. The hook keeps `this`, so the object must be declared
  // before the logger and outlive it.
  SecureFn Hook() {
    return [this](std::string_view) -> Error {
      std::call_once(entered_once_, [this] { entered_.set_value(); });
      (void)released_.wait_for(seconds(10));  // a guard against a hang, not a wait
      return {};
    };
  }
  bool WaitEntered() { return entered_future_.wait_for(seconds(10)) == std::future_status::ready; }
  void Release() { release_.set_value(); }

 private:
  std::once_flag entered_once_;
  std::promise<void> entered_;
  // Members are initialised in the order of declaration, so each promise must stand before the
  // future taken from it.
  std::future<void> entered_future_ = entered_.get_future();
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

class WriterQueueTest : public ClientLogTest {};

TEST_F(WriterQueueTest, QueueHoldsTwoHundredFiftySixAndDropsTheRest) {
  BlockedWriter blocked;
  auto log = NewLogger({.secure = blocked.Hook()});
  ASSERT_TRUE(log->TryWrite(ValidRecord("first")));
  // By now the writer has taken "first" off the queue and is held in the hook, so all 256 places
  // are free. Without this wait the count below would depend on timing.
  ASSERT_TRUE(blocked.WaitEntered());

  int accepted = 0;
  for (int i = 0; i < 300; ++i) accepted += log->TryWrite(ValidRecord()) ? 1 : 0;
  EXPECT_EQ(accepted, 256);

  blocked.Release();
  ASSERT_FALSE(log->CloseContext(Context()));
  // The 256 queued records and the one the writer was holding; the other 44 of the 300 were
  // dropped. CloseContext has waited for the writer, so the file is complete.
  EXPECT_EQ(Lines(CurrentName()).size(), 257u);
}

TEST_F(WriterQueueTest, CloseRefusesNewRecordsAndTheWriterFinishesTheQueue) {
  BlockedWriter blocked;
  auto log = NewLogger({.secure = blocked.Hook()});
  ASSERT_TRUE(log->TryWrite(ValidRecord("first")));
  ASSERT_TRUE(blocked.WaitEntered());
  ASSERT_TRUE(log->TryWrite(ValidRecord("queued")));
  log->Close();
  EXPECT_FALSE(log->TryWrite(ValidRecord("late")));

  // The writer is held until Release(), so 20 ms must run out. The later call shows that closing
  // can be waited for again after a timeout.
  auto [ctx, cancel] = WithTimeout(Context(), std::chrono::milliseconds(20));
  EXPECT_TRUE(Is(log->CloseContext(ctx), DeadlineExceeded())) << "the writer is still busy";

  blocked.Release();
  EXPECT_FALSE(log->CloseContext(Context()));
  const std::vector<std::string> lines = Lines(CurrentName());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("\"queued\""), std::string::npos);
}

TEST_F(WriterQueueTest, RecordsTheWriterRefusesAreDroppedSilently) {
  auto log = NewLogger();
  Record bad = ValidRecord();
  bad.attrs["ssid"] = std::string("home");
  EXPECT_TRUE(log->TryWrite(bad)) << "the hand-over does not validate";
  EXPECT_TRUE(log->TryWrite(ValidRecord("good")));
  ASSERT_FALSE(log->CloseContext(Context()));
  const std::vector<std::string> lines = Lines(CurrentName());
  ASSERT_EQ(lines.size(), 1u);
  // The refused record came first, so finding "good" shows that a refusal does not stop the
  // writer.
  EXPECT_NE(lines[0].find("\"good\""), std::string::npos);
}

TEST_F(WriterQueueTest, DestroyingTheLoggerWritesWhatIsQueued) {
  auto log = NewLogger();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(log->TryWrite(ValidRecord()));
  // The destructor has to wait for the writer to empty the queue; otherwise the count below could
  // be read too early.
  log.reset();
  EXPECT_EQ(Lines(CurrentName()).size(), 3u);
}

}  // namespace
}  // namespace vx::clientlog
