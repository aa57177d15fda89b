// The dataplane start: a taken preparation becomes a running proxy engine
// with its TUN adapter, retried while the adapter collides with a stale
// one, recorded for the ready gate; each way it fails, with its span,
// code and state; and a down at each wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "dataplane_fixture.h"
#include "win/iphlpapi.h"
#include "win/sim/core/testing.h"
#include "win/sockets/socket_helpers.h"
#include "win/wintun.h"

namespace vx::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Injected as the result of WintunCreateAdapter to imitate an adapter name that is already in use;
// the engine reports it as tun_conflict.
constexpr win::DWORD kErrorAlreadyExists = 183;

TEST_F(DataplaneTest, StartsTheProxyEngineAndRecordsItForTheGate) {
  auto engine = Make(DataplaneOptions());
  auto prepared = PrepareDirect(*engine);
  // An Error converts to false when it holds no error, so ASSERT_FALSE on a call asks for success
  // here and in the tests below.
  ASSERT_FALSE(engine->StartPreparedContext(Context(), prepared));

  // A running proxy engine is not yet a connection: with the gate deferred the state stays at
  // connecting, although the instance is recorded and the adapter exists.
  EXPECT_EQ(engine->Status().state, kStateConnecting);
  EXPECT_EQ(EngineTestPeer::Stored(*engine).schema_version, 3);
  EXPECT_TRUE(EngineTestPeer::HoldsInstance(*engine));
  // The start moves ownership on: the engine lets go of the preparation as it takes the instance.
  EXPECT_FALSE(EngineTestPeer::HoldsPrepared(*engine));
  EXPECT_EQ(EngineTestPeer::ClashAPI(*engine), api_);
  EXPECT_EQ(selector_api_, api_);
  EXPECT_EQ(selector_metadata_.generation_id, "00112233445566ff");
  EXPECT_TRUE(HasTun());
  EXPECT_TRUE(
      console_.Has("[engine] 数据面已启动，等待 selector HTTP+UDP ready gate schema_version=3\n"));
  auto span = EventsOf(*engine, "core_start");
  ASSERT_EQ(span.size(), 1u);
  EXPECT_EQ(span[0].result, "ok");
  EXPECT_EQ(selector_->selections.load(), 0);  // deferred

  // The preparation is spent.
  EXPECT_EQ(engine->StartPreparedContext(Context(), prepared).text(),
            "prepared engine configuration already consumed");
  // Down closes the recorded instance, and the adapter disappears with it.
  ASSERT_FALSE(engine->Down());
  EXPECT_FALSE(HasTun());
}

TEST_F(DataplaneTest, RefusesAPreparationThatIsMissingOrStale) {
  auto engine = Make(DataplaneOptions());
  EXPECT_EQ(engine->StartPreparedContext(Context(), nullptr).text(),
            "prepared engine configuration is nil");

  // Taken while the engine holds another preparation of the same run.
  auto first = PrepareDirect(*engine);
  auto attempt_run = first->Take(engine.get());  // consumes it, the engine still holds it
  ASSERT_TRUE(attempt_run.ok());
  // Owner, epoch and run all agree with the attempt, so what sets this preparation apart is that
  // it is not the object the engine holds. Matching numbers alone must not let it start.
  auto other = std::make_shared<Prepared>(PreparedContents{.owner = engine.get(),
                                                           .epoch = attempt_run->epoch,
                                                           .run = attempt_run->cancel,
                                                           .config = DataplaneDocument(api_)});
  Error stale = engine->StartPreparedContext(Context(), other);
  EXPECT_EQ(stale.text(), "准备结果已过期: prepared engine configuration is stale");
  // The refusal also ends the run, so nothing else tied to that attempt can carry on.
  EXPECT_TRUE(attempt_run->cancel->Done());
  EXPECT_FALSE(HasTun());
  EXPECT_EQ(engine->Status().state, kStateConnecting);  // the start changed nothing
}

