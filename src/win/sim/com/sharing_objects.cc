// The sharing manager ("HNetCfg.HNetShare"), the connections it lists (the
// machine's adapters), their properties and sharing configurations. As on
// Windows, sharing a connection as the private side gives its adapter
// 192.168.137.1/24, and a sharing starts SharedAccess.
#include <optional>
#include <string>
#include <vector>

#include "win/errors.h"
#include "win/sim/com/com_classes.h"
#include "win/sim/com/com_object.h"
#include "win/sim/com/sharing_state.h"
#include "win/sim/core/guid_text.h"
#include "win/sim/core/state_file.h"
#include "win/sim/network/ip_address.h"
#include "win/sim/network/network_state.h"
#include "win/sim/services/services_state.h"

namespace vx::win::sim {
namespace {

// Lets the state-file calls below return through the same HRESULT checks as the rest: zero becomes
// S_OK and other Win32 codes are wrapped.
HRESULT FileStatus(const std::string& error) {
  DWORD err = StateFileStatus(error);
  return err == 0 ? S_OK : HRESULT_FROM_WIN32(err);
}

// The connections Windows lists: every adapter but loopback and hidden
// ones.
bool IsConnection(const AdapterState& a) {
  return a.if_type != IF_TYPE_SOFTWARE_LOOPBACK && !a.hidden;
}

// The guid must be in the form GuidText gives, which is what ConnectionsObject collects and the
// objects carry; get_Guid hands out BracedGuidText's form instead. An adapter that is hidden is
// not found even if its guid matches. The result points into the network passed in and lasts no
// longer than it.
const AdapterState* FindConnection(const NetworkState& network, const std::string& guid) {
  for (const AdapterState& a : network.adapters) {
    if (IsConnection(a) && GuidText(a.guid) == guid) return &a;
  }
  return nullptr;
}

// Holds an adapter's guid and no adapter data. Each getter reads the network state again, so a
// renamed adapter shows its new name, and one that has gone gives ERROR_NOT_FOUND.
class ConnectionObject final : public ComObject<INetConnection, INetConnectionProps> {
 public:
  ConnectionObject(std::string guid, bool answers_props)
      : guid_(std::move(guid)), answers_props_(answers_props) {}
  std::string ObjectName() const override { return "HNetCfg.NetConnection"; }
  const std::string& guid() const { return guid_; }

  HRESULT get_Guid(BSTR* out) override {
    return Read(out, [](const AdapterState& a) { return BracedGuidText(a.guid); });
  }
  HRESULT get_Name(BSTR* out) override {
    return Read(out, [](const AdapterState& a) { return a.friendly_name; });
  }
  HRESULT get_DeviceName(BSTR* out) override {
    return Read(out, [](const AdapterState& a) { return a.description; });
  }

 protected:
  // The class implements INetConnectionProps either way; this flag decides whether it admits to
  // it. When it is false, a caller gets the properties through the manager's
  // get_NetConnectionProps.
  bool Answers(const IID& iid) const override {
    return answers_props_ || !(iid == IID_INetConnectionProps);
  }

 private:
  // Shared by the three getters, which differ only in the field they pick. The output is cleared
  // before anything can fail, so a caller gets null with an error.
  template <class F>
  HRESULT Read(BSTR* out, F field) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // All three getters go by this one call name, so they are told apart by neither name nor guid.
    Session s = BeginCall("INetConnectionProps::get", guid_);
    if (s.error()) return static_cast<HRESULT>(s.error());
    NetworkState network;
    if (DWORD err = ReadNetwork(s.machine(), &network)) return HRESULT_FROM_WIN32(err);
    const AdapterState* adapter = FindConnection(network, guid_);
    if (adapter == nullptr) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    *out = AllocBstr(field(*adapter));
    return S_OK;
  }

  std::string guid_;
  bool answers_props_;
};

// The properties of one connection, for a connection that does not answer
// them itself.
class PropsObject final : public ComObject<INetConnectionProps> {
 public:
  // The wrapper keeps its own reference, given back in the destructor, because its getters use the
  // connection for as long as it lives. They call the connection directly, so they work even when
  // it does not answer for the properties interface.
  explicit PropsObject(ConnectionObject* connection) : connection_(connection) {
    connection_->AddRef();
  }
  ~PropsObject() override { connection_->Release(); }
  std::string ObjectName() const override { return "HNetCfg.NetConnectionProps"; }

