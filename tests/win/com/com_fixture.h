// A fresh machine per case, a single-threaded apartment on the test's
// thread, and the check that every object, BSTR and apartment a case took
// was given back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/sim_machine.h"
#include "win/com.h"
#include "win/oleauto.h"
#include "win/sim/com/com_testing.h"
#include "win/sim/com/oleauto_testing.h"

namespace vx::win::testing {

class ComTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    objects_ = sim::LiveComObjectCount();
    bstrs_ = sim::LiveBstrCount();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    EXPECT_EQ(sim::ApartmentDepth(), 0);
    EXPECT_EQ(sim::LiveComObjectCount(), objects_) << "a COM object leaked";
    EXPECT_EQ(sim::LiveBstrCount(), bstrs_) << "a BSTR leaked";
  }

  // A new object of the ProgID, asked for `iid`.
  template <class T>
  T* Create(std::string_view progid, const IID& iid) {
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(progid, &clsid), S_OK);
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, iid, &out), S_OK);
    return static_cast<T*>(out);
  }

  // A late-bound call; arguments in their natural order.
  static HRESULT Call(IDispatch* object, std::string_view name, WORD flags,
                      std::vector<VARIANT> args, VARIANT* result, EXCEPINFO* excep = nullptr) {
    DISPID id = 0;
    if (HRESULT hr = object->GetIDsOfNames(name, &id); hr != S_OK) return hr;
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    static constexpr DISPID kPut[] = {DISPID_PROPERTYPUT};
    DISPPARAMS params{.rgvarg = reversed};
    if (flags == DISPATCH_PROPERTYPUT) params.rgdispidNamedArgs = kPut;
    EXCEPINFO local;
    HRESULT hr = object->Invoke(id, flags, params, result, excep ? excep : &local);
    if (excep == nullptr) {
      SysFreeString(local.bstrSource);
      SysFreeString(local.bstrDescription);
    }
    return hr;
  }

  static VARIANT Text(std::u16string_view text) {
    return VARIANT{.vt = VT_BSTR, .bstrVal = SysAllocStringLen(text)};
  }
  static VARIANT I4(std::int32_t v) { return VARIANT{.vt = VT_I4, .llVal = v}; }
  static std::u16string Units(const VARIANT& v) {
    return std::u16string(v.bstrVal, SysStringLen(v.bstrVal));
  }

 private:
  long objects_ = 0;
  long bstrs_ = 0;
};

}  // namespace vx::win::testing
