/*
 * Runs late-bound automation calls and turns their Windows results into Result or Error values. A
 * ProgID yields an IUnknown, which is queried for IDispatch; property reads, writes and method
 * calls then share one helper that looks the member up by name before invoking it. Arguments are
 * borrowed from the caller's Variants, while results come back as owned ones. The collection walk
 * skips the name lookup and asks for the enumerator by its fixed id.
 */
#include "winnet/com/automation.h"

#include <memory>
#include <vector>

#include "winnet/com/com_errors.h"
#include "winnet/com/com_helpers.h"
#include "winnet/text_forms.h"

namespace vx::winnet {

Error ComCallError(win::HRESULT hr) { return HresultError(static_cast<std::uint32_t>(hr)); }

namespace {

// A member's failure: the HRESULT, and for a raised error its SCODE and
// description (the description is the text when there is one).
Error InvokeError(win::HRESULT hr, win::EXCEPINFO& excep) {
  std::string message = ComCallError(hr).text();
  std::shared_ptr<const ErrorDetail> detail;
  // Only this code says that the member filled the exception record; for other codes the text
  // stays the bare HRESULT and no detail is attached.
  if (hr == win::DISP_E_EXCEPTION) {
    std::string description = BstrToStringFree(excep.bstrDescription);
    BstrToStringFree(excep.bstrSource);
    excep.bstrDescription = excep.bstrSource = nullptr;
    if (!description.empty()) message += ": " + description;
    // The HRESULT of a raised error is just DISP_E_EXCEPTION, so the SCODE kept here is what lets
    // FirewallRuleItemNotFound recognise a missing item.
    detail = std::make_shared<ComExceptionInfo>(static_cast<std::uint32_t>(excep.scode));
  }
  return Error::FromData(
      {.text = message, .hresult = static_cast<std::uint32_t>(hr), .detail = detail});
}

Result<Variant> Invoke(win::IDispatch* object, std::string_view name, win::WORD flags,
                       std::initializer_list<const Variant*> args, bool put) {
  if (object == nullptr) return ComCallError(win::E_POINTER);
  win::DISPID id = win::DISPID_UNKNOWN;
  if (win::HRESULT hr = object->GetIDsOfNames(name, &id); hr != win::S_OK) {
    return ComCallError(hr);
  }
  // Windows takes the arguments last first; they stay the caller's.
  std::vector<win::VARIANT> reversed;
  // The copies are shallow and share the BSTRs and objects of args, so they must not be cleared
  // here. For args {a, b} the vector holds b, then a.
  for (auto it = args.end(); it != args.begin();) reversed.push_back((*--it)->get());
  static constexpr win::DISPID kPutName[] = {win::DISPID_PROPERTYPUT};
  win::DISPPARAMS params{.rgvarg = reversed};
  // Automation requires the new value of a property put to be passed as an argument named
  // DISPID_PROPERTYPUT.
  if (put) params.rgdispidNamedArgs = kPutName;
  Variant result;
  win::EXCEPINFO excep;
  win::HRESULT hr = object->Invoke(id, flags, params, result.put(), &excep);
  if (hr != win::S_OK) return InvokeError(hr, excep);
  return result;
}

}  // namespace

Variant& Variant::operator=(Variant&& o) noexcept {
  if (this != &o) {
    Clear();
    v_ = std::exchange(o.v_, win::VARIANT{});
  }
  return *this;
}

// VariantClear also resets the type to VT_EMPTY, so clearing again, as the destructor may, frees
// nothing twice.
void Variant::Clear() { win::VariantClear(&v_); }

Variant Variant::Text(std::string_view utf8) {
  return Variant(
      win::VARIANT{.vt = win::VT_BSTR, .bstrVal = win::SysAllocStringLen(Utf8ToUtf16(utf8))});
}

Variant Variant::Int32(std::int32_t value) {
  return Variant(win::VARIANT{.vt = win::VT_I4, .llVal = value});
}

Variant Variant::Bool(bool value) {
  // Automation's true is -1, not 1, hence the named constants.
  return Variant(
      win::VARIANT{.vt = win::VT_BOOL, .boolVal = value ? win::VARIANT_TRUE : win::VARIANT_FALSE});
}

Variant Variant::Dispatch(win::IDispatch* object) {
  // Clear will release one reference, so one is added here to leave the caller's own untouched.
  if (object != nullptr) object->AddRef();
  return Variant(win::VARIANT{.vt = win::VT_DISPATCH, .pdispVal = object});
}

Result<ComRef<win::IUnknown>> CreateObject(std::string_view progid) {
  win::CLSID clsid;
  if (win::HRESULT hr = win::CLSIDFromProgID(progid, &clsid); hr != win::S_OK) {
    return ComCallError(hr);
  }
  ComRef<win::IUnknown> object;
  win::HRESULT hr = win::CoCreateInstance(clsid, nullptr, win::CLSCTX_SERVER, win::IID_IUnknown,
                                          reinterpret_cast<void**>(object.put()));
  // S_OK without an object is reported as E_POINTER, so a successful result carries a non-null
  // reference.
  if (hr != win::S_OK || !object) return ComCallError(hr == win::S_OK ? win::E_POINTER : hr);
  return object;
}

Result<ComRef<win::IDispatch>> QueryDispatch(win::IUnknown* object) {
  auto queried = ComQI(object, win::IID_IDispatch);
  if (!queried.ok()) return queried.error();
  return ComRef<win::IDispatch>(static_cast<win::IDispatch*>(*queried));
}

Result<Variant> GetProperty(win::IDispatch* object, std::string_view name,
                            std::initializer_list<const Variant*> args) {
  return Invoke(object, name, win::DISPATCH_PROPERTYGET, args, false);
}

Result<Variant> PutProperty(win::IDispatch* object, std::string_view name, const Variant& value) {
  return Invoke(object, name, win::DISPATCH_PROPERTYPUT, {&value}, true);
}

Result<Variant> CallMethod(win::IDispatch* object, std::string_view name,
                           std::initializer_list<const Variant*> args) {
  return Invoke(object, name, win::DISPATCH_METHOD, args, false);
}

Error ForEach(win::IDispatch* collection, const std::function<Error(const win::VARIANT&)>& each) {
  if (collection == nullptr) return ComCallError(win::E_POINTER);
  Variant enumerator;
  win::EXCEPINFO excep;
  // Both flags are passed because an object may expose its enumerator as a method or as a
  // property.
  static constexpr win::WORD kNewEnum = win::DISPATCH_METHOD | win::DISPATCH_PROPERTYGET;
  win::HRESULT hr = collection->Invoke(win::DISPID_NEWENUM, kNewEnum, win::DISPPARAMS{},
                                       enumerator.put(), &excep);
  if (hr != win::S_OK) return InvokeError(hr, excep);
  // Any other type leaves this null, which ComQI reports as E_POINTER. The Variant keeps its own
  // reference; the query adds the one that items owns.
  win::IUnknown* unknown = enumerator.vt() == win::VT_UNKNOWN    ? enumerator.get().punkVal
                           : enumerator.vt() == win::VT_DISPATCH ? enumerator.get().pdispVal
                                                                 : nullptr;
  auto queried = ComQI(unknown, win::IID_IEnumVARIANT);
  if (!queried.ok()) return queried.error();
  ComRef<win::IEnumVARIANT> items(static_cast<win::IEnumVARIANT*>(*queried));
  for (;;) {
    // Scoped to one pass, so the item is cleared before the next is fetched; a callback that keeps
    // it needs its own copy or reference.
    Variant item;
    win::ULONG fetched = 0;
    hr = items->Next(1, item.put(), &fetched);
    // One item is requested, so S_FALSE means none is left. The count check also ends the walk for
    // an enumerator that answers S_OK with nothing.
    if (hr == win::S_FALSE || (hr == win::S_OK && fetched == 0)) return {};
    if (hr != win::S_OK) return ComCallError(hr);
    if (Error err = each(item.get())) return err;
  }
}

}  // namespace vx::winnet
