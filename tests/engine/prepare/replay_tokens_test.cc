// The traffic replay tokens a configuration brings.
#include "engine/prepare/replay_tokens.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace vx::engine {
namespace {

// Unpadded base64 turns 32 bytes into 43 characters, so with the three of the prefix a good token
// has 46. Bytes of 0x7f encode to the repeating group "f39_", which makes the tokens use a
// character found only in the URL alphabet.
std::string Token(size_t bytes, std::string prefix = "v1.") {
  return prefix + Base64Encode(std::string(bytes, '\x7f'), Base64Encoding::kRawUrl);
}

// Values go in as raw JSON, so strings must come through Q, while a bare 7 stays a number. An
// output longer than the opening brace means an entry precedes this one and a comma is due.
std::string Tokens(std::vector<std::pair<std::string, std::string>> entries) {
  std::string out = "{";
  for (const auto& [k, v] : entries) {
    if (out.size() > 1) out += ",";
    out += "\"" + k + "\":" + v;
  }
  return out + "}";
}

// Nothing is escaped, which is enough for base64url text and the short prefixes used here.
std::string Q(const std::string& s) { return "\"" + s + "\""; }

struct TokensCase {
  const char* name;
  // No value means the configuration brings no token object at all, which is accepted. The JSON
  // text "null" is a different case and is refused.
  std::optional<std::string> raw;
  std::string error;  // empty: accepted
};

class ReplayTokensTest : public ::testing::TestWithParam<TokensCase> {};

TEST_P(ReplayTokensTest, Judges) {
  const TokensCase& c = GetParam();
  auto got =
      ParseTrafficReplayTokens(c.raw ? std::optional<std::string_view>(*c.raw) : std::nullopt);
  if (c.error.empty()) {
    ASSERT_TRUE(got.ok()) << got.error().text();
  } else {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), c.error);
  }
}

// Shared by the cases below, so that a refused object differs from the accepted one in a single
// respect.
const std::string kGood = Q(Token(32));

// The key set must match exactly: five keys fail, and so do four when 1.9.5 replaces 1.9.4. The
// value cases keep the right keys so that they get past that check. "OtherPrefix" still has 46
// characters, so only its prefix can be at fault, whereas 31 bytes encode to 42 characters instead
// of 43.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayTokensTest,
    ::testing::Values(
        TokensCase{"Absent", std::nullopt, ""},
        TokensCase{"FourValid",
                   Tokens({{"1.9.1", kGood}, {"1.9.2", kGood}, {"1.9.3", kGood}, {"1.9.4", kGood}}),
                   ""},
        TokensCase{"Null", "null", "traffic replay token object invalid"},
        TokensCase{"Array", "[]", "traffic replay token object invalid"},
        TokensCase{"FiveKeys",
                   Tokens({{"1.9.1", kGood},
                           {"1.9.2", kGood},
                           {"1.9.3", kGood},
                           {"1.9.4", kGood},
                           {"1.9.5", kGood}}),
                   "traffic replay token key set invalid"},
        TokensCase{"195InsteadOf194",
                   Tokens({{"1.9.1", kGood}, {"1.9.2", kGood}, {"1.9.3", kGood}, {"1.9.5", kGood}}),
                   "traffic replay token key set invalid"},
        TokensCase{"OtherPrefix",
                   Tokens({{"1.9.1", Q(Token(32, "v2."))},
                           {"1.9.2", kGood},
                           {"1.9.3", kGood},
                           {"1.9.4", kGood}}),
                   "traffic replay token value invalid"},
        TokensCase{
            "ThirtyOneBytes",
            Tokens({{"1.9.1", kGood}, {"1.9.2", Q(Token(31))}, {"1.9.3", kGood}, {"1.9.4", kGood}}),
            "traffic replay token value invalid"},
        TokensCase{"NotAString",
                   Tokens({{"1.9.1", kGood}, {"1.9.2", kGood}, {"1.9.3", kGood}, {"1.9.4", "7"}}),
                   "traffic replay token value invalid"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ValidReplayTokenTest, IsTheVersionPrefixAndExactly32Bytes) {
  EXPECT_TRUE(ValidReplayToken(Token(32)));
  EXPECT_EQ(Token(32).size(), 46u);
  // 33 bytes fill eleven whole groups, 44 characters, so this is well-formed base64 that is only
  // one byte too long.
  EXPECT_FALSE(ValidReplayToken(Token(33)));
  EXPECT_FALSE(ValidReplayToken("v1."));
  // The length is right, and the letter 'a' encodes without any character special to one alphabet.
  // What is left to refuse is the "=" that padded encoding adds after 32 bytes.
  EXPECT_FALSE(ValidReplayToken("v1." + Base64Encode(std::string(32, 'a'), Base64Encoding::kUrl)));
  // Well-formed again, but it decodes to 150 bytes.
  EXPECT_FALSE(ValidReplayToken("v1." + std::string(200, 'A')));
}

}  // namespace
}  // namespace vx::engine