TEST_F(DataplaneTest, ACallerContextThatEndsStopsTheRun) {
  auto engine = Make(DataplaneOptions());
  auto prepared = PrepareDirect(*engine);
  auto [caller, cancel] = WithCancel(Context());
  // The start has returned successfully by the time the caller cancels, so this checks that the
  // run stays tied to the caller's context after the call.
  ASSERT_FALSE(engine->StartPreparedContext(caller, prepared));
  cancel.Cancel();
  // The run context ended: a gate now finds the selection cancelled.
  selector_->answer = Error(MakeError("no node"));
  // The selector answers with an ordinary error, yet the result must read as a cancellation and
  // leave the state disconnected, not error. The ended run context takes precedence over what the
  // selector said.
  Error err = engine->FinalizeReady();
  EXPECT_THAT(err.text(), StartsWith("连接已取消"));
  EXPECT_EQ(engine->Status().state, kStateDisconnected);
  EXPECT_FALSE(HasTun());

  // A caller whose context has already ended: cancelled before any start.
  auto again = PrepareDirect(*engine);
  auto [ended, stop] = WithCancel(Context());
  stop.Cancel();
  EXPECT_THAT(engine->StartPreparedContext(ended, again).text(), StartsWith("连接已取消"));
  EXPECT_EQ(engine->Status().state, kStateDisconnected);
  // The first start in this test already made one instance. A second entry would mean that the
  // ended caller still got as far as creation.
  EXPECT_TRUE(library_->created().empty() || library_->created().size() == 1u);
}

// The number of adapter creations that fail in a row, and whether the start still succeeds after
// them.
struct CollisionCase {
  const char* name;
  int collisions;
  bool connects;
};

class TunCollisionTest : public DataplaneTest,
                         public ::testing::WithParamInterface<CollisionCase> {};

// With 3 collisions, attempts 1 to 3 fail, each followed by a cleanup and a wait, and attempt 4
// connects. With 4, the last attempt fails too and the start gives up with tun_conflict.
TEST_P(TunCollisionTest, RetriesAfterEachCleanupWithGrowingWaits) {
  const CollisionCase c = GetParam();
  win::sim::InjectFault(
      {.function = "WintunCreateAdapter", .error = kErrorAlreadyExists, .count = c.collisions});
  auto engine = Make(DataplaneOptions());
  Error err = engine->StartPreparedContext(Context(), PrepareDirect(*engine));

  // Three retries is the ceiling: a fourth collision ends the start, so it brings no further
  // tun_retry event and no further wait.
  const int retries = std::min(c.collisions, 3);
  auto retry = EventsOf(*engine, "tun_retry");
  ASSERT_EQ(retry.size(), static_cast<size_t>(retries));
  for (int i = 0; i < retries; ++i) {
    EXPECT_EQ(retry[i].error_code, "tun_conflict");
    EXPECT_THAT(retry[i].error_msg, HasSubstr("create adapter"));
    EXPECT_EQ(retry[i].extra, (nlohmann::json{{"attempt", i + 1}}));
    EXPECT_TRUE(console_.Has(StrCat("[engine] 建 tun 撞 vudud 幽灵(第 ", i + 1,
                                    " 次)，强清 vudud 后退避重试: ", retry[i].error_msg, "\n")));
  }
  const std::vector<SteadyDuration> all(kTunRetryWaits.begin(), kTunRetryWaits.end());
  // The waits must be the leading entries of kTunRetryWaits in order: one collision uses the first
  // entry, three or four collisions use the first three.
  EXPECT_EQ(Waits(), std::vector<SteadyDuration>(all.begin(), all.begin() + retries));
  auto span = EventsOf(*engine, "core_start");
  // One span covers the whole start, however many attempts it took; the retries show up in their
  // own events.
  ASSERT_EQ(span.size(), 1u);
  if (c.connects) {
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(span[0].result, "ok");
    EXPECT_TRUE(HasTun());
    // A failed instance is not started again. Each attempt creates a new one, so one collision
    // gives two creations.
    EXPECT_EQ(library_->created().size(), static_cast<size_t>(c.collisions + 1));
  } else {
    EXPECT_EQ(CodeOf(err), kCodeTunConflict);
    EXPECT_EQ(span[0].error_code, "tun_conflict");
    EXPECT_EQ(span[0].extra, (nlohmann::json{{"attempts", 4}}));
    EXPECT_EQ(engine->Status().state, kStateError);
    EXPECT_EQ(library_->created().size(), 4u);
  }
}

