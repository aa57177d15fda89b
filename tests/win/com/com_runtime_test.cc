// Apartments, object creation and the fault table on COM calls.
#include <gtest/gtest.h>

#include <thread>

#include "win/com/com_fixture.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"

namespace vx::win {
namespace {

using ComRuntimeTest = testing::ComTest;

// Exercises COM's rules for joining a thread to an apartment, creating objects and reporting
// injected failures. The fixture has already joined the test's thread once, so depths start at 1
// and each test must end there. A declared fault is matched by function and argument and strikes
// one call, after which the same call succeeds. References obtained on the way must be released
// before TearDown compares the live counts.
constexpr HRESULT kAccessDenied = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);

TEST_F(ComRuntimeTest, AThreadJoinsOneKindOfApartmentAndCountsItsJoins) {
  // S_FALSE still counts as a join, taking the depth from 1 to 2, and owes its own CoUninitialize.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  // A refused join adds nothing to the depth and must not be paired with a CoUninitialize.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(sim::ApartmentDepth(), 2);
  CoUninitialize();
  EXPECT_EQ(sim::ApartmentDepth(), 1);
}

TEST_F(ComRuntimeTest, CreationNeedsAnApartmentOnTheCallingThread) {
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID("HNetCfg.FwPolicy2", &clsid), S_OK);
  HRESULT outside = S_OK;
  // The new thread never joins an apartment, and the fixture's single-threaded one does not extend
  // to it. Joining the thread first makes reading its result free of a race.
  std::thread([&] {
    void* out = nullptr;
    outside = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IUnknown, &out);
  }).join();
  EXPECT_EQ(outside, CO_E_NOTINITIALIZED);
}

TEST_F(ComRuntimeTest, UnknownClassesAndInterfacesAreRefused) {
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID("HNetCfg.NoSuchThing", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID("hnetcfg.fwpolicy2", &clsid), S_OK);  // any case
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IEnumVARIANT, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CoCreateInstance(GUID{1, 2, 3, {}}, nullptr, CLSCTX_SERVER, IID_IUnknown, &out),
            REGDB_E_CLASSNOTREG);
}

TEST_F(ComRuntimeTest, DeclaredFaultsStrikeCreationQueriesAndLateBoundCalls) {
  sim::InjectFault({.function = "CoCreateInstance",
                    .argument = "HNetCfg.FwPolicy2",
                    .error = static_cast<DWORD>(kAccessDenied)});
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID("HNetCfg.FwPolicy2", &clsid), S_OK);
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IUnknown, &out), kAccessDenied);

  // The creation fault was used up above, so this creation succeeds.
  auto* policy = Create<IUnknown>("HNetCfg.FwPolicy2", IID_IUnknown);
  sim::InjectFault({.function = "QueryInterface",
                    .argument = "HNetCfg.FwPolicy2",
                    .error = static_cast<DWORD>(E_NOINTERFACE)});
  EXPECT_EQ(policy->QueryInterface(IID_IDispatch, &out), E_NOINTERFACE);
  ASSERT_EQ(policy->QueryInterface(IID_IDispatch, &out), S_OK);
  auto* dispatch = static_cast<IDispatch*>(out);

  sim::InjectFault({.function = "IDispatch::Invoke",
                    .argument = "HNetCfg.FwPolicy2.Rules",
                    .error = static_cast<DWORD>(E_FAIL)});
  VARIANT rules;
  EXPECT_EQ(Call(dispatch, "Rules", DISPATCH_PROPERTYGET, {}, &rules), E_FAIL);
  // The lower-case spelling reaches the same member, as late-bound names ignore case.
  ASSERT_EQ(Call(dispatch, "rules", DISPATCH_PROPERTYGET, {}, &rules), S_OK);
  EXPECT_EQ(rules.vt, VT_DISPATCH);
  VariantClear(&rules);
  DISPID id = 0;
  EXPECT_EQ(dispatch->GetIDsOfNames("NoSuchMember", &id), DISP_E_UNKNOWNNAME);
  // The query added a second reference to the one from creation, so both pointers are released.
  dispatch->Release();
  policy->Release();
}

}  // namespace
}  // namespace vx::win
