// The simulated machine's COM objects: reference counting, QueryInterface
// over the interfaces an object implements, and late binding by a member
// table. Objects are plain memory of this process; the calls that read or
// change the machine take a session inside the method, and an object never
// calls another COM method while it holds one.
#pragma once

#include <atomic>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "win/com.h"
#include "win/hnetcfg.h"
#include "win/netcfgx.h"
#include "win/oleauto.h"
#include "win/sim/core/session.h"

namespace vx::win::sim {

// Counts this process's live objects (com_testing.h reads it).
void CountComObject(int delta);

template <class T>
struct InterfaceId;
template <>
struct InterfaceId<IDispatch> {
  static constexpr const IID& value = IID_IDispatch;
};
template <>
struct InterfaceId<IEnumVARIANT> {
  static constexpr const IID& value = IID_IEnumVARIANT;
};
template <>
struct InterfaceId<INetConnection> {
  static constexpr const IID& value = IID_INetConnection;
};
template <>
struct InterfaceId<INetConnectionProps> {
  static constexpr const IID& value = IID_INetConnectionProps;
};
template <>
struct InterfaceId<INetSharingConfiguration> {
  static constexpr const IID& value = IID_INetSharingConfiguration;
};
template <>
struct InterfaceId<INetSharingManager> {
  static constexpr const IID& value = IID_INetSharingManager;
};
template <>
struct InterfaceId<INetCfg> {
  static constexpr const IID& value = IID_INetCfg;
};
template <>
struct InterfaceId<INetCfgLock> {
  static constexpr const IID& value = IID_INetCfgLock;
};
template <>
struct InterfaceId<INetCfgComponent> {
  static constexpr const IID& value = IID_INetCfgComponent;
};
template <>
struct InterfaceId<INetCfgComponentBindings> {
  static constexpr const IID& value = IID_INetCfgComponentBindings;
};
template <>
struct InterfaceId<IEnumNetCfgComponent> {
  static constexpr const IID& value = IID_IEnumNetCfgComponent;
};

// An object implementing `First` and `Rest`; the first interface stands for
// IUnknown. QueryInterface obeys the fault table (function
// "QueryInterface", argument the object's name) so that a query can fail
// as Windows' may.
template <class First, class... Rest>
class ComObject : public First, public Rest... {
 public:
  ComObject() { CountComObject(+1); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() { CountComObject(-1); }

  HRESULT QueryInterface(const IID& iid, void** out) final {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    {
      Session call = BeginCall("QueryInterface", ObjectName());
      if (call.error()) return static_cast<HRESULT>(call.error());
    }
    void* found = Answers(iid) ? Find<First, Rest...>(iid) : nullptr;
    if (found == nullptr) return E_NOINTERFACE;
    AddRef();
    *out = found;
    return S_OK;
  }
  ULONG AddRef() final { return ++refs_; }
  ULONG Release() final {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // The object as IUnknown.
  IUnknown* Unknown() { return static_cast<First*>(this); }

  // How faults name the object ("HNetCfg.FwPolicy2").
  virtual std::string ObjectName() const = 0;

 protected:
  // Whether the object answers an interface it implements (some answer
  // one only on some machines).
  virtual bool Answers(const IID&) const { return true; }

 private:
  template <class I, class... More>
  void* Find(const IID& iid) {
    if (iid == IID_IUnknown) return static_cast<IUnknown*>(static_cast<First*>(this));
    if (iid == InterfaceId<I>::value) return static_cast<I*>(this);
    if constexpr (std::is_base_of_v<IDispatch, I> && !std::is_same_v<IDispatch, I>) {
      if (iid == IID_IDispatch) return static_cast<IDispatch*>(static_cast<I*>(this));
    }
    if constexpr (sizeof...(More) > 0) {
      return Find<More...>(iid);
    } else {
      return nullptr;
    }
  }

  std::atomic<ULONG> refs_{1};
};

// One member of a late-bound object.
struct DispatchMember {
  std::string_view name;
  DISPID id;
};

// Late binding over a member table: names are matched without regard to
// case, and every Invoke obeys the fault table (function
// "IDispatch::Invoke", argument "<object>.<member>").
template <class Self, class First, class... Rest>
class DispatchObject : public ComObject<First, Rest...> {
 public:
  HRESULT GetIDsOfNames(std::string_view name, DISPID* id) final {
    if (id == nullptr) return E_POINTER;
    for (const DispatchMember& m : Self::Members()) {
      if (EqualsFold(m.name, name)) {
        *id = m.id;
        return S_OK;
      }
    }
    *id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }

  HRESULT Invoke(DISPID member, WORD flags, const DISPPARAMS& params, VARIANT* result,
                 EXCEPINFO* excep) final {
    std::string_view name = MemberName(member);
    if (name.empty()) return DISP_E_MEMBERNOTFOUND;
    {
      Session call = BeginCall("IDispatch::Invoke", this->ObjectName() + "." + std::string(name));
      if (call.error()) return static_cast<HRESULT>(call.error());
    }
    if (result != nullptr) VariantInit(result);
    return static_cast<Self*>(this)->InvokeMember(member, flags, params, result, excep);
  }

 protected:
  static bool EqualsFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  }

 private:
  static std::string_view MemberName(DISPID id) {
    for (const DispatchMember& m : Self::Members()) {
      if (m.id == id) return m.name;
    }
    return {};
  }
};

// The value a property put carries: the one argument named
// DISPID_PROPERTYPUT. Null when the call is not a well-formed put.
const VARIANT* PutValue(const DISPPARAMS& params);
// Exactly `n` positional arguments, none named; null otherwise. Index 0 is
// the first argument (Windows passes them last first).
const VARIANT* Argument(const DISPPARAMS& params, std::size_t n, std::size_t index);

// DISP_E_EXCEPTION with `scode` and a description, as a member that raised
// an error answers.
HRESULT RaiseException(EXCEPINFO* excep, HRESULT scode, std::u16string_view description);

// Variant builders; the variant takes what it is given (an object's
// reference included).
void SetBstr(VARIANT* v, std::string_view utf8);
void SetI4(VARIANT* v, std::int32_t value);
void SetBool(VARIANT* v, bool value);
void SetDispatch(VARIANT* v, IDispatch* object);
void SetUnknown(VARIANT* v, IUnknown* object);

// Readers that accept what Windows' coercion would: any integer type, a
// BSTR, a VT_BOOL. False for anything else.
bool VariantInteger(const VARIANT& v, std::int64_t* out);
bool VariantText(const VARIANT& v, std::string* out);
bool VariantBool(const VARIANT& v, bool* out);

// UTF-8 and BSTR texts.
BSTR AllocBstr(std::string_view utf8);
std::string BstrText(BSTR text);

}  // namespace vx::win::sim
