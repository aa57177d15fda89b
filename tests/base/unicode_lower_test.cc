// Case folding in every script, as names and keys are compared.
#include "base/unicode_lower.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(UnicodeLowerTest, LowerCoversEveryScript) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"Intel(R) Wi-Fi 6 AX201", "intel(r) wi-fi 6 ax201"},
      {"ÉTHERNET À", "éthernet à"},
      {"ŁĄCZE", "łącze"},
      {"ΔΊΚΤΥΟ ΪΫ", "δίκτυο ϊϋ"},
      {"ЕТХЕРНЕТ Ё", "етхернет ё"},
      {"ҐРАНИЦЯ", "ґраниця"},            // Ukrainian, beyond basic Cyrillic
      {"KẾT NỐI MẠNG", "kết nối mạng"},  // Vietnamese
      {"ՑԱՆՑ", "ցանց"},                  // Armenian
      {"ǄƏ", "ǆə"},                      // Latin Extended-B
      {"İ", "i"},                        // one code point for one
      {"K", "k"},                        // the Kelvin sign
      {"ＷＬＡＮ", "ｗｌａｎ"},
      {"以太网", "以太网"},
      {"ß ı ſ", "ß ı ſ"},  // lower case already
      {"A\xff"
       "B",
       "a\xff"
       "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(LowerText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vx
