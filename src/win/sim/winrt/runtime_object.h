// The machine's Windows Runtime objects: real reference counts, the
// references each thread holds, and what a misuse leaves behind.
//
// Every object the machine hands out derives from Object<Derived,
// Interfaces...>, which serves IUnknown and IInspectable for all of its
// interfaces. A handed-out reference is counted on the thread that
// obtained it (creation, AddRef, a successful QueryInterface) and uncounted
// on the thread that releases it, so a test sees per thread what is still
// held. An object whose last reference goes is not freed at once: it is
// kept, dead, among the most recent dead objects, so a call through a
// released reference is caught (recorded as a violation and answered with
// RO_E_CLOSED) instead of reading freed memory.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "win/sim/com/apartment.h"
#include "win/sim/core/session.h"
#include "win/winrt.h"

namespace vx::win::sim {

// What misused the runtime: a call on a released object, an HSTRING that
// is not live. Also printed to standard error.
void RecordRuntimeViolation(std::string what);

// Counts one reference more (+1) or less (-1) held by the calling thread.
void CountReference(int delta);

// The state and bookkeeping every object shares.
class RuntimeObjectBase {
 public:
  explicit RuntimeObjectBase(std::string class_name) : class_name_(std::move(class_name)) {}
  virtual ~RuntimeObjectBase() = default;
  RuntimeObjectBase(const RuntimeObjectBase&) = delete;
  RuntimeObjectBase& operator=(const RuntimeObjectBase&) = delete;

  const std::string& class_name() const { return class_name_; }

  // False (after recording a violation naming `method`) once the last
  // reference is gone.
  bool Alive(std::string_view method) const;

  ULONG AddRefCounted();
  ULONG ReleaseCounted();

 private:
  std::string class_name_;
  std::atomic<long> refs_{1};
  std::atomic<bool> dead_{false};
};

// The frame of a runtime method: the object must be alive and the calling
// thread in the multithreaded apartment; then the machine session of
// `label` (with `argument` for the fault table). A non-zero result is the
// call's answer: RO_E_CLOSED, CO_E_NOTINITIALIZED, or a declared fault's
// HRESULT (or the machine's own failure as E_FAIL).
struct RuntimeCall {
  HRESULT hr = S_OK;
  Session session;
};
RuntimeCall BeginRuntimeCall(const RuntimeObjectBase* object, std::string_view label,
                             std::string_view argument = {});

// Serves IUnknown and IInspectable for each of `Interfaces`; the first one
// answers for IUnknown and IInspectable. Derived classes list the IIDs they
// answer in `Find`.
template <class Derived, class First, class... Rest>
class Object : public RuntimeObjectBase, public First, public Rest... {
 public:
  using RuntimeObjectBase::RuntimeObjectBase;

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!Alive("QueryInterface")) return RO_E_CLOSED;
    void* found = nullptr;
    if (iid == IID_IUnknown || iid == IID_IInspectable) {
      found = static_cast<First*>(this);
    } else {
      found = static_cast<Derived*>(this)->Find(iid);
    }
    if (found == nullptr) return E_NOINTERFACE;
    AddRefCounted();
    *object = found;
    return S_OK;
  }
  ULONG AddRef() override { return AddRefCounted(); }
  ULONG Release() override { return ReleaseCounted(); }
  HRESULT GetIids(ULONG* iid_count, IID** iids) override {
    if (iid_count == nullptr || iids == nullptr) return E_POINTER;
    *iid_count = 0;
    *iids = nullptr;
    return Alive("GetIids") ? S_OK : RO_E_CLOSED;
  }
  HRESULT GetRuntimeClassName(HSTRING* name) override;
  HRESULT GetTrustLevel(TrustLevel* level) override {
    if (level == nullptr) return E_POINTER;
    *level = BaseTrust;
    return Alive("GetTrustLevel") ? S_OK : RO_E_CLOSED;
  }

  // Interfaces beyond IUnknown and IInspectable: none unless listed.
  void* Find(const IID&) { return nullptr; }
};

// A new HSTRING of `text` (UTF-8) handed to the caller (counted on the
// calling thread); null for "".
HSTRING HandOutHString(std::string_view text);
// The UTF-8 text of a live HSTRING; "" for null. A handle that is not live
// records a violation and reads as "".
std::string HStringText(HSTRING string);

template <class Derived, class First, class... Rest>
HRESULT Object<Derived, First, Rest...>::GetRuntimeClassName(HSTRING* name) {
  if (name == nullptr) return E_POINTER;
  *name = nullptr;
  if (!Alive("GetRuntimeClassName")) return RO_E_CLOSED;
  *name = HandOutHString(class_name());
  return S_OK;
}

// Keeps a dead object for later calls to be caught on; only the most
// recent dead objects are kept, the oldest freed first.
void Bury(RuntimeObjectBase* object);

// Creates an object holding one reference counted on the calling thread,
// as the interface the caller asked for.
template <class T, class As, class... Args>
As* HandOut(Args&&... args) {
  T* object = new T(std::forward<Args>(args)...);
  CountReference(+1);
  return static_cast<As*>(object);
}

}  // namespace vx::win::sim
