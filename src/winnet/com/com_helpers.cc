/*
 * Wraps interface queries, releases and BSTR conversion, so that failures become errors and
 * ownership is settled in one place.
 */
#include "winnet/com/com_helpers.h"

#include <cstdio>

#include "winnet/text_forms.h"

namespace vx::winnet {
namespace {

Error QueryError(win::HRESULT hr) {
  auto code = static_cast<std::uint32_t>(hr);
  char text[40];
  std::snprintf(text, sizeof text, "QueryInterface hr=0x%x", code);
  return Error::FromData({.text = text, .hresult = code});
}

}  // namespace

Result<void*> ComQI(win::IUnknown* object, const win::IID& iid) {
  if (object == nullptr) return QueryError(win::E_POINTER);
  void* out = nullptr;
  win::HRESULT hr = object->QueryInterface(iid, &out);
  if (hr == win::S_OK && out != nullptr) return out;
  // An interface handed out with a failure is released, not leaked.
  ComRelease(static_cast<win::IUnknown*>(out));
  // S_OK with a null interface also ends here, and the text then reads hr=0x0.
  return QueryError(hr);
}

void ComRelease(win::IUnknown* object) {
  if (object != nullptr) object->Release();
}

std::string BstrToStringFree(win::BSTR text) {
  if (text == nullptr) return {};
  // The length comes from the BSTR's own prefix, so embedded nulls survive; the conversion must
  // precede the free.
  std::string out = Utf16ToUtf8(std::u16string_view(text, win::SysStringLen(text)));
  win::SysFreeString(text);
  return out;
}

}  // namespace vx::winnet
