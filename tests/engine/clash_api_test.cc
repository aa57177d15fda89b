// The engine's reads of the proxy engine's local API.
#include "engine/clash_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devservice/service.h"
#include "engine_fixture.h"

namespace vx::engine {
namespace {

using devservice::ScriptedAnswer;
using ::testing::HasSubstr;

// Points the engine's API reads at a development service that plays the proxy engine's local API.
// SetUp starts the service and builds address_ from its port. Each case then sets the answer for a
// path before it calls a read and checks the value or the error text. ClashGetContext returns the
// raw body, while the other reads decode totals or the selected member from theirs.
class ClashAPITest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = devservice::Service::Start();
    ASSERT_TRUE(started.ok()) << started.error().text();
    api_ = std::move(*started);
    address_ = "127.0.0.1:" + std::to_string(api_->port());
  }
  std::unique_ptr<devservice::Service> api_;
  std::string address_;
};

TEST_F(ClashAPITest, ReadsABodyOfExactlyTheLimitAndRefusesOneByteMore) {
  // The limit is 16777216 bytes, and the two bodies sit on either side of it.
  api_->SetDefault("/exact", ScriptedAnswer::Status(200, std::string(kClashMaxBodyBytes, 'a')));
  api_->SetDefault("/over", ScriptedAnswer::Status(200, std::string(kClashMaxBodyBytes + 1, 'a')));
  auto exact = ClashGetContext(Context(), address_, "/exact");
  ASSERT_TRUE(exact.ok()) << exact.error().text();
  EXPECT_EQ(exact->size(), kClashMaxBodyBytes);
  auto over = ClashGetContext(Context(), address_, "/over");
  ASSERT_FALSE(over.ok());
  // A body over the limit is an error and not a shortened result, so a caller never decodes half a
  // document.
  EXPECT_EQ(over.error().text(), "clash api /over: response exceeds 16777216 bytes");
}

TEST_F(ClashAPITest, AnotherStatusThan200IsAnError) {
  // 204 is a success in HTTP but brings no body to decode, so it is refused by its status.
  api_->SetDefault("/connections", ScriptedAnswer::Json(204, ""));
  auto got = ClashUpDownContext(Context(), address_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "clash api /connections: http 204");
}

TEST_F(ClashAPITest, ATransportFailureComesAsItIs) {
  // The connection itself fails here, so there is no status to report, and the text shows the HTTP
  // client's own description of the request.
  auto got = ClashGetContext(Context(), "127.0.0.1:1", "/connections");
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().text(), HasSubstr("GET \"http://127.0.0.1:1/connections\""));
}

TEST_F(ClashAPITest, TotalsAddUploadAndDownloadAndIgnoreOtherKeys) {
  api_->SetDefault("/connections", ScriptedAnswer::Json(200, R"({"uploadTotal":10,)"
                                                             R"("downloadTotal":32,"x":[]})"));
  auto got = ClashTotalUpDownContext(Context(), address_);
  ASSERT_TRUE(got.ok()) << got.error().text();
  // The total is the sum of both directions, 10 + 32 = 42. The unknown key "x" does not disturb
  // the decoding.
  EXPECT_EQ(got->total, 42);
  EXPECT_EQ(got->upload, 10);
  EXPECT_EQ(got->download, 32);
}

TEST_F(ClashAPITest, AnUndecodableAnswerIsAnError) {
  // Both bodies are valid JSON sent with status 200, so it is the decoding that fails: 1.5 is no
  // whole byte count, and 7 is no member name.
  api_->SetDefault("/connections", ScriptedAnswer::Json(200, R"({"uploadTotal":1.5})"));
  api_->SetDefault("/proxies/proxy", ScriptedAnswer::Json(200, R"({"now":7})"));
  EXPECT_FALSE(ClashUpDownContext(Context(), address_).ok());
  EXPECT_FALSE(ClashNow(address_).ok());
}

TEST_F(ClashAPITest, NowIsTheSelectorsCurrentMember) {
  api_->SetDefault("/proxies/proxy",
                   ScriptedAnswer::Json(200, R"({"type":"Selector","now":"ss-1","all":["ss-1"]})"));
  // Only the address is passed; the selector's path is fixed inside ClashNow, so the answer has to
  // be set for exactly that path.
  auto got = ClashNow(address_);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, "ss-1");
}

}  // namespace
}  // namespace vx::engine
