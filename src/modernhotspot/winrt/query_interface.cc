#include "modernhotspot/winrt/query_interface.h"

#include "base/strcat.h"
#include "modernhotspot/winrt/abi_error.h"

namespace vx::modernhotspot::winrt {

Error QueryInterfaceInto(win::IUnknown* object, const win::IID& iid, std::string_view label,
                         void** out) {
  *out = nullptr;
  void* found = nullptr;
  win::HRESULT hr = object->QueryInterface(iid, &found);
  if (hr < 0) {
    // Windows never hands an interface out with a failure; released if it did.
    if (found != nullptr) static_cast<win::IUnknown*>(found)->Release();
    return ErrorForHR(StrCat(label, ".QueryInterface"), hr);
  }
  if (found == nullptr) {
    return MakeError("abi_null", StrCat("winrt ", label, ".QueryInterface: 返回空接口"));
  }
  *out = found;
  return {};
}

}  // namespace vx::modernhotspot::winrt
