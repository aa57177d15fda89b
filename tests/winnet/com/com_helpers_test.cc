// The COM helpers: interface queries, releases and BSTR conversion.
#include "winnet/com/com_helpers.h"

#include <gtest/gtest.h>

#include "win/netcfgx.h"
#include "win/sim/com/oleauto_testing.h"

namespace vx::winnet {
namespace {

// As the binding code asks the configuration object for its write lock.
constexpr const win::IID& kIidWanted = win::IID_INetCfgLock;

// Answers one interface, or a scripted HRESULT, and counts its references.
class FakeObject : public win::IUnknown {
 public:
  // The out pointer is cleared first, so a refusal leaves null unless a flag asks otherwise. Each
  // pointer handed out adds a reference, which the caller then owes.
  win::HRESULT QueryInterface(const win::IID& iid, void** out) override {
    *out = nullptr;
    if (answer != win::S_OK) {
      if (hand_out_anyway) {
        *out = this;
        ++refs;
      }
      return answer;
    }
    // With hand_out_null the call still reports S_OK, but gives no pointer and counts no
    // reference.
    if (iid == kIidWanted && !hand_out_null) {
      *out = this;
      ++refs;
    }
    return iid == kIidWanted ? win::S_OK : win::E_NOINTERFACE;
  }
  win::ULONG AddRef() override { return ++refs; }
  // Only counts and never deletes: the object lives on the test's stack and is inspected after its
  // count reaches 0.
  win::ULONG Release() override { return --refs; }

  win::HRESULT answer = win::S_OK;
  bool hand_out_null = false;
  bool hand_out_anyway = false;  // an interface even with a failure
  // The test's own reference; a successful query makes it 2.
  win::ULONG refs = 1;
};

TEST(ComHelpersTest, QueryGivesTheInterfaceOrTheHresult) {
  FakeObject object;
  auto ok = ComQI(&object, kIidWanted);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, &object);
  EXPECT_EQ(object.refs, 2u);

  // The fake knows only kIidWanted, so even IUnknown is answered with E_NOINTERFACE, 0x80004002.
  auto missing = ComQI(&object, win::IID_IUnknown);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "QueryInterface hr=0x80004002");
  EXPECT_EQ(missing.error().hresult(), 0x80004002u);

  // S_FALSE is a success code in COM, but only S_OK together with a pointer counts here.
  object.answer = win::S_FALSE;
  EXPECT_EQ(ComQI(&object, kIidWanted).error().text(), "QueryInterface hr=0x1");
  object.answer = win::S_OK;
  object.hand_out_null = true;
  // S_OK without a pointer is still an error, which is why the text can show hr=0x0.
  EXPECT_EQ(ComQI(&object, kIidWanted).error().text(), "QueryInterface hr=0x0");
  EXPECT_EQ(ComQI(nullptr, kIidWanted).error().text(), "QueryInterface hr=0x80004003");
}

TEST(ComHelpersTest, AnInterfaceHandedOutWithAFailureIsReleased) {
  FakeObject object;
  object.hand_out_anyway = true;
  for (win::HRESULT answer : {win::S_FALSE, win::E_FAIL}) {
    object.answer = answer;
    EXPECT_FALSE(ComQI(&object, kIidWanted).ok());
    // The count goes from 1 to 2 in the query and back to 1 when ComQI drops the unwanted pointer;
    // without that release it would leak.
    EXPECT_EQ(object.refs, 1u) << answer;
  }
}

TEST(ComHelpersTest, ReleaseSkipsNull) {
  FakeObject object;
  ComRelease(&object);
  EXPECT_EQ(object.refs, 0u);
  ComRelease(nullptr);
}

TEST(ComHelpersTest, BstrBecomesUtf8AndIsFreed) {
  // Taken before any string is allocated; the equal count at the end proves that each one was
  // freed.
  long before = win::sim::LiveBstrCount();
  EXPECT_EQ(BstrToStringFree(win::SysAllocStringLen(u"WLAN 连接 2")), "WLAN 连接 2");
  EXPECT_EQ(BstrToStringFree(win::SysAllocStringLen(u"\U0001F600 ok")), "\xF0\x9F\x98\x80 ok");
  // An unpaired surrogate cannot be kept.
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  // The lone surrogate becomes U+FFFD, the bytes EF BF BD. The literal is split because a "b"
  // directly after \xBD would be read as another hex digit.
  EXPECT_EQ(BstrToStringFree(win::SysAllocStringLen(std::u16string_view(lone, 3))),
            "a\xEF\xBF\xBD"
            "b");
  // An empty BSTR is still an allocation that must be freed, unlike the null one below; both give
  // an empty string.
  EXPECT_EQ(BstrToStringFree(win::SysAllocStringLen(u"")), "");
  EXPECT_EQ(BstrToStringFree(nullptr), "");
  EXPECT_EQ(win::sim::LiveBstrCount(), before);
}

}  // namespace
}  // namespace vx::winnet
