// Small COM helpers of the sharing, firewall and binding code.
#pragma once

#include <string>

#include "base/result.h"
#include "win/com.h"
#include "win/oleauto.h"

namespace vx::winnet {

// The object's interface `iid`, through its own table. A failed query, or a
// success without an interface, is "QueryInterface hr=0x<hr>" (the HRESULT
// kept for lookups); so is a null object (E_POINTER) rather than a crash.
// An interface handed out together with a failure is released.
Result<void*> ComQI(win::IUnknown* object, const win::IID& iid);

// Release, when there is an object.
void ComRelease(win::IUnknown* object);

// The text of a BSTR, which is freed; "" for null.
std::string BstrToStringFree(win::BSTR text);

}  // namespace vx::winnet
