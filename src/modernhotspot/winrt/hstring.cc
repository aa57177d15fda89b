/*
 * Creates, owns and reads HSTRING handles, converting between UTF-8 outside and UTF-16 inside. As
 * in the Windows Runtime, the null handle is the empty string, so null is a valid value here and
 * not a sign of failure.
 */
#include "modernhotspot/winrt/hstring.h"

#include "base/utf16.h"
#include "base/wide_string.h"
#include "modernhotspot/winrt/abi_error.h"

namespace vx::modernhotspot::winrt {

HString& HString::operator=(HString&& o) noexcept {
  // Without this test, moving a string to itself would delete its handle and leave it empty.
  if (this != &o) {
    DeleteHString(std::exchange(h_, nullptr));
    h_ = std::exchange(o.h_, nullptr);
  }
  return *this;
}

HString::~HString() { DeleteHString(h_); }

Result<HString> CreateHString(std::string_view text) {
  if (Error err = CheckWideString(text)) return Wrap(err, "HSTRING UTF-16");
  if (text.empty()) return HString();
  std::u16string units = Utf8ToUtf16(text);
  win::HSTRING h = nullptr;
  win::HRESULT hr =
      win::WindowsCreateString(units.data(), static_cast<win::UINT32>(units.size()), &h);
  if (Error err = ErrorForHR("WindowsCreateString", hr)) return err;
  return HString(h);
}

void DeleteHString(win::HSTRING handle) {
  if (handle != nullptr) (void)win::WindowsDeleteString(handle);
}

std::string ConsumeHString(win::HSTRING handle) {
  // Ownership is taken before anything else, so the handle is deleted on each return. The raw
  // buffer belongs to the handle, and the text is converted while `owned` still holds it.
  HString owned(handle);
  if (handle == nullptr) return {};
  win::UINT32 length = 0;
  const char16_t* buffer = win::WindowsGetStringRawBuffer(handle, &length);
  if (buffer == nullptr || length == 0) return {};
  std::u16string_view units(buffer, length);
  // Cuts at the first NUL; when there is none, find gives npos and the whole text stays.
  units = units.substr(0, units.find(u'\0'));
  return Utf16ToUtf8(units);
}

}  // namespace vx::modernhotspot::winrt