  HRESULT get_Guid(BSTR* out) override { return connection_->get_Guid(out); }
  HRESULT get_Name(BSTR* out) override { return connection_->get_Name(out); }
  HRESULT get_DeviceName(BSTR* out) override { return connection_->get_DeviceName(out); }

 private:
  ConnectionObject* connection_;
};

// The sharing settings of one connection, found by guid at each call. There is no separate on or
// off flag: a connection is shared exactly when the sharing state has an entry for its guid.
class ConfigurationObject final : public ComObject<INetSharingConfiguration> {
 public:
  explicit ConfigurationObject(std::string guid) : guid_(std::move(guid)) {}
  std::string ObjectName() const override { return "HNetCfg.NetSharingConfiguration"; }

  HRESULT get_SharingEnabled(VARIANT_BOOL* enabled) override {
    if (enabled == nullptr) return E_POINTER;
    return WithSharing("get_SharingEnabled", [&](Session&, SharingState& state, bool&) {
      *enabled = state.Find(guid_) != nullptr ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    });
  }

  HRESULT get_SharingConnectionType(SHARINGCONNECTIONTYPE* type) override {
    if (type == nullptr) return E_POINTER;
    return WithSharing("get_SharingConnectionType", [&](Session&, SharingState& state, bool&) {
      SharedConnectionState* shared = state.Find(guid_);
      // A connection that is not shared has no entry to take a type from, so the call fails and
      // leaves the output as it was.
      if (shared == nullptr) return E_UNEXPECTED;
      *type = static_cast<SHARINGCONNECTIONTYPE>(shared->type);
      return S_OK;
    });
  }

  // Writes in a fixed order: the network if an address was added, then the services if
  // SharedAccess had to start, and last the sharing entry, which WithSharing stores. A failure in
  // an earlier step therefore returns before the entry is stored.
  HRESULT EnableSharing(SHARINGCONNECTIONTYPE type) override {
    if (type != ICSSHARINGTYPE_PUBLIC && type != ICSSHARINGTYPE_PRIVATE) return E_INVALIDARG;
    return WithSharing("EnableSharing", [&](Session& s, SharingState& state, bool& changed) {
      NetworkState network;
      if (DWORD err = ReadNetwork(s.machine(), &network)) return HRESULT_FROM_WIN32(err);
      // The cast is allowed because network is a local object that is not const itself;
      // FindConnection merely returns it through a const pointer.
      AdapterState* adapter = const_cast<AdapterState*>(FindConnection(network, guid_));
      if (adapter == nullptr) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
      // An existing entry changes its type in place, so sharing the same connection twice does not
      // leave two entries for one guid.
      if (SharedConnectionState* shared = state.Find(guid_)) {
        shared->type = type;
      } else {
        state.shared.push_back({.guid = guid_, .type = type});
      }
      changed = true;
      if (type == ICSSHARINGTYPE_PRIVATE) {
        UnicastAddress address{.address = *ParseIp(kSharingPrivateAddress), .prefix_length = 24};
        // The network file is written only when the address was really added. Any other result is
        // not an error here, and the sharing goes on without that write.
        if (AddUnicastAddress(network, adapter->luid(), address) == 0) {
          if (DWORD err = WriteNetwork(s.machine(), network)) return HRESULT_FROM_WIN32(err);
        }
      }
      // This result is the result of the whole call, so if the service state cannot be read or
      // written, the new entry is not stored either.
      return StartSharedAccess(s);
    });
  }

  HRESULT DisableSharing() override {
    return WithSharing("DisableSharing", [&](Session& s, SharingState& state, bool& changed) {
      SharedConnectionState* shared = state.Find(guid_);
      // Turning off what is not shared succeeds, and changed stays false, so nothing is written.
      if (shared == nullptr) return S_OK;
      // Read before the erase, after which shared no longer points at this entry.
      bool was_private = shared->type == ICSSHARINGTYPE_PRIVATE;
      std::erase_if(state.shared, [&](const SharedConnectionState& c) { return &c == shared; });
      changed = true;
      // The address is added for private sharing only, so a public one has nothing to take back
      // from the network.
      if (!was_private) return S_OK;
      NetworkState network;
      if (DWORD err = ReadNetwork(s.machine(), &network)) return HRESULT_FROM_WIN32(err);
      const AdapterState* adapter = FindConnection(network, guid_);
      // An adapter that has gone in the meantime is no error: there is no address to remove, and
      // the sharing entry is still dropped.
      if (adapter != nullptr &&
          RemoveUnicastAddress(network, adapter->luid(), *ParseIp(kSharingPrivateAddress)) == 0) {
        if (DWORD err = WriteNetwork(s.machine(), network)) return HRESULT_FROM_WIN32(err);
      }
      return S_OK;
    });
  }

