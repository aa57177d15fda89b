// The network configuration object (CNetCfg): its write lock, shared by
// every process of the machine through netcfg.json, the components it
// lists (the machine's adapters and TCP/IPv6) and their bindings. A
// binding change waits in the object until Apply writes it into the
// network model; Uninitialize or the object's end drops it.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "win/errors.h"
#include "win/process.h"
#include "win/sim/com/com_classes.h"
#include "win/sim/com/com_object.h"
#include "win/sim/core/guid_text.h"
#include "win/sim/core/state_file.h"
#include "win/sim/core/text.h"
#include "win/sim/core/utf16.h"
#include "win/sim/netcfg/netcfg_state.h"
#include "win/sim/network/network_state.h"

namespace vx::win::sim {
namespace {

// The one id FindComponent recognises, in any letter case, and the one GetId answers for the
// protocol.
constexpr std::string_view kTcpip6 = "ms_tcpip6";
// {2E5F6C3B-0000-4000-8000-00005C7C1A06}: TCP/IPv6's instance on this machine.
constexpr GUID kTcpip6Instance = {
    0x2E5F6C3B, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x5C, 0x7C, 0x1A, 0x06}};

// Numbers the configuration objects of this process, and with the pid tells whose lock the state
// file records. It starts at 1, so no object gets the 0 that an empty or test-held lock carries.
// Atomic because objects may be made on several threads.
std::atomic<std::uint64_t> next_object{1};

// Turns the error text of a state file's load or store into an HRESULT; callers test it with
// FAILED.
HRESULT FileStatus(const std::string& error) {
  DWORD err = StateFileStatus(error);
  return err == 0 ? S_OK : HRESULT_FROM_WIN32(err);
}

// Signal 0 delivers nothing and just checks that the process exists. EPERM means it exists but
// belongs to another user, so it counts as alive.
bool Alive(DWORD pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// Announces a call under the name and argument that faults match. The session it opens ends on
// return, so a method that needs the machine opens its own afterwards. The error is already an
// HRESULT and is cast, whereas errors from OpenSession go through HRESULT_FROM_WIN32.
HRESULT Called(std::string_view method, std::string_view argument = {}) {
  Session call = BeginCall(method, argument);
  return call.error() ? static_cast<HRESULT>(call.error()) : S_OK;
}

// The text is allocated with CoTaskMemAlloc, so the receiver frees it with CoTaskMemFree. One
// extra unit holds the terminator: "adapter" has 7 units and takes 16 bytes. Null means out of
// memory.
char16_t* TaskText(std::string_view utf8) {
  std::u16string text = Utf8ToUtf16(utf8);
  auto* out = static_cast<char16_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
  out[text.size()] = 0;
  return out;
}

bool IsListedAdapter(const AdapterState& a) { return a.if_type != IF_TYPE_SOFTWARE_LOOPBACK; }

// Declared early because components hold a pointer to their owner; the members that call into it
// are defined after its class.
class NetCfgObject;

// One class serves both kinds of component, and an empty GUID marks TCP/IPv6. It keeps no binding
// state of its own: changes go to the owner's pending list, and questions are answered from there
// or from the machine.
class ComponentObject final : public ComObject<INetCfgComponent, INetCfgComponentBindings> {
 public:
  // An adapter (its GUID) or, with an empty GUID, TCP/IPv6.
  ComponentObject(NetCfgObject* owner, std::string adapter_guid);
  ~ComponentObject() override;
  std::string ObjectName() const override {
    return adapter_guid_.empty() ? "INetCfg.ms_tcpip6" : "INetCfg.adapter";
  }
  bool IsProtocol() const { return adapter_guid_.empty(); }

  // Dereferencing the parse relies on adapter_guid_ being text made by GuidText, which is how
  // EnumComponents fills it.
  HRESULT GetInstanceGuid(GUID* guid) override {
    if (guid == nullptr) return E_POINTER;
    if (HRESULT hr = Called("INetCfgComponent::GetInstanceGuid"); FAILED(hr)) return hr;
    *guid = IsProtocol() ? kTcpip6Instance : *ParseGuid(adapter_guid_);
    return S_OK;
  }
  // Every adapter answers the same id, "adapter", so adapters are told apart by GetInstanceGuid.
  HRESULT GetId(char16_t** id) override {
    if (id == nullptr) return E_POINTER;
    *id = TaskText(IsProtocol() ? kTcpip6 : "adapter");
    return *id != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT BindTo(INetCfgComponent* other) override { return Change("BindTo", other, true); }
  HRESULT UnbindFrom(INetCfgComponent* other) override {
    return Change("UnbindFrom", other, false);
  }
  HRESULT IsBoundTo(INetCfgComponent* other) override;
  HRESULT IsBindableTo(INetCfgComponent* other) override;

 private:
  // The other side must be this object's TCP/IPv6, and this an adapter.
  HRESULT Check(std::string_view method, INetCfgComponent* other) {
    // The call is announced before the arguments are checked, so an injected fault wins over
    // E_INVALIDARG.
    if (HRESULT hr = Called(StrCat("INetCfgComponentBindings::", method), adapter_guid_);
        FAILED(hr)) {
      return hr;
    }
    // The cast gives null both for a null argument and for an object of another class, so both end
    // as E_INVALIDARG.
    auto* protocol = dynamic_cast<ComponentObject*>(other);
    if (protocol == nullptr || !protocol->IsProtocol()) return E_INVALIDARG;
    // Reached on the protocol when the other side is a protocol too. With an adapter as the other
    // side, the line above has already answered E_INVALIDARG.
    if (IsProtocol()) return E_NOTIMPL;
    return S_OK;
  }
  HRESULT Change(std::string_view method, INetCfgComponent* other, bool bound);
  static std::string StrCat(std::string_view a, std::string_view b) {
    return std::string(a) + std::string(b);
  }

  // A counted reference, taken in the constructor and released in the destructor.
  NetCfgObject* owner_;
  std::string adapter_guid_;
};

// Walks a list of GUIDs fixed when it was made and creates the component objects as Next hands
// them out. Adapters added later do not appear, not even after Reset.
class ComponentEnum final : public ComObject<IEnumNetCfgComponent> {
 public:
  ComponentEnum(NetCfgObject* owner, std::vector<std::string> guids);
  ~ComponentEnum() override;
  std::string ObjectName() const override { return "INetCfg.components"; }
  HRESULT Next(ULONG count, INetCfgComponent** components, ULONG* fetched) override;
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }

 private:
  NetCfgObject* owner_;
  std::vector<std::string> guids_;  // "" for TCP/IPv6
  std::size_t next_ = 0;
};

// Being initialized and holding the write lock are independent: the lock can be taken before
// Initialize, and Uninitialize does not give it back. Binding changes and Apply need both.
class NetCfgObject final : public ComObject<INetCfg, INetCfgLock> {
 public:
  // Gives the lock back with the last reference. Components and enumerators hold references too,
  // so one that is still alive keeps the lock held. The result is dropped because a destructor has
  // nobody to report it to.
  ~NetCfgObject() override { (void)ReleaseWriteLock(); }
  std::string ObjectName() const override { return "CNetCfg"; }

  HRESULT Initialize(void* reserved) override {
    if (HRESULT hr = Called("INetCfg::Initialize"); FAILED(hr)) return hr;
    if (reserved != nullptr) return E_INVALIDARG;
    if (initialized_) return NETCFG_E_ALREADY_INITIALIZED;
    initialized_ = true;
    return S_OK;
  }
  HRESULT Uninitialize() override {
    if (HRESULT hr = Called("INetCfg::Uninitialize"); FAILED(hr)) return hr;
    if (!initialized_) return NETCFG_E_NOT_INITIALIZED;
    initialized_ = false;
    pending_.clear();
    return S_OK;
  }
  HRESULT Apply() override {
    if (HRESULT hr = Called("INetCfg::Apply"); FAILED(hr)) return hr;
    if (!initialized_) return NETCFG_E_NOT_INITIALIZED;
    if (!has_lock_) return NETCFG_E_NO_WRITE_LOCK;
    Session s = OpenSession();
    if (s.error()) return HRESULT_FROM_WIN32(s.error());
    // The network is read afresh and just the bound flags are altered, so what others changed
    // since the BindTo calls is kept.
    NetworkState network;
    if (DWORD err = ReadNetwork(s.machine(), &network)) return HRESULT_FROM_WIN32(err);
    bool changed = false;
    for (const auto& [guid, bound] : pending_) {
      for (AdapterState& a : network.adapters) {
        // Just real differences count: binding an adapter that is already bound leaves changed
        // false, so nothing is written and applies does not grow. A pending change whose adapter
        // is gone matches nothing.
        if (GuidText(a.guid) == guid && a.ipv6.bound != bound) {
          a.ipv6.bound = bound;
          changed = true;
        }
      }
    }
    // The changes are spent from here on. A failed read above leaves them waiting for another
    // Apply; a failed write below does not bring them back.
    pending_.clear();
    if (!changed) return S_OK;
    if (DWORD err = WriteNetwork(s.machine(), network)) return HRESULT_FROM_WIN32(err);
    // Counted after the network is written, so an error from here on is returned with the bindings
    // already changed.
    NetCfgState state;
    if (HRESULT hr = FileStatus(LoadNetCfg(s.machine(), &state)); FAILED(hr)) return hr;
    ++state.applies;
    return FileStatus(StoreNetCfg(s.machine(), state));
  }
  // A null or unknown device class is not an error: the caller gets an enumerator with nothing in
  // it.
  HRESULT EnumComponents(const GUID* device_class, IEnumNetCfgComponent** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (HRESULT hr = Called("INetCfg::EnumComponents"); FAILED(hr)) return hr;
    if (!initialized_) return NETCFG_E_NOT_INITIALIZED;
    std::vector<std::string> guids;
    Session s = OpenSession();
    if (s.error()) return HRESULT_FROM_WIN32(s.error());
    if (device_class != nullptr && *device_class == GUID_DEVCLASS_NET) {
      NetworkState network;
      if (DWORD err = ReadNetwork(s.machine(), &network)) return HRESULT_FROM_WIN32(err);
      for (const AdapterState& a : network.adapters) {
        if (IsListedAdapter(a)) guids.push_back(GuidText(a.guid));
      }
    } else if (device_class != nullptr && *device_class == GUID_DEVCLASS_NETTRANS) {
      NetCfgState state;
      if (HRESULT hr = FileStatus(LoadNetCfg(s.machine(), &state)); FAILED(hr)) return hr;
      // Adds an empty string, which ComponentObject takes to mean TCP/IPv6.
      if (state.tcpip6_installed) guids.emplace_back();
    }
    *out = new ComponentEnum(this, std::move(guids));
    return S_OK;
  }
  // An unknown id or a removed TCP/IPv6 gives S_FALSE with a null component. SUCCEEDED is true for
  // that, so callers must compare with S_OK or test the pointer.
  HRESULT FindComponent(std::string_view id, INetCfgComponent** component) override {
    if (component == nullptr) return E_POINTER;
    *component = nullptr;
    if (HRESULT hr = Called("INetCfg::FindComponent", id); FAILED(hr)) return hr;
    if (!initialized_) return NETCFG_E_NOT_INITIALIZED;
    if (!EqualsIgnoreCase(id, kTcpip6)) return S_FALSE;
    Session s = OpenSession();
    if (s.error()) return HRESULT_FROM_WIN32(s.error());
    NetCfgState state;
    if (HRESULT hr = FileStatus(LoadNetCfg(s.machine(), &state)); FAILED(hr)) return hr;
    if (!state.tcpip6_installed) return S_FALSE;
    *component = new ComponentObject(this, "");
    return S_OK;
  }

  // Polls the state file until the lock is free or the time is up, then returns S_FALSE and the
  // holder's text. The deadline is checked after a try, so a timeout of 0 still tries once. With
  // 25 ms it sleeps about 10, 10 and 5 ms and tries once more at the end.
  HRESULT AcquireWriteLock(DWORD timeout_ms, std::string_view client, char16_t** holder) override {
    if (holder != nullptr) *holder = nullptr;
    if (HRESULT hr = Called("INetCfgLock::AcquireWriteLock"); FAILED(hr)) return hr;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const DWORD me = GetCurrentProcessId();
    for (;;) {
      std::string held_by;
      {
        // The inner block ends the session before the sleep, so it is not kept open while waiting.
        // held_by lives outside the block because state ends with it.
        Session s = OpenSession();
        if (s.error()) return HRESULT_FROM_WIN32(s.error());
        NetCfgState state;
        if (HRESULT hr = FileStatus(LoadNetCfg(s.machine(), &state)); FAILED(hr)) return hr;
        const NetCfgLockState& lock = state.lock;
        // Taking the lock again with the same object succeeds and renews the record. Nothing is
        // counted, so one release gives it up.
        const bool ours = lock.held && lock.pid == me && lock.object == id_;
        // A lock whose process has died may be taken over. Pid 0 is excluded because it stands for
        // another program in a test, and kill with pid 0 would address the caller's own process
        // group.
        const bool stale = lock.held && lock.pid != 0 && !Alive(lock.pid);
        if (!lock.held || ours || stale) {
          state.lock = {.held = true, .holder = std::string(client), .pid = me, .object = id_};
          if (HRESULT hr = FileStatus(StoreNetCfg(s.machine(), state)); FAILED(hr)) return hr;
          has_lock_ = true;
          return S_OK;
        }
        held_by = lock.holder;
      }
      auto now = std::chrono::steady_clock::now();
      if (now >= until) {
        if (holder != nullptr) *holder = TaskText(held_by);
        return S_FALSE;
      }
      // The last sleep is cut to the time left, so that waiting does not run a full step past the
      // deadline.
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          until - now, std::chrono::milliseconds(10)));
    }
  }
  HRESULT ReleaseWriteLock() override {
    if (!has_lock_) return S_OK;
    // Cleared before the file is touched, so the object stops counting as holder even when an
    // error follows.
    has_lock_ = false;
    Session s = OpenSession();
    if (s.error()) return HRESULT_FROM_WIN32(s.error());
    NetCfgState state;
    if (HRESULT hr = FileStatus(LoadNetCfg(s.machine(), &state)); FAILED(hr)) return hr;
    // The file may name someone else by now, for example after HoldNetCfgWriteLock has set pid 0.
    // Clearing it unchecked would take away their lock.
    if (state.lock.held && state.lock.pid == GetCurrentProcessId() && state.lock.object == id_) {
      state.lock = {};
      return FileStatus(StoreNetCfg(s.machine(), state));
    }
    return S_OK;
  }

