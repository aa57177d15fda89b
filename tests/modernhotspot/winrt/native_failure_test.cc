// A failure recorded in a trace's result: defaults filled, the layer set,
// and the family by deadline, cancellation, then the HRESULT.
#include "modernhotspot/winrt/native_failure.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "modernhotspot/winrt/abi_error.h"
#include "win/com.h"

namespace vx::modernhotspot::winrt {
namespace {

// An exact value wins over its facility: 0x80070005 is access_denied, while 0x800706BA and
// 0x8007000E, of the same facility 7, fall back to win32. Likewise 0x80010106 is wrong_apartment
// but 0x80010001 only rpc.
TEST(NativeFailureTest, FamiliesByExactValueThenFacility) {
  struct Case {
    std::uint32_t hr;
    const char* family;
  };
  const Case cases[] = {
      {0x80004002, "no_interface"},
      {0x80010106, "wrong_apartment"},
      {0x80040154, "class_not_registered"},
      {0x80070005, "access_denied"},
      {0x800706BA, "win32"},
      {0x8007000E, "win32"},
      {0x80010001, "rpc"},
      {0x80080008, "winrt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeHRESULTFamily(static_cast<win::HRESULT>(c.hr)).str(), c.family)
        << std::hex << c.hr;
  }
}

// The HRESULT must be found through the wrapping. It is stored as an unsigned number: 0x80070005
// gives 2147942405, not a negative value.
TEST(NativeFailureTest, AnAbiErrorRecordsItsNativeCode) {
  WinRTOperationResult r;
  ApplyNativeFailure(&r, Wrap(ErrorForHR("X", static_cast<win::HRESULT>(0x80070005)), "start"),
                     kLayerInvoke);
  EXPECT_EQ(r.status, kWinRTStatusStatusUnavailable);
  EXPECT_EQ(r.status_code, -1);
  EXPECT_EQ(r.additional_error_class, kErrorClassNone);
  EXPECT_EQ(r.action, kActionNone);
  EXPECT_EQ(r.failure_layer, kLayerInvoke);
  EXPECT_EQ(r.hresult_family, kFamilyAccessDenied);
  EXPECT_EQ(r.native_code, 2147942405);
  EXPECT_TRUE(r.native_code_present);
}

TEST(NativeFailureTest, ADeadlineIsATimeoutBeforeAnythingElse) {
  WinRTOperationResult r;
  // Status fields set beforehand survive, since the defaults only fill what is still unset.
  r.status = kWinRTStatusSuccess;
  r.status_code = 0;
  // All three causes are present at once. The deadline wins, so neither the cancelled flag nor the
  // native code of E_FAIL is recorded.
  Error both = Join({DeadlineExceeded(), ContextCanceled(), ErrorForHR("X", win::E_FAIL)});
  ApplyNativeFailure(&r, both, kLayerWait);
  EXPECT_EQ(r.status, kWinRTStatusSuccess);
  EXPECT_EQ(r.hresult_family, kFamilyTimeout);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.cancelled);
  EXPECT_FALSE(r.native_code_present);

  WinRTOperationResult c;
  // Without a deadline, cancellation in turn comes before the HRESULT.
  ApplyNativeFailure(&c, Join({ContextCanceled(), ErrorForHR("X", win::E_FAIL)}), kLayerWait);
  EXPECT_EQ(c.hresult_family, kFamilyCancelled);
  EXPECT_TRUE(c.cancelled);

  WinRTOperationResult plain;
  ApplyNativeFailure(&plain, MakeError("no hresult"), kLayerEnum);
  EXPECT_EQ(plain.hresult_family, kFamilyUnknown);
  // A null result is accepted and does nothing.
  ApplyNativeFailure(nullptr, MakeError("x"), kLayerEnum);
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