 private:
  // Frames each configuration method: begin the call under its full name, such as
  // "INetSharingConfiguration::EnableSharing", load the state, run the step, and store if the step
  // succeeded and set changed. The step also gets the session, so that network and service changes
  // are made on the same machine.
  template <class F>
  HRESULT WithSharing(std::string_view method, F step) {
    Session s = BeginCall("INetSharingConfiguration::" + std::string(method), guid_);
    if (s.error()) return static_cast<HRESULT>(s.error());
    SharingState state;
    if (HRESULT hr = FileStatus(LoadSharing(s.machine(), &state)); FAILED(hr)) return hr;
    bool changed = false;
    HRESULT hr = step(s, state, changed);
    if (changed && SUCCEEDED(hr)) hr = FileStatus(StoreSharing(s.machine(), state));
    return hr;
  }

  // Windows starts the sharing service for a sharing it is given.
  static HRESULT StartSharedAccess(Session& s) {
    ServicesState services;
    if (HRESULT hr = FileStatus(LoadServices(s.machine(), &services)); FAILED(hr)) return hr;
    ServiceState* service = services.Find("SharedAccess");
    // A machine without this service, or with it already running, counts as success and needs no
    // write.
    if (service == nullptr || service->state == SERVICE_RUNNING) return S_OK;
    service->state = SERVICE_RUNNING;
    return FileStatus(StoreServices(s.machine(), services));
  }

  std::string guid_;
};

// Walks a list of guids fixed when it was made, along with the choice whether its connections
// answer for their properties. An adapter removed later is still handed out, and its getters then
// report it as not found.
class ConnectionsEnum final : public ComObject<IEnumVARIANT> {
 public:
  ConnectionsEnum(std::vector<std::string> guids, bool answer_props)
      : guids_(std::move(guids)), answer_props_(answer_props) {}
  std::string ObjectName() const override { return "HNetCfg.ConnectionsEnum"; }

  HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) override {
    if (fetched != nullptr) *fetched = 0;
    if (items == nullptr) return E_POINTER;
    {
      Session call = BeginCall("IEnumVARIANT::Next", "HNetCfg.Connections");
      if (call.error()) return static_cast<HRESULT>(call.error());
    }
    ULONG n = 0;
    // The position carries over between calls. With one adapter left and a count of 4, one item is
    // filled and the result is S_FALSE; the other three slots are not touched.
    for (; n < count && next_ < guids_.size(); ++n) {
      SetUnknown(&items[n], (new ConnectionObject(guids_[next_++], answer_props_))->Unknown());
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }

 private:
  std::vector<std::string> guids_;
  bool answer_props_;
  std::size_t next_ = 0;
};

// The collection keeps no list. Count and _NewEnum each read the network afresh, so a count taken
// earlier may differ from what a later enumeration gives.
class ConnectionsObject final : public DispatchObject<ConnectionsObject, IDispatch> {
 public:
  static constexpr DISPID kCount = 1;
  static std::span<const DispatchMember> Members() {
    static constexpr DispatchMember kMembers[] = {{"Count", kCount}, {"_NewEnum", DISPID_NEWENUM}};
    return kMembers;
  }
  std::string ObjectName() const override { return "HNetCfg.Connections"; }