  bool initialized() const { return initialized_; }
  bool has_lock() const { return has_lock_; }
  // The last change for an adapter wins: BindTo followed by UnbindFrom leaves false.
  void SetPending(const std::string& guid, bool bound) { pending_[guid] = bound; }
  // nullopt means that no change waits, which differs from false, a waiting unbind.
  std::optional<bool> Pending(const std::string& guid) const {
    auto it = pending_.find(guid);
    return it == pending_.end() ? std::nullopt : std::optional(it->second);
  }

 private:
  const std::uint64_t id_ = next_object++;
  bool initialized_ = false;
  bool has_lock_ = false;
  // Adapter GUID, as GuidText writes it, to the wanted bound flag.
  std::map<std::string, bool> pending_;
};

ComponentObject::ComponentObject(NetCfgObject* owner, std::string adapter_guid)
    : owner_(owner), adapter_guid_(std::move(adapter_guid)) {
  owner_->AddRef();
}

ComponentObject::~ComponentObject() { owner_->Release(); }

// Records the wish in the owner and writes nothing to the machine.
HRESULT ComponentObject::Change(std::string_view method, INetCfgComponent* other, bool bound) {
  if (HRESULT hr = Check(method, other); FAILED(hr)) return hr;
  if (!owner_->initialized()) return NETCFG_E_NOT_INITIALIZED;
  if (!owner_->has_lock()) return NETCFG_E_NO_WRITE_LOCK;
  owner_->SetPending(adapter_guid_, bound);
  return S_OK;
}

