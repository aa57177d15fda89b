/*
 * Reads and switches the TCP/IPv6 binding of one network adapter through INetCfg. Both entry
 * points parse the GUID, enter a COM apartment, create and initialize the INetCfg object, then let
 * WithIPv6NetCfgBindingsNative find the adapter and the ms_tcpip6 component and run a callback on
 * them. The setter also takes the write lock first and calls Apply only after a binding changed.
 * Cleanup rests on scope: locals die in reverse order, so the order of declarations is part of the
 * logic.
 */
#include "winnet/ipv6_binding.h"

#include <cstdio>
#include <vector>

#include "base/strcat.h"
#include "win/com.h"
#include "winnet/com/automation.h"
#include "winnet/com/com_apartment.h"
#include "winnet/com/com_helpers.h"
#include "winnet/com/com_ref.h"
#include "winnet/network_guid.h"

namespace vx::winnet {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kWriteLockLimit{15000};

Result<win::GUID> ParseAdapterGUID(std::string_view text) { return ParseBracedGUID(Braces(text)); }

Result<ComRef<win::INetCfg>> CreateNetCfg() {
  ComRef<win::INetCfg> netcfg;
  win::HRESULT hr = win::CoCreateInstance(win::CLSID_CNetCfg, nullptr, win::CLSCTX_SERVER,
                                          win::IID_INetCfg, reinterpret_cast<void**>(netcfg.put()));
  // S_OK with a null pointer is reported as E_POINTER, so the error does not carry a success code.
  if (hr != win::S_OK || !netcfg) return ComCallError(hr == win::S_OK ? win::E_POINTER : hr);
  return netcfg;
}

// Initialize, and Uninitialize when the scope ends.
class InitializedNetCfg {
 public:
  explicit InitializedNetCfg(win::INetCfg* netcfg) : netcfg_(netcfg) {}
  ~InitializedNetCfg() {
    // Only a successful Initialize is paired with Uninitialize; after a failed one there is
    // nothing to undo.
    if (initialized_) netcfg_->Uninitialize();
  }
  InitializedNetCfg(const InitializedNetCfg&) = delete;
  InitializedNetCfg& operator=(const InitializedNetCfg&) = delete;
  Error Initialize() {
    if (win::HRESULT hr = netcfg_->Initialize(nullptr); hr != win::S_OK) {
      return ComHRESULTError("INetCfg.Initialize", hr);
    }
    initialized_ = true;
    return {};
  }

 private:
  // Borrowed: the caller's reference must outlive this object, because the destructor still calls
  // through it.
  win::INetCfg* netcfg_;
  bool initialized_ = false;
};

// The write lock, released when the scope ends.
class HeldWriteLock {
 public:
  explicit HeldWriteLock(win::INetCfgLock* lock) : lock_(lock) {}
  ~HeldWriteLock() {
    if (held_) lock_->ReleaseWriteLock();
  }
  HeldWriteLock(const HeldWriteLock&) = delete;
  HeldWriteLock& operator=(const HeldWriteLock&) = delete;
  Error Acquire(win::DWORD timeout_ms) {
    char16_t* holder = nullptr;
    win::HRESULT hr = lock_->AcquireWriteLock(timeout_ms, kNetCfgLockClient, &holder);
    // Who holds it is not reported; its text is only freed.
    win::CoTaskMemFree(holder);
    // S_FALSE, the answer when another client keeps the lock, would pass a FAILED test, so
    // anything but S_OK counts as not held.
    if (hr != win::S_OK) return ComHRESULTError("INetCfgLock.AcquireWriteLock", hr);
    held_ = true;
    return {};
  }

 private:
  // Borrowed as well, so the ComRef that owns the lock has to be declared before this object.
  win::INetCfgLock* lock_;
  bool held_ = false;
};

}  // namespace

Error ComHRESULTError(std::string_view operation, win::HRESULT hr) {
  char text[24];
  // Eight hex digits with leading zeros: E_ACCESSDENIED gives "hr=0x80070005", 13 characters plus
  // the terminator, which fits the buffer.
  std::snprintf(text, sizeof text, "hr=0x%08x", static_cast<unsigned>(hr));
  return Error::FromData(
      {.text = StrCat(operation, " ", text), .hresult = static_cast<std::uint32_t>(hr)});
}

