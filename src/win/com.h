// COM's base: HRESULT codes, IUnknown (the table every COM object starts
// with), the apartment of a thread and object creation. Functions return
// the HRESULT Windows returns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "win/guid.h"
#include "win/types.h"

namespace vx::win {

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);

// A Windows error number as an HRESULT (0x8007xxxx).
inline constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
  return code == 0 ? S_OK : static_cast<HRESULT>((code & 0xFFFF) | 0x80070000u);
}

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Objects count their references; Release of the last one destroys them.
class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// Joins the calling thread to an apartment: S_OK the first time, S_FALSE
// when the thread is already in one of that kind (each success wants its
// CoUninitialize), RPC_E_CHANGED_MODE when it is in the other kind.
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
// Undoes one successful CoInitializeEx of the calling thread.
void CoUninitialize();

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_SERVER = 0x15;

// The class a ProgID ("HNetCfg.FwPolicy2") names; CO_E_CLASSSTRING for a
// ProgID the machine does not know.
HRESULT CLSIDFromProgID(std::string_view progid, CLSID* clsid);
// A new object of `clsid` asked for `iid`. CO_E_NOTINITIALIZED on a thread
// outside any apartment, REGDB_E_CLASSNOTREG for an unknown class,
// E_NOINTERFACE when the object lacks `iid`.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                         void** object);

// Memory COM hands out for the caller to free.
void* CoTaskMemAlloc(std::size_t bytes);
void CoTaskMemFree(void* memory);
// GUID texts as COM writes and reads them: "{XXXXXXXX-XXXX-XXXX-XXXX-
// XXXXXXXXXXXX}", 38 characters in upper-case hexadecimal. IIDFromString
// reads that braced form only (digits of either case) and answers
// E_INVALIDARG for any other text.
std::string StringFromGUID2(const GUID& guid);
HRESULT IIDFromString(std::string_view text, IID* iid);

}  // namespace vx::win
