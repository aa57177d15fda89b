/*
 * Checks that an error keeps its identity, code and typed detail while context is added around it.
 * Wrap and WrapText put one error around another, Join combines several, and the lookups Is,
 * HasCode, FindWin32 and As search through both kinds of nesting. An empty Error means success,
 * and the tests fix how it behaves in each of these operations.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/result.h"
#include "win/errors.h"

namespace vx {
namespace {

// A typed payload for the tests, found again through As<Gateway>.
struct Gateway : ErrorDetail {
  explicit Gateway(std::string s) : stage(std::move(s)) {}
  std::string stage;
};

TEST(ErrorTest, WrapsReadAsContextColonCause) {
  Error leaf = MakeError("leaf_code", "disk on fire");
  Error outer = Wrap(Wrap(leaf, "write spool"), "emit");
  EXPECT_EQ(outer.text(), "emit: write spool: disk on fire");
  // A wrap has no code of its own; FirstCode gets the leaf's code by going down the chain.
  EXPECT_TRUE(outer.code().empty());
  EXPECT_EQ(FirstCode(outer), "leaf_code");
  EXPECT_TRUE(HasCode(outer, "leaf_code"));
  EXPECT_TRUE(Is(outer, leaf));
  EXPECT_FALSE(Is(outer, MakeError("leaf_code", "disk on fire"))) << "identity, not equal text";
  // Wrapping success stays success, so a result can be wrapped without checking it first.
  EXPECT_TRUE(Wrap(Error(), "nothing").ok());
}

TEST(ErrorTest, LookupsReachIntoJoinedParts) {
  Error access = Wrap(Win32Error(win::ERROR_ACCESS_DENIED), "open");
  Error typed = WithDetail(std::make_shared<Gateway>("verify"), "gateway_failed", "gateway down");
  // Join drops the empty errors, so four inputs leave two parts, and their texts are set on
  // separate lines.
  Error joined = Join({Error(), access, Error(), typed});
  EXPECT_EQ(joined.text(), "open: Access is denied.\ngateway down");
  EXPECT_EQ(joined.parts().size(), 2u);
  EXPECT_EQ(FindWin32(joined), win::ERROR_ACCESS_DENIED);
  EXPECT_TRUE(IsWin32(joined, win::ERROR_ACCESS_DENIED));
  EXPECT_FALSE(IsWin32(joined, win::ERROR_FILE_NOT_FOUND));
  ASSERT_NE(As<Gateway>(Wrap(joined, "up")), nullptr);
  EXPECT_EQ(As<Gateway>(Wrap(joined, "up"))->stage, "verify");
  EXPECT_TRUE(HasCode(joined, "gateway_failed"));
  EXPECT_TRUE(Join({Error(), Error()}).ok());
}

TEST(ErrorTest, WrapTextPlacesTheCauseAnywhereAndKeepsIt) {
  Error cause = Win32Error(win::ERROR_ALREADY_EXISTS);
  // Unlike Wrap, the new text replaces the cause's text, yet the Win32 code can still be found.
  Error e = WrapText(cause, "device salt appeared during creation");
  EXPECT_EQ(e.text(), "device salt appeared during creation");
  EXPECT_TRUE(IsWin32(e, win::ERROR_ALREADY_EXISTS));
}

TEST(ResultTest, AnEmptyErrorIsNeverSuccess) {
  // A Result built from an error must not pass as a value, so an empty Error is turned into one
  // with the code "internal".
  Result<int> r{Error()};
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(r.error());
  EXPECT_EQ(r.error().code(), "internal");
}

}  // namespace
}  // namespace vx
