// Failed calls become ABIErrors: the kind by exact HRESULT, the short and
// the long text, the native code, and success for every HRESULT >= 0.
#include "modernhotspot/winrt/abi_error.h"

#include <gtest/gtest.h>

#include "win/winrt.h"

namespace vx::modernhotspot::winrt {
namespace {

// S_FALSE is 1, not 0, so a check against S_OK alone would wrongly turn it into an error.
TEST(AbiErrorTest, SuccessCodesAreNoError) {
  EXPECT_TRUE(ErrorForHR("X", win::S_OK).ok());
  EXPECT_TRUE(ErrorForHR("X", win::S_FALSE).ok());
}

TEST(AbiErrorTest, TheKindFollowsTheExactHresult) {
  struct Case {
    // Unsigned, because 0x80004002 and its like do not fit a signed 32-bit HRESULT and could not
    // be brace-initialised without a cast.
    std::uint32_t hr;
    const char* kind;
  };
  // 0x80070006 differs from access denied by one and still gets the general kind, so neither a
  // range nor a facility may decide.
  const Case cases[] = {
      {0x80004002, "interface_not_supported_by_windows_build"},
      {0x80010106, "wrong_com_apartment"},
      {0x80040154, "runtime_class_not_registered"},
      {0x80070005, "access_denied_or_missing_wifiControl"},
      {0x80070006, "hresult_failure"},
      {0x80080008, "hresult_failure"},
  };
  for (const Case& c : cases) {
    Error err = ErrorForHR("Op", static_cast<win::HRESULT>(c.hr));
    const ABIError* abi = FindABIError(err);
    ASSERT_NE(abi, nullptr);
    EXPECT_EQ(abi->kind, c.kind) << std::hex << c.hr;
    EXPECT_EQ(abi->attempts, 0);
    EXPECT_EQ(FindHresult(err), c.hr);
  }
}

TEST(AbiErrorTest, TextsAreTheShortAndTheLongForm) {
  Error err = ErrorForHR("TetheringManager.StartTetheringAsync", win::E_ACCESSDENIED);
  EXPECT_EQ(err.text(),
            "winrt TetheringManager.StartTetheringAsync: access_denied_or_missing_wifiControl "
            "(HRESULT=0x80070005)");
  // The attempts and the duration are passed in, here 3 and 361, and appear in the long form
  // alone.
  Error activation =
      ActivationErrorForHR("RoGetActivationFactory(A.B)", win::CO_E_SERVER_STOPPING, 3, 361);
  EXPECT_EQ(activation.text(),
            "winrt RoGetActivationFactory(A.B): hresult_failure (HRESULT=0x80080008 attempts=3 "
            "duration_ms=361)");
}

TEST(AbiErrorTest, TheNativeCodeIsTheUnsignedHresultFoundInTheChain) {
  Error err = Wrap(ErrorForHR("X", win::E_ACCESSDENIED), "outer");
  // 0x80070005 read as unsigned is 2147942405; a signed conversion would give -2147024891. An
  // error without an HRESULT gives 0.
  EXPECT_EQ(TelemetryNativeCode(err), 2147942405);
  EXPECT_EQ(TelemetryNativeCode(MakeError("plain")), 0);
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