win::DWORD NetCfgWriteLockTimeout(const Context& ctx) {
  auto deadline = ctx.Deadline();
  if (!deadline) return static_cast<win::DWORD>(kWriteLockLimit.count());
  auto left = *deadline - SteadyClock::now();
  if (left <= SteadyDuration::zero()) return 1;
  // Rounding up keeps a remainder under a millisecond from becoming 0: 0.3 ms left gives 1, 2500.2
  // ms gives 2501, and 40 s is cut to 15000.
  auto ms = std::chrono::ceil<milliseconds>(left);
  return static_cast<win::DWORD>(std::min(ms, kWriteLockLimit).count());
}

// Walks the network adapter components one at a time and compares instance GUIDs. A component
// whose GUID cannot be read is noted and passed over, so one bad entry does not hide the adapter
// sought. The notes are dropped on a match and otherwise joined ahead of the final error.
Result<win::INetCfgComponent*> FindNetCfgAdapterByGUID(const Context& ctx, win::INetCfg* netcfg,
                                                       const win::GUID& guid) {
  ComRef<win::IEnumNetCfgComponent> components;
  win::HRESULT hr = netcfg->EnumComponents(&win::GUID_DEVCLASS_NET, components.put());
  if (hr != win::S_OK || !components) {
    return ComHRESULTError("INetCfg.EnumComponents(GUID_DEVCLASS_NET)", hr);
  }
  std::vector<Error> collected;
  // Moves the collected errors out, so it may only be used in a return.
  auto joined = [&](Error last) {
    collected.push_back(std::move(last));
    return Join(std::move(collected));
  };
  for (;;) {
    if (ctx.Done()) return joined(ctx.Err());
    ComRef<win::INetCfgComponent> component;
    win::ULONG fetched = 0;
    hr = components->Next(1, component.put(), &fetched);
    // With one element asked for, S_FALSE means the list is at its end, not that something failed.
    if (hr == win::S_FALSE) break;
    if (hr != win::S_OK) return joined(ComHRESULTError("IEnumNetCfgComponent.Next", hr));
    if (fetched != 1 || !component) {
      return joined(MakeError(StrCat("IEnumNetCfgComponent.Next returned fetched=", fetched)));
    }
    win::GUID instance;
    hr = component->GetInstanceGuid(&instance);
    if (hr != win::S_OK) {
      collected.push_back(ComHRESULTError("INetCfgComponent.GetInstanceGuid", hr));
      continue;
    }
    // Gives the reference up without dropping it, so from here the caller owns it.
    if (instance == guid) return component.release();
  }
  return joined(MakeError("hotspot INetCfg adapter component not found"));
}

Error WithIPv6NetCfgBindingsNative(const Context& ctx, win::INetCfg* netcfg,
                                   const win::GUID& adapter_guid, const IPv6BindingsFn& fn) {
  if (ctx.Done()) return ctx.Err();
  auto found = FindNetCfgAdapterByGUID(ctx, netcfg, adapter_guid);
  if (!found.ok()) return found.error();
  // Takes over the reference the search handed out, so every return below drops it.
  ComRef<win::INetCfgComponent> adapter(*found);
  ComRef<win::INetCfgComponent> tcpip6;
  win::HRESULT hr = netcfg->FindComponent("ms_tcpip6", tcpip6.put());
  if (hr != win::S_OK || !tcpip6) return ComHRESULTError("INetCfg.FindComponent(ms_tcpip6)", hr);
  auto queried = ComQI(adapter.get(), win::IID_INetCfgComponentBindings);
  if (!queried.ok()) return queried.error();
  ComRef<win::INetCfgComponentBindings> bindings(
      static_cast<win::INetCfgComponentBindings*>(*queried));
  hr = bindings->IsBindableTo(tcpip6.get());
  // S_FALSE is a valid "no" rather than a failure, so it gets its own text without an hr value.
  if (hr == win::S_FALSE) return MakeError("ms_tcpip6 binding path is absent");
  if (hr != win::S_OK)
    return ComHRESULTError("INetCfgComponentBindings.IsBindableTo(ms_tcpip6)", hr);
  // Both pointers are borrowed from the ComRefs here and are good only during the call; `fn` must
  // not keep them.
  return fn(bindings.get(), tcpip6.get());
}

