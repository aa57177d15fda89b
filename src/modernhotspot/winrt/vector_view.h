// Reading a Windows Runtime vector view, with the list's name in labels.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "base/result.h"
#include "base/strcat.h"
#include "modernhotspot/winrt/abi_error.h"
#include "modernhotspot/winrt/com_ref.h"
#include "win/winrt.h"

namespace vx::modernhotspot::winrt {

// Size ("<name>.Size").
template <class T>
Result<std::uint32_t> VectorSize(win::IVectorView<T*>* vector, std::string_view name) {
  win::UINT32 size = 0;
  if (Error err = ErrorForHR(StrCat(name, ".Size"), vector->get_Size(&size))) return err;
  return size;
}

// The element at `index` as a new reference ("<name>.GetAt"); a null
// element is "<name>.GetAt(<index>): 返回空对象".
template <class T>
Result<Ref<T>> VectorGetAt(win::IVectorView<T*>* vector, std::uint32_t index,
                           std::string_view name) {
  Ref<T> item;
  if (Error err = ErrorForHR(StrCat(name, ".GetAt"), vector->GetAt(index, item.out()))) return err;
  if (!item) return MakeError("abi_null", StrCat(name, ".GetAt(", index, "): 返回空对象"));
  return item;
}

}  // namespace vx::modernhotspot::winrt