// A waiting change answers first, so a caller sees its own BindTo before Apply, while other
// configuration objects still see the network model. Neither Initialize nor the lock is required.
HRESULT ComponentObject::IsBoundTo(INetCfgComponent* other) {
  if (HRESULT hr = Check("IsBoundTo", other); FAILED(hr)) return hr;
  if (auto pending = owner_->Pending(adapter_guid_)) return *pending ? S_OK : S_FALSE;
  Session s = OpenSession();
  if (s.error()) return HRESULT_FROM_WIN32(s.error());
  NetworkState network;
  if (DWORD err = ReadNetwork(s.machine(), &network)) return HRESULT_FROM_WIN32(err);
  for (const AdapterState& a : network.adapters) {
    if (GuidText(a.guid) == adapter_guid_) return a.ipv6.bound ? S_OK : S_FALSE;
  }
  // The adapter has left the network model since this component was made.
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

// Compares text exactly, which works because SetIPv6Unbindable stores GUIDs in GuidText's form. An
// adapter not on the list is bindable.
HRESULT ComponentObject::IsBindableTo(INetCfgComponent* other) {
  if (HRESULT hr = Check("IsBindableTo", other); FAILED(hr)) return hr;
  Session s = OpenSession();
  if (s.error()) return HRESULT_FROM_WIN32(s.error());
  NetCfgState state;
  if (HRESULT hr = FileStatus(LoadNetCfg(s.machine(), &state)); FAILED(hr)) return hr;
  for (const std::string& g : state.unbindable) {
    if (g == adapter_guid_) return S_FALSE;
  }
  return S_OK;
}

ComponentEnum::ComponentEnum(NetCfgObject* owner, std::vector<std::string> guids)
    : owner_(owner), guids_(std::move(guids)) {
  owner_->AddRef();
}

ComponentEnum::~ComponentEnum() { owner_->Release(); }

// With three components and a count of 2, the calls give 2 with S_OK, then 1 with S_FALSE, then 0
// with S_FALSE. Slots beyond the fetched number are not written.
HRESULT ComponentEnum::Next(ULONG count, INetCfgComponent** components, ULONG* fetched) {
  if (fetched != nullptr) *fetched = 0;
  if (components == nullptr) return E_POINTER;
  if (HRESULT hr = Called("IEnumNetCfgComponent::Next"); FAILED(hr)) return hr;
  ULONG n = 0;
  for (; n < count && next_ < guids_.size(); ++n) {
    components[n] = new ComponentObject(owner_, guids_[next_++]);
  }
  if (fetched != nullptr) *fetched = n;
  return n == count ? S_OK : S_FALSE;
}

}  // namespace

// Each call makes a separate object, with its own lock identity and pending changes.
IUnknown* NewNetCfg() { return (new NetCfgObject)->Unknown(); }

}  // namespace vx::win::sim