// Three and four collisions sit on either side of the retry limit.
INSTANTIATE_TEST_SUITE_P(Collisions, TunCollisionTest,
                         ::testing::Values(CollisionCase{"Once", 1, true},
                                           CollisionCase{"ThreeTimes", 3, true},
                                           CollisionCase{"FourTimes", 4, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(DataplaneTest, ACleanupRefusedForAForeignAdapterEndsTheStartWithoutAWait) {
  // An adapter of the product's name that no journal proves ours.
  auto stale = win::WintunCreateAdapter("vudud", "Wintun", nullptr);
  // No fault is injected here: the adapter really holds the name, so the engine's own creation
  // collides with it. The test keeps the handle open until the end so that the name stays taken.
  ASSERT_EQ(stale.error, 0u);
  auto engine = Make(DataplaneOptions());
  Error err = engine->StartPreparedContext(Context(), PrepareDirect(*engine));

  EXPECT_EQ(CodeOf(err), kCodeTunConflict);
  EXPECT_THAT(err.text(), StartsWith("TUN 清理未获安全授权或复核失败: "));
  // The cleanup is refused before the back-off is reached, so not even the first wait is asked
  // for.
  EXPECT_TRUE(Waits().empty());
  auto retry = EventsOf(*engine, "tun_retry");
  // One attempt leaves two events: the collision itself, then the refused cleanup, which carries
  // its own code and no message.
  ASSERT_EQ(retry.size(), 2u);
  EXPECT_EQ(retry[0].error_code, "tun_conflict");
  EXPECT_EQ(retry[1].error_code, "foreign_tun_owner_unknown");
  EXPECT_EQ(retry[1].error_msg, "");
  EXPECT_EQ(retry[1].extra, (nlohmann::json{{"attempt", 1}}));
  auto span = EventsOf(*engine, "core_start");
  ASSERT_EQ(span.size(), 1u);
  // The span names the refusal, while the returned error keeps the general tun_conflict code.
  EXPECT_EQ(span[0].error_code, "foreign_tun_owner_unknown");
  EXPECT_EQ(span[0].extra, (nlohmann::json{{"attempts", 1}}));
  EXPECT_EQ(engine->Status().state, kStateError);
  win::WintunCloseAdapter(stale.value);
}

// span_code is what the core_start event reports and code is what the returned error carries. They
// can differ: an unrecognised start failure is "start" in the span but kCodeEngineLocal to the
// caller. An empty start_error queues no failure.
struct FailureCase {
  const char* name;
  std::string document;  // empty: the usual one
  std::string start_error;
  std::string span_code;
  std::string_view code;
  std::string leading;  // of the error's text
};

class StartFailureTest : public DataplaneTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartFailureTest, FailsTheConnectWithItsCode) {
  const FailureCase c = GetParam();
  if (!c.start_error.empty()) library_->FailStarts({c.start_error});
  auto engine = Make(DataplaneOptions());
  Error err = engine->StartPreparedContext(
      Context(), PrepareDirect(*engine, c.document.empty() ? DataplaneDocument(api_) : c.document));
  EXPECT_EQ(CodeOf(err), c.code);
  EXPECT_THAT(err.text(), StartsWith(c.leading));
  auto span = EventsOf(*engine, "core_start");
  ASSERT_EQ(span.size(), 1u);
  EXPECT_EQ(span[0].error_code, c.span_code);
  // Adapter collisions are what the start retries; each of these failures ends it on the first
  // attempt.
  EXPECT_TRUE(EventsOf(*engine, "tun_retry").empty());
  EXPECT_TRUE(Waits().empty());
  EXPECT_EQ(engine->Status().state, kStateError);
  // The status must repeat the returned text exactly, so that both ways of learning about the
  // failure agree.
  EXPECT_EQ(engine->Status().error, err.text());
  EXPECT_FALSE(HasTun());
}

// The cases follow the stages of a start. An unknown outbound type fails while the document is
// read, the document with a secret is read but refused at creation, and the others fail in Start.
// The capitals in the first text check that an address in use is recognised regardless of case.
INSTANTIATE_TEST_SUITE_P(
    Failures, StartFailureTest,
    ::testing::Values(
        FailureCase{"AddressInUse", "",
                    "listen tcp 127.0.0.1:9090: bind: ONLY ONE USAGE of each socket address",
                    "port_conflict", kCodePortConflict, "检测到加速程序可能已在后台运行"},
        FailureCase{"EaddrInUse", "", "bind: EADDRINUSE", "port_conflict", kCodePortConflict,
                    "检测到加速程序"},
        FailureCase{"OtherStartFailure", "", "router: boom", "start", kCodeEngineLocal,
                    "代理引擎启动失败: router: boom"},
        FailureCase{"UnreadableConfiguration", R"({"outbounds":[{"type":"nope","tag":"x"}]})", "",
                    "parse_config", kCodeEngineLocal, "解析代理引擎配置失败: "},
        FailureCase{
            "CreationRefused",
            R"({"outbounds":[{"type":"direct","tag":"d"}],)"
            R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:1","secret":"s"}}})",
            "", "box_new", kCodeEngineLocal, "创建代理引擎实例失败: "}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DataplaneTest, ATakenLocalApiPortIsAPortConflictAtOnce) {
  testing::TcpEcho taken;
  // Must come before the options and the preparation are built, since both copy the address. The
  // listener then makes the embedded engine fail by itself, with no scripted error.
  api_ = StrCat("127.0.0.1:", taken.port());
  auto engine = Make(DataplaneOptions());
  Error err = engine->StartPreparedContext(Context(), PrepareDirect(*engine));
  EXPECT_EQ(CodeOf(err), kCodePortConflict);
  EXPECT_TRUE(Waits().empty());
  // One creation shows that a port conflict, unlike an adapter collision, is not tried again.
  EXPECT_EQ(library_->created().size(), 1u);
}

TEST_F(DataplaneTest, AnOldWindowsIsRefusedBeforeAnyStart) {
  testing::ScopedSimMachine old({.build = 17134});
  // SetUp furnished its laptop before this scoped machine existed, so the laptop is made again.
  // Build 17134 lies below the required 17763.
  win::sim::MakeLaptop();
  auto engine = Make(DataplaneOptions());
  Error err = engine->StartPreparedContext(Context(), PrepareDirect(*engine));
  EXPECT_EQ(CodeOf(err), kCodeEngineLocal);
  EXPECT_EQ(err.text(), "Windows 10 1809 (build 17763) or newer is required");
  auto span = EventsOf(*engine, "core_start");
  // The refusal still leaves a span, although no instance was created.
  ASSERT_EQ(span.size(), 1u);
  EXPECT_EQ(span[0].error_code, "unsupported_windows");
  EXPECT_TRUE(library_->created().empty());
}

TEST_F(DataplaneTest, ADownDuringATunWaitEndsTheStartAsCancelled) {
  // One collision is enough to bring the start to its first wait, which hold_waits_ then keeps
  // open until the run ends.
  win::sim::InjectFault(
      {.function = "WintunCreateAdapter", .error = kErrorAlreadyExists, .count = 1});
  hold_waits_ = true;
  auto engine = Make(DataplaneOptions());
  auto prepared = PrepareDirect(*engine);
  // The start blocks in the held wait, so it needs a thread of its own while the test calls Down.
  auto started = std::async(std::launch::async,
                            [&] { return engine->StartPreparedContext(Context(), prepared); });
  const auto until = SteadyClock::now() + std::chrono::seconds(30);
  // Waits has no signal to wait on, so it is polled, for at most 30 seconds. A recorded wait means
  // the start is in the hold or about to enter it; Down works in both cases, because a context
  // that has already ended lets the wait return at once.
  while (Waits().empty() && SteadyClock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(Waits().size(), 1u);
  ASSERT_FALSE(engine->Down());
  Error err = started.get();
  EXPECT_THAT(err.text(), StartsWith("连接已取消"));
  // A cancellation is not a failure: it has no code, leaves the state disconnected and emits no
  // core_start event.
  EXPECT_TRUE(CodeOf(err).empty());
  EXPECT_EQ(engine->Status().state, kStateDisconnected);
  EXPECT_EQ(EventsOf(*engine, "core_start").size(), 0u);
  EXPECT_FALSE(HasTun());
}

TEST_F(DataplaneTest, ADownWhileTheInstanceStartsClosesItUnrecorded) {
  library_->HoldNextStart();
  auto engine = Make(DataplaneOptions());
  auto prepared = PrepareDirect(*engine);
  auto started = std::async(std::launch::async,
                            [&] { return engine->StartPreparedContext(Context(), prepared); });
  ASSERT_TRUE(library_->WaitStartHeld());
  // Down returns while the instance is still inside Start, so it can't depend on that start
  // finishing. Releasing first would let the start record its instance, and the path tested here
  // would not be reached.
  ASSERT_FALSE(engine->Down());
  library_->ReleaseStart();
  // After the release the embedded instance starts for real, so there is a live one to dispose of.
  // The start finds that the down came first and closes it itself, since Down had no recorded
  // instance to close.
  Error err = started.get();
  EXPECT_EQ(err.text(), "连接已取消：断开请求先到: context canceled");
  EXPECT_TRUE(
      console_.Has("[engine] 连接已取消（断开请求先到），已回收刚起的实例，未启动计费/故障切换\n"));
  EXPECT_EQ(engine->Status().state, kStateDisconnected);
  EXPECT_FALSE(EngineTestPeer::HoldsInstance(*engine));
  EXPECT_FALSE(HasTun());
}

// The document has no exclusions, so those found in the created options were added by the engine.
// The service address becomes a single-host /32 route, without its port.
TEST_F(DataplaneTest, TheServiceIsRoutedAroundEveryTunInbound) {
  auto engine = Make(DataplaneOptions("http://203.0.113.7:8080"));
  ASSERT_FALSE(engine->StartPreparedContext(
      Context(), PrepareDirect(*engine, DataplaneDocument(api_, /*tun_inbounds=*/2))));
  auto created = library_->created();
  ASSERT_EQ(created.size(), 1u);
  ASSERT_EQ(created[0].inbounds.size(), 2u);
  for (const auto& in : created[0].inbounds) {
    EXPECT_EQ(in.route_exclude_address, std::vector<std::string>{"203.0.113.7/32"});
  }
  // The route to the service leaves through the laptop's own adapter.
  auto best =
      win::GetBestRoute2(nullptr, 0, nullptr, win::testing::Endpoint({203, 0, 113, 7}, 0), 0);
  ASSERT_TRUE(best.ok());
  auto tun = winnet::FindAdapter("vudud");
  ASSERT_TRUE(tun.ok());
  // With automatic routing on, traffic to the service could otherwise enter the tunnel it is meant
  // to stay outside of. Comparing interface indexes checks the resulting route, not just the
  // option.
  EXPECT_NE(best.value.BestRoute.InterfaceIndex, tun->index);
  ASSERT_FALSE(engine->Down());
}

}  // namespace
}  // namespace vx::engine
