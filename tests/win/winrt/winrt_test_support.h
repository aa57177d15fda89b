// What the tests of the machine's Windows Runtime share: the calling
// thread in the multithreaded apartment for the case, and activation by a
// class name in UTF-8.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/sim_machine.h"
#include "win/sim/core/utf16.h"
#include "win/sim/winrt/winrt_testing.h"
#include "win/winrt.h"

namespace vx::win::testing {

// An HSTRING the test owns.
class TestHString {
 public:
  explicit TestHString(std::string_view text) {
    std::u16string units = sim::Utf8ToUtf16(text);
    EXPECT_EQ(WindowsCreateString(units.data(), static_cast<UINT32>(units.size()), &h_), S_OK);
  }
  ~TestHString() { WindowsDeleteString(h_); }
  TestHString(const TestHString&) = delete;
  TestHString& operator=(const TestHString&) = delete;
  HSTRING get() const { return h_; }

 private:
  HSTRING h_ = nullptr;
};

class RuntimeTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override { ASSERT_EQ(RoInitialize(RO_INIT_MULTITHREADED), S_OK); }
  void TearDown() override {
    RoUninitialize();
    EXPECT_EQ(sim::LiveRuntimeReferences(), 0) << "a reference outlived its case";
    EXPECT_EQ(sim::LiveHStrings(), 0) << "an HSTRING outlived its case";
  }

  template <class T>
  HRESULT Factory(std::string_view class_name, const IID& iid, T** out) {
    TestHString name(class_name);
    return RoGetActivationFactory(name.get(), iid, reinterpret_cast<void**>(out));
  }

  static std::string Text(HSTRING h) {
    UINT32 n = 0;
    const char16_t* p = WindowsGetStringRawBuffer(h, &n);
    return sim::Utf16ToUtf8(std::u16string_view(p, n));
  }
};

}  // namespace vx::win::testing
