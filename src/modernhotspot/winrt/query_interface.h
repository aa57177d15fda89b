// QueryInterface with the platform's labels.
#pragma once

#include <string_view>

#include "base/result.h"
#include "modernhotspot/winrt/com_ref.h"
#include "win/com.h"

namespace vx::modernhotspot::winrt {

// Errors: the ABIError of "<label>.QueryInterface", "winrt
// <label>.QueryInterface: 返回空接口". The new reference is the caller's.
Error QueryInterfaceInto(win::IUnknown* object, const win::IID& iid, std::string_view label,
                         void** out);

template <class T>
Result<Ref<T>> QueryInterface(win::IUnknown* object, const win::IID& iid, std::string_view label) {
  void* out = nullptr;
  if (Error err = QueryInterfaceInto(object, iid, label, &out)) return err;
  return Ref<T>(static_cast<T*>(out));
}

}  // namespace vx::modernhotspot::winrt
