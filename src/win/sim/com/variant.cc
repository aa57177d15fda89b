// VARIANT upkeep and the builders and readers the simulated objects share.
#include <cstring>
#include <limits>

#include "win/oleauto.h"
#include "win/sim/com/com_object.h"
#include "win/sim/core/utf16.h"

namespace vx::win {

void VariantInit(VARIANT* v) {
  if (v != nullptr) *v = VARIANT{};
}

// Gives up what the VARIANT owns, a string or one object reference, then resets it to empty. The
// reset makes a second clear harmless, as an empty VARIANT owns nothing.
HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  switch (v->vt) {
    case VT_BSTR:
      SysFreeString(v->bstrVal);
      break;
    case VT_DISPATCH:
      if (v->pdispVal != nullptr) v->pdispVal->Release();
      break;
    case VT_UNKNOWN:
      if (v->punkVal != nullptr) v->punkVal->Release();
      break;
    default:
      break;
  }
  *v = VARIANT{};
  return S_OK;
}

namespace sim {

BSTR AllocBstr(std::string_view utf8) { return SysAllocStringLen(Utf8ToUtf16(utf8)); }

// Takes the length from the BSTR itself and not from a terminator, so text with embedded zero
// characters survives whole.
std::string BstrText(BSTR text) {
  return Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

// Returns the value of a property put, or null unless there is exactly one argument and it is
// named DISPID_PROPERTYPUT. The pointer refers into `params` and lives no longer than it.
const VARIANT* PutValue(const DISPPARAMS& params) {
  if (params.rgvarg.size() != 1 || params.rgdispidNamedArgs.size() != 1 ||
      params.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
    return nullptr;
  }
  return &params.rgvarg[0];
}

// `index` counts from the left as the caller wrote the arguments, and `n` is the exact number
// required. Named arguments are refused.
const VARIANT* Argument(const DISPPARAMS& params, std::size_t n, std::size_t index) {
  if (params.rgvarg.size() != n || !params.rgdispidNamedArgs.empty() || index >= n) return nullptr;
  // Automation passes arguments last first: with n = 2, index 0 reads rgvarg[1] and index 1 reads
  // rgvarg[0].
  return &params.rgvarg[n - 1 - index];
}

// Returns DISP_E_EXCEPTION even without an `excep` to fill, so callers can return its result
// directly. The strings are allocated only when there is a place for them, and then belong to the
// receiver.
HRESULT RaiseException(EXCEPINFO* excep, HRESULT scode, std::u16string_view description) {
  if (excep != nullptr) {
    *excep = EXCEPINFO{.bstrSource = SysAllocStringLen(u"HNetCfg"),
                       .bstrDescription = SysAllocStringLen(description),
                       .scode = scode};
  }
  return DISP_E_EXCEPTION;
}

// Overwrites `v` without clearing it, as the other setters do, so a VARIANT that still owns
// something must be cleared first.
void SetBstr(VARIANT* v, std::string_view utf8) {
  // Leaves before allocating, as a string made for a null target would have no owner.
  if (v == nullptr) return;
  *v = VARIANT{.vt = VT_BSTR, .bstrVal = AllocBstr(utf8)};
}

void SetI4(VARIANT* v, std::int32_t value) {
  if (v != nullptr) *v = VARIANT{.vt = VT_I4, .llVal = value};
}

void SetBool(VARIANT* v, bool value) {
  if (v != nullptr) *v = VARIANT{.vt = VT_BOOL, .boolVal = value ? VARIANT_TRUE : VARIANT_FALSE};
}

// Takes over the caller's reference in either case: it moves into `v`, or is released when `v` is
// null. The caller must not release it again.
void SetDispatch(VARIANT* v, IDispatch* object) {
  if (v != nullptr) {
    *v = VARIANT{.vt = VT_DISPATCH, .pdispVal = object};
  } else if (object != nullptr) {
    object->Release();
  }
}

void SetUnknown(VARIANT* v, IUnknown* object) {
  if (v != nullptr) {
    *v = VARIANT{.vt = VT_UNKNOWN, .punkVal = object};
  } else if (object != nullptr) {
    object->Release();
  }
}

// Accepts integer types only, with no conversion from strings or booleans. On false, `out` is left
// untouched.
bool VariantInteger(const VARIANT& v, std::int64_t* out) {
  switch (v.vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
      *out = v.llVal;
      return true;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
      // An unsigned value above 9223372036854775807 doesn't fit the signed result and is refused,
      // as the cast would otherwise turn it negative.
      if (v.ullVal > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return false;
      }
      *out = static_cast<std::int64_t>(v.ullVal);
      return true;
    default:
      return false;
  }
}

bool VariantText(const VARIANT& v, std::string* out) {
  if (v.vt != VT_BSTR) return false;
  *out = BstrText(v.bstrVal);
  return true;
}

// Reads every value but VARIANT_FALSE as true, so a 1 counts as well as the usual VARIANT_TRUE,
// which is -1.
bool VariantBool(const VARIANT& v, bool* out) {
  if (v.vt != VT_BOOL) return false;
  *out = v.boolVal != VARIANT_FALSE;
  return true;
}

}  // namespace sim
}  // namespace vx::win