Result<IPv6BindingState> ReadIPv6BindingStateNative(const Context& ctx,
                                                    std::string_view adapter_guid) {
  auto guid = ParseAdapterGUID(adapter_guid);
  if (!guid.ok()) return guid.error();
  if (ctx.Done()) return ctx.Err();
  auto apartment = ComApartment::Enter("CoInitializeEx INetCfg");
  if (!apartment.ok()) return apartment.error();
  auto netcfg = CreateNetCfg();
  if (!netcfg.ok()) return netcfg.error();
  InitializedNetCfg initialized(netcfg->get());
  if (Error err = initialized.Initialize()) return err;
  IPv6BindingState state;
  Error err = WithIPv6NetCfgBindingsNative(
      ctx, netcfg->get(), *guid,
      [&](win::INetCfgComponentBindings* bindings, win::INetCfgComponent* tcpip6) -> Error {
        // The callback runs only after the adapter, the component and a possible binding between
        // them were confirmed. If it does not run, the caller gets an error instead of found =
        // false.
        state.found = true;
        win::HRESULT hr = bindings->IsBoundTo(tcpip6);
        // Both codes are answers: S_OK for bound, S_FALSE for not bound.
        if (hr == win::S_OK || hr == win::S_FALSE) {
          state.bound = hr == win::S_OK;
          return {};
        }
        return ComHRESULTError("INetCfgComponentBindings.IsBoundTo(ms_tcpip6)", hr);
      });
  if (err) return err;
  return state;
}

Error SetIPv6BindingEnabledNative(const Context& ctx, std::string_view adapter_guid, bool enabled) {
  auto guid = ParseAdapterGUID(adapter_guid);
  if (!guid.ok()) return guid.error();
  if (ctx.Done()) return ctx.Err();
  auto apartment = ComApartment::Enter("CoInitializeEx INetCfg");
  if (!apartment.ok()) return apartment.error();
  auto netcfg = CreateNetCfg();
  if (!netcfg.ok()) return netcfg.error();
  auto queried = ComQI(netcfg->get(), win::IID_INetCfgLock);
  if (!queried.ok()) return queried.error();
  ComRef<win::INetCfgLock> lock(static_cast<win::INetCfgLock*>(*queried));
  // INetCfg wants the write lock taken before Initialize when changes are to be made. Declared
  // ahead of `initialized`, it is also released after Uninitialize.
  HeldWriteLock held(lock.get());
  if (Error err = held.Acquire(NetCfgWriteLockTimeout(ctx))) return err;
  InitializedNetCfg initialized(netcfg->get());
  if (Error err = initialized.Initialize()) return err;
  bool changed = false;
  Error err = WithIPv6NetCfgBindingsNative(
      ctx, netcfg->get(), *guid,
      [&](win::INetCfgComponentBindings* bindings, win::INetCfgComponent* tcpip6) -> Error {
        win::HRESULT hr = bindings->IsBoundTo(tcpip6);
        if (hr != win::S_OK && hr != win::S_FALSE) {
          return ComHRESULTError("INetCfgComponentBindings.IsBoundTo(ms_tcpip6)", hr);
        }
        // Already as wanted: `changed` stays false and Apply is skipped. Example: enabled = false
        // with S_FALSE compares false to false and returns here.
        if ((hr == win::S_OK) == enabled) return {};
        hr = enabled ? bindings->BindTo(tcpip6) : bindings->UnbindFrom(tcpip6);
        if (win::FAILED(hr))
          return ComHRESULTError("INetCfgComponentBindings.Bind/Unbind(ms_tcpip6)", hr);
        changed = true;
        return {};
      });
  if (err) return err;
  if (!changed) return {};
  // Last point at which a cancelled context stops the change; without Apply the new binding is not
  // put into effect.
  if (ctx.Done()) return ctx.Err();
  // Tested with FAILED because success codes other than S_OK exist, such as NETCFG_S_REBOOT, and
  // count as done.
  if (win::HRESULT hr = netcfg->get()->Apply(); win::FAILED(hr)) {
    return ComHRESULTError("INetCfg.Apply", hr);
  }
  return {};
}

}  // namespace vx::winnet
