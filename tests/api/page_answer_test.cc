// The page's answer: the document byte for byte whatever encodings the
// browser offers, with its type and length, for the fixture's page and the
// program's own.
#include <gtest/gtest.h>

#include "api/api_fixture.h"
#include "api/page/control_page.h"

namespace vx::api {
namespace {

using testing::RawRequest;
using testing::RunningServer;

TEST(PageAnswerTest, ThePageIsSentAsItIsWhateverEncodingsAreOffered) {
  const std::optional<std::string> kOffers[] = {
      std::nullopt, "br, gzip", "gzip, deflate, br", "gzip", "br", "identity", "*",
  };
  for (std::string_view page : {testing::kPage, ControlPageBytes()}) {
    auto server = RunningServer::Start("127.0.0.1", testing::Mode::kApp, page);
    ASSERT_TRUE(server);
    for (const auto& offer : kOffers) {
      SCOPED_TRACE("page of " + std::to_string(page.size()) +
                   " bytes, Accept-Encoding: " + offer.value_or("(absent)"));
      RawRequest r{.target = "/"};
      if (offer) r.headers.emplace_back("Accept-Encoding", *offer);
      auto a = server->Fetch(r, /*token=*/false);
      ASSERT_TRUE(a);
      EXPECT_EQ(a->status, 200);
      EXPECT_EQ(a->Header("content-type"), "text/html; charset=utf-8");
      EXPECT_EQ(a->Header("content-encoding"), "");
      EXPECT_EQ(a->Header("content-length"), std::to_string(page.size()));
      EXPECT_EQ(a->Header("transfer-encoding"), "");
      EXPECT_TRUE(a->body == page) << "the answer's " << a->body.size() << " bytes differ";
    }
  }
}

}  // namespace
}  // namespace vx::api
