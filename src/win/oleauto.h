// COM automation: BSTR (length-prefixed UTF-16 strings), VARIANT, and the
// late-bound IDispatch interface with its enumerator. BSTRs and variants
// are plain process memory: these calls never touch the machine.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "win/com.h"
#include "win/types.h"

namespace vx::win {

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

// A new BSTR holding `text`; null when out of memory.
BSTR SysAllocStringLen(std::u16string_view text);
// Frees a BSTR from SysAllocStringLen; null is fine.
void SysFreeString(BSTR text);
// The length in UTF-16 units; 0 for null.
UINT SysStringLen(BSTR text);

using VARTYPE = std::uint16_t;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;

using VARIANT_BOOL = std::int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

class IDispatch;

// Windows overlays the value fields in one union; here they sit side by
// side and vt says which one counts: signed integers of every width in
// llVal, unsigned ones in ullVal. A variant owns its BSTR and holds a
// reference on its object; VariantClear gives them up.
struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  std::int64_t llVal = 0;
  std::uint64_t ullVal = 0;
  VARIANT_BOOL boolVal = VARIANT_FALSE;
  BSTR bstrVal = nullptr;
  IDispatch* pdispVal = nullptr;
  IUnknown* punkVal = nullptr;
  HRESULT scode = 0;  // VT_ERROR
};

void VariantInit(VARIANT* v);
// Frees the BSTR or releases the object the variant holds; VT_EMPTY after.
HRESULT VariantClear(VARIANT* v);

using DISPID = std::int32_t;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;

using WORD = std::uint16_t;
inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;

inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);

// Arguments as Windows passes them: the last one first. A property put
// names its value DISPID_PROPERTYPUT.
struct DISPPARAMS {
  std::span<VARIANT> rgvarg;
  std::span<const DISPID> rgdispidNamedArgs;
};

// What a member that raised an error said: DISP_E_EXCEPTION comes back with
// its SCODE and texts here, the BSTRs for the caller to free.
struct EXCEPINFO {
  WORD wCode = 0;
  BSTR bstrSource = nullptr;
  BSTR bstrDescription = nullptr;
  HRESULT scode = 0;
};

// {00020400-0000-0000-C000-000000000046}
inline constexpr IID IID_IDispatch = {
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00020404-0000-0000-C000-000000000046}
inline constexpr IID IID_IEnumVARIANT = {
    0x00020404, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Late binding: members are found by name, then invoked by their id.
class IDispatch : public IUnknown {
 public:
  // One name (UTF-8), matched without regard to case; DISP_E_UNKNOWNNAME
  // when the object has no such member.
  virtual HRESULT GetIDsOfNames(std::string_view name, DISPID* id) = 0;
  // `result` may be null when the caller wants none; `excep` is filled
  // when the answer is DISP_E_EXCEPTION.
  virtual HRESULT Invoke(DISPID member, WORD flags, const DISPPARAMS& params, VARIANT* result,
                         EXCEPINFO* excep) = 0;

 protected:
  ~IDispatch() = default;
};

// A collection's items, one after another.
class IEnumVARIANT : public IUnknown {
 public:
  // Up to `count` items into `items`; S_FALSE when fewer were left.
  virtual HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) = 0;
  virtual HRESULT Reset() = 0;

 protected:
  ~IEnumVARIANT() = default;
};

}  // namespace vx::win
