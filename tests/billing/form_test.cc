// The form encoding of every request body.
#include "billing/form.h"

#include <gtest/gtest.h>

namespace vx::billing {
namespace {

TEST(FormTest, SortsKeysAndEscapesEverythingButUnreservedBytes) {
  struct Case {
    FormValues values;
    const char* want;
  };
  // Keys sort by byte value, so "B" comes before "a". A space becomes "+", so a real "+" from
  // base64 must be sent as %2B or it would be read back as a space. UTF-8 is escaped byte by byte.
  const Case cases[] = {
      {{}, ""},
      {{{"data", "ab+/c=="}}, "data=ab%2B%2Fc%3D%3D"},
      {{{"version", "1.9.12"}, {"mode", "wifi"}, {"machineId", "m 1"}},
       "machineId=m+1&mode=wifi&version=1.9.12"},
      {{{"k&=", "a~b-c_d.e"}}, "k%26%3D=a~b-c_d.e"},
      {{{"B", "1"}, {"a", "2"}}, "B=1&a=2"},
      {{{"u", "\xc3\xa9\n"}}, "u=%C3%A9%0A"},
      {{{"empty", ""}}, "empty="},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeForm(c.values), c.want);
}

}  // namespace
}  // namespace vx::billing
