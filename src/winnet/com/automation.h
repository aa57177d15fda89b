// Late-bound COM automation over IDispatch: create an object by ProgID, get
// and put properties, call methods, walk a collection. Failures carry the
// HRESULT and, when a member raised an error, its exception SCODE
// (ComExceptionInfo), which is how the automation reports a missing item.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/result.h"
#include "win/oleauto.h"
#include "winnet/com/com_ref.h"

namespace vx::winnet {

// One owned VARIANT: its BSTR freed and its object released when it goes.
class Variant {
 public:
  Variant() = default;
  // Takes over what `v` holds.
  explicit Variant(const win::VARIANT& v) : v_(v) {}
  Variant(Variant&& o) noexcept : v_(std::exchange(o.v_, win::VARIANT{})) {}
  Variant& operator=(Variant&& o) noexcept;
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { Clear(); }

  static Variant Text(std::string_view utf8);
  static Variant Int32(std::int32_t value);
  static Variant Bool(bool value);
  // Holds a reference of its own on `object`.
  static Variant Dispatch(win::IDispatch* object);

  const win::VARIANT& get() const { return v_; }
  win::VARIANT* put() {
    Clear();
    return &v_;
  }
  win::VARTYPE vt() const { return v_.vt; }
  void Clear();

 private:
  win::VARIANT v_{};
};

// CLSIDFromProgID, then CoCreateInstance for IUnknown.
Result<ComRef<win::IUnknown>> CreateObject(std::string_view progid);
// The object's IDispatch (ComQI's failure text on a refusal).
Result<ComRef<win::IDispatch>> QueryDispatch(win::IUnknown* object);

Result<Variant> GetProperty(win::IDispatch* object, std::string_view name,
                            std::initializer_list<const Variant*> args = {});
Result<Variant> PutProperty(win::IDispatch* object, std::string_view name, const Variant& value);
Result<Variant> CallMethod(win::IDispatch* object, std::string_view name,
                           std::initializer_list<const Variant*> args = {});

// Every item of the collection's _NewEnum in order; `each` is given the
// item, which is cleared after it returns. The first error of the walk or
// of `each` ends it.
Error ForEach(win::IDispatch* collection, const std::function<Error(const win::VARIANT&)>& each);

// The error of a COM call that answered `hr`: "HRESULT 0x%08x", the HRESULT
// kept for look-ups.
Error ComCallError(win::HRESULT hr);

}  // namespace vx::winnet