  HRESULT InvokeMember(DISPID member, WORD flags, const DISPPARAMS& params, VARIANT* result,
                       EXCEPINFO*) {
    // A get or a method call will do, as automation clients may ask for _NewEnum with either flag
    // or both. A call with only a put flag is refused, and so is one with arguments.
    if ((flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) == 0 || !params.rgvarg.empty()) {
      return DISP_E_BADPARAMCOUNT;
    }
    Session s = OpenSession();
    if (s.error()) return HRESULT_FROM_WIN32(s.error());
    NetworkState network;
    if (DWORD err = ReadNetwork(s.machine(), &network)) return HRESULT_FROM_WIN32(err);
    SharingState sharing;
    if (HRESULT hr = FileStatus(LoadSharing(s.machine(), &sharing)); FAILED(hr)) return hr;
    std::vector<std::string> guids;
    // Uses the same test as FindConnection, so a guid listed here can be looked up again as long
    // as the adapter stays and is not hidden.
    for (const AdapterState& a : network.adapters) {
      if (IsConnection(a)) guids.push_back(GuidText(a.guid));
    }
    if (member == kCount) {
      SetI4(result, static_cast<std::int32_t>(guids.size()));
    } else {
      // The setting is taken from the sharing state now and stays with this enumerator, so a later
      // change to it affects only enumerations begun afterwards.
      SetUnknown(result,
                 (new ConnectionsEnum(std::move(guids), sharing.elements_answer_props))->Unknown());
    }
    return S_OK;
  }
};

// Can be reached in two ways: by name through InvokeMember, or through the INetSharingManager
// methods. Both ask Installed whether sharing is there, so the answers agree.
class HNetShareObject final : public DispatchObject<HNetShareObject, INetSharingManager> {
 public:
  static constexpr DISPID kSharingInstalled = 1, kEnumEveryConnection = 2;
  static std::span<const DispatchMember> Members() {
    static constexpr DispatchMember kMembers[] = {{"SharingInstalled", kSharingInstalled},
                                                  {"EnumEveryConnection", kEnumEveryConnection}};
    return kMembers;
  }
  std::string ObjectName() const override { return "HNetCfg.HNetShare"; }

  HRESULT InvokeMember(DISPID member, WORD flags, const DISPPARAMS& params, VARIANT* result,
                       EXCEPINFO*) {
    if ((flags & DISPATCH_PROPERTYGET) == 0 || !params.rgvarg.empty()) return DISP_E_BADPARAMCOUNT;
    // Only the collection object is made here. The network is not read yet, so an unreadable state
    // shows up at Count or _NewEnum instead.
    if (member == kEnumEveryConnection) {
      SetDispatch(result, new ConnectionsObject);
      return S_OK;
    }
    bool installed = false;
    if (HRESULT hr = Installed(&installed); FAILED(hr)) return hr;
    SetBool(result, installed);
    return S_OK;
  }

  HRESULT get_SharingInstalled(VARIANT_BOOL* installed) override {
    if (installed == nullptr) return E_POINTER;
    bool value = false;
    if (HRESULT hr = Installed(&value); FAILED(hr)) return hr;
    *installed = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  HRESULT get_INetSharingConfigurationForINetConnection(
      INetConnection* connection, INetSharingConfiguration** configuration) override {
    if (configuration == nullptr) return E_POINTER;
    *configuration = nullptr;
    // Only connections made by this file carry a guid that can be used. A null pointer or another
    // implementation gives null here, which Called turns into E_INVALIDARG before ours is used.
    auto* ours = dynamic_cast<ConnectionObject*>(connection);
    if (HRESULT hr = Called("get_INetSharingConfigurationForINetConnection", ours); FAILED(hr)) {
      return hr;
    }
    *configuration = new ConfigurationObject(ours->guid());
    return S_OK;
  }

  HRESULT get_NetConnectionProps(INetConnection* connection, INetConnectionProps** props) override {
    if (props == nullptr) return E_POINTER;
    *props = nullptr;
    auto* ours = dynamic_cast<ConnectionObject*>(connection);
    // Must come before the wrapper is made, because PropsObject's constructor uses the connection
    // at once.
    if (HRESULT hr = Called("get_NetConnectionProps", ours); FAILED(hr)) return hr;
    *props = new PropsObject(ours);
    return S_OK;
  }

 private:
  // Begins the call before judging the argument, so an error from BeginCall takes precedence over
  // E_INVALIDARG for a connection that is not ours. S_OK tells the caller that the connection is
  // not null.
  static HRESULT Called(std::string_view method, ConnectionObject* connection) {
    Session call = BeginCall("INetSharingManager::" + std::string(method),
                             connection != nullptr ? connection->guid() : "");
    if (call.error()) return static_cast<HRESULT>(call.error());
    return connection == nullptr ? E_INVALIDARG : S_OK;
  }

  // Opens its session with OpenSession, not BeginCall, so the error is a Win32 code and is
  // wrapped. The output is written only on success.
  static HRESULT Installed(bool* installed) {
    Session s = OpenSession();
    if (s.error()) return HRESULT_FROM_WIN32(s.error());
    SharingState state;
    if (HRESULT hr = FileStatus(LoadSharing(s.machine(), &state)); FAILED(hr)) return hr;
    *installed = state.installed;
    return S_OK;
  }
};

}  // namespace

IUnknown* NewHNetShare() { return (new HNetShareObject)->Unknown(); }

}  // namespace vx::win::sim
