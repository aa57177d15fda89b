// The tethering classes: the manager statics, the manager (with its
// client manager), the access point configuration, operation results and
// clients, all over the machine's one hotspot (tethering_state.h). Every
// manager reports that hotspot, whatever profile it was made for.
#include <algorithm>
#include <memory>
#include <mutex>

#include "win/sim/core/guid_text.h"
#include "win/sim/core/state_file.h"
#include "win/sim/stations/station_neighbours.h"
#include "win/sim/winrt/async_operation.h"
#include "win/sim/winrt/connection_profiles.h"
#include "win/sim/winrt/factories.h"
#include "win/sim/winrt/network_adapter.h"
#include "win/sim/winrt/tethering_state.h"
#include "win/sim/winrt/vector_view.h"
#include "win/sim/wlan/wlan_state.h"

namespace vx::win::sim {
namespace {

using OperationResult = INetworkOperatorTetheringOperationResult;
using ResultOperation = IAsyncOperation<OperationResult*>;
using ClientList = IVectorView<INetworkOperatorTetheringClient*>;

// The devices on the hotspot while it is on: those declared, then the
// stations that joined it (stations_testing.h).
HRESULT ClientsNow(const Machine& m, const TetheringState& t, std::vector<std::string>* macs) {
  macs->clear();
  // Off and in transition both give an empty list with S_OK, so the declared clients stay in the
  // state but are not reported.
  if (t.OperationalStateNow() != TetheringOperationalState_On) return S_OK;
  *macs = t.clients;
  std::vector<std::array<std::uint8_t, 6>> stations;
  // On this failure macs already holds the declared clients, so a caller must look at the HRESULT
  // before it uses the list.
  if (DWORD err = StateFileStatus(LoadStationMacs(m, StationLink::kMobileHotspot, &stations))) {
    return HRESULT_FROM_WIN32(err);
  }
  for (const auto& mac : stations) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    // Two lower-case digits for each byte, with a colon before every byte but the first: 0x02,
    // 0x1A, 0xF0 becomes "02:1a:f0". The declared clients above are copied as they were written,
    // and an address present in both sources is listed twice.
    for (std::uint8_t b : mac) {
      if (!text.empty()) text.push_back(':');
      text.push_back(kHex[b >> 4]);
      text.push_back(kHex[b & 0xF]);
    }
    macs->push_back(std::move(text));
  }
  return S_OK;
}

// A detached copy of the settings. The setters change only this object; the hotspot's stored
// configuration moves when the object is passed to ConfigureAccessPointAsync, which reads it
// through Config().
class AccessPointConfigurationObject final
    : public Object<AccessPointConfigurationObject,
                    INetworkOperatorTetheringAccessPointConfiguration,
                    INetworkOperatorTetheringAccessPointConfiguration2> {
 public:
  AccessPointConfigurationObject(HotspotConfig config, const TetheringState& t)
      : Object(
            RuntimeClass_Windows_Networking_NetworkOperators_NetworkOperatorTetheringAccessPointConfiguration),
        config_(std::move(config)),
        band_interface_(t.band_interface),
        supported_(t.supported_bands) {}

  void* Find(const IID& iid) {
    if (iid == IID_INetworkOperatorTetheringAccessPointConfiguration) {
      return static_cast<INetworkOperatorTetheringAccessPointConfiguration*>(this);
    }
    // A build without the band setting lacks the interface.
    if (iid == IID_INetworkOperatorTetheringAccessPointConfiguration2 && band_interface_) {
      return static_cast<INetworkOperatorTetheringAccessPointConfiguration2*>(this);
    }
    return nullptr;
  }

  // Returns a copy so that mu_ is held only for the copying. It opens no runtime call of its own,
  // because its callers are already inside one.
  HotspotConfig Config() {
    std::lock_guard lock(mu_);
    return config_;
  }

  HRESULT get_Ssid(HSTRING* value) override {
    // The pointer is checked before the runtime call, so a null one gives E_POINTER even on a
    // released object. The out value is cleared before the call begins, so a failed call leaves
    // null behind. The other getters follow the same order.
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    RuntimeCall call = BeginRuntimeCall(this, "AccessPointConfiguration.Ssid");
    if (call.hr != S_OK) return call.hr;
    *value = HandOutHString(Config().ssid);
    return S_OK;
  }
  HRESULT put_Ssid(HSTRING value) override {
    RuntimeCall call = BeginRuntimeCall(this, "AccessPointConfiguration.SetSsid");
    if (call.hr != S_OK) return call.hr;
    // mu_ is taken after the session is open, the same order as in ConfigureAccessPointAsync,
    // where Config() locks it inside the hotspot call. A new setter should keep to that order.
    std::lock_guard lock(mu_);
    config_.ssid = HStringText(value);
    return S_OK;
  }
  HRESULT get_Passphrase(HSTRING* value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    RuntimeCall call = BeginRuntimeCall(this, "AccessPointConfiguration.Passphrase");
    if (call.hr != S_OK) return call.hr;
    *value = HandOutHString(Config().passphrase);
    return S_OK;
  }
  HRESULT put_Passphrase(HSTRING value) override {
    RuntimeCall call = BeginRuntimeCall(this, "AccessPointConfiguration.SetPassphrase");
    if (call.hr != S_OK) return call.hr;
    std::lock_guard lock(mu_);
    // A null HSTRING is stored as "". Neither length nor content is checked here.
    config_.passphrase = HStringText(value);
    return S_OK;
  }

  // Auto counts as supported whether or not the list names it. With supported_ holding only 1,
  // band 2 gives 0 and TetheringWiFiBand_Auto gives 1.
  HRESULT IsBandSupported(TetheringWiFiBand band, boolean* result) override {
    if (result == nullptr) return E_POINTER;
    *result = 0;
    RuntimeCall call = BeginRuntimeCall(this, "AccessPointConfiguration2.IsBandSupported");
    if (call.hr != S_OK) return call.hr;
    *result = band == TetheringWiFiBand_Auto ||
              std::find(supported_.begin(), supported_.end(), band) != supported_.end();
    return S_OK;
  }
  HRESULT IsBandSupportedAsync(TetheringWiFiBand, IInspectable**) override { return E_NOTIMPL; }
  HRESULT get_Band(TetheringWiFiBand* value) override {
    if (value == nullptr) return E_POINTER;
    *value = TetheringWiFiBand_Auto;
    RuntimeCall call = BeginRuntimeCall(this, "AccessPointConfiguration2.Band");
    if (call.hr != S_OK) return call.hr;
    *value = static_cast<TetheringWiFiBand>(Config().band);
    return S_OK;
  }
  HRESULT put_Band(TetheringWiFiBand value) override {
    RuntimeCall call = BeginRuntimeCall(this, "AccessPointConfiguration2.SetBand");
    if (call.hr != S_OK) return call.hr;
    // The same rule as IsBandSupported, so a band it reports as supported is accepted here. A
    // refused band leaves config_ as it was.
    if (value != TetheringWiFiBand_Auto &&
        std::find(supported_.begin(), supported_.end(), value) == supported_.end()) {
      return E_INVALIDARG;
    }
    std::lock_guard lock(mu_);
    config_.band = value;
    return S_OK;
  }

 private:
  // Guards config_ alone. The two members after it are set in the constructor and not written
  // again, so they are read without the lock.
  std::mutex mu_;
  HotspotConfig config_;
  bool band_interface_;
  std::vector<INT32> supported_;
};

// Owns a copy of one finished operation's result, so later starts and stops do not change what an
// already obtained object reports.
class OperationResultObject final : public Object<OperationResultObject, OperationResult> {
 public:
  explicit OperationResultObject(TetheringResult result)
      : Object("Windows.Networking.NetworkOperators.NetworkOperatorTetheringOperationResult"),
        result_(std::move(result)) {}

  HRESULT get_Status(TetheringOperationStatus* value) override {
    if (value == nullptr) return E_POINTER;
    *value = TetheringOperationStatus_Unknown;
    RuntimeCall call = BeginRuntimeCall(this, "OperationResult.Status");
    if (call.hr != S_OK) return call.hr;
    *value = static_cast<TetheringOperationStatus>(result_.status);
    return S_OK;
  }
  HRESULT get_AdditionalErrorMessage(HSTRING* value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    RuntimeCall call = BeginRuntimeCall(this, "OperationResult.AdditionalErrorMessage");
    if (call.hr != S_OK) return call.hr;
    *value = HandOutHString(result_.message);
    return S_OK;
  }

 private:
  TetheringResult result_;
};

class TetheringClientObject final
    : public Object<TetheringClientObject, INetworkOperatorTetheringClient> {
 public:
  explicit TetheringClientObject(std::string mac)
      : Object("Windows.Networking.NetworkOperators.NetworkOperatorTetheringClient"),
        mac_(std::move(mac)) {}

  HRESULT get_MacAddress(HSTRING* value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    // The address goes along as the call's argument, so a fault can be declared for one client and
    // not for the others.
    RuntimeCall call = BeginRuntimeCall(this, "TetheringClient.MacAddress", mac_);
    if (call.hr != S_OK) return call.hr;
    *value = HandOutHString(mac_);
    return S_OK;
  }
  HRESULT get_HostNames(IInspectable**) override { return E_NOTIMPL; }

 private:
  std::string mac_;
};

// A start or stop kept in the hotspot's state file.
class TetheringAsyncSource final : public AsyncSource {
 public:
  // Only the id is kept. Each method reads the hotspot state afresh and looks the operation up in
  // it, so no pointer into a state outlives the call that loaded it.
  explicit TetheringAsyncSource(std::int64_t id) : id_(id) {}

  // An operation in flight is evaluated from its timeline against the clock; a finished one
  // answers with its recorded status and error code. An id in neither list reads as Canceled, and
  // a state that cannot be read as Error with E_FAIL.
  AsyncProgress Progress(const Machine& m) override {
    TetheringState t;
    if (!ReadTethering(m, &t).empty()) return {Error, E_FAIL};
    if (const TetheringOperation* o = t.InFlight(id_)) {
      return EvaluateAsync(o->timeline, SteadyMillis());
    }
    if (const TetheringOperation* done = t.Finished(id_)) return {done->status, done->error_code};
    return {Canceled, HRESULT_OPERATION_CANCELLED};
  }

  void RequestCancel(const Machine& m) override {
    TetheringState t;
    if (!ReadTethering(m, &t).empty()) return;
    TetheringOperation* o = t.InFlight(id_);
    // The first cancel counts: a second request leaves the recorded time alone, and one for an
    // operation no longer in flight does nothing.
    if (o == nullptr || o->timeline.cancel_ms) return;
    // The time is set through a pointer into t, so this comes before settling, which then sees the
    // cancel. The store comes last so that both changes are written.
    o->timeline.cancel_ms = SteadyMillis();
    SettleTethering(t, SteadyMillis());
    (void)StoreTethering(m, t);
  }

  HRESULT Results(const Machine& m, OperationResult** out) {
    TetheringState t;
    if (!ReadTethering(m, &t).empty()) return E_FAIL;
    // Results exist only once the operation is among the finished ones; asking earlier gives
    // E_ILLEGAL_METHOD_CALL. Each successful call hands out a new result object with its own
    // reference.
    const TetheringOperation* done = t.Finished(id_);
    if (done == nullptr) return E_ILLEGAL_METHOD_CALL;
    *out = HandOut<OperationResultObject, OperationResult>(done->result);
    return S_OK;
  }

 private:
  std::int64_t id_;
};

// Whether the WLAN radio of the adapter is off (an adapter the WLAN side
// does not know counts as on).
bool RadioOff(const Machine& m, const GUID& adapter) {
  WlanState wlan;
  // WLAN state that cannot be loaded also counts as on, so it does not turn a start into
  // WiFiDeviceOff.
  if (!LoadWlan(m, &wlan).empty()) return false;
  for (const WlanInterfaceState& i : wlan.interfaces) {
    if (i.guid == adapter) return !i.RadioOn();
  }
  return false;
}

// The object holds no hotspot state, so two managers see each other's changes. Its own two GUIDs
// matter only in Begin, where a start records them as the hotspot's profile and adapter and checks
// the radio of that adapter.
class TetheringManagerObject final
    : public Object<TetheringManagerObject, INetworkOperatorTetheringManager,
                    INetworkOperatorTetheringClientManager> {
 public:
  TetheringManagerObject(GUID profile, GUID adapter)
      : Object("Windows.Networking.NetworkOperators.NetworkOperatorTetheringManager"),
        profile_(profile),
        adapter_(adapter) {}

  void* Find(const IID& iid) {
    if (iid == IID_INetworkOperatorTetheringManager) {
      return static_cast<INetworkOperatorTetheringManager*>(this);
    }
    // The client manager is this same object under another interface, so both share one reference
    // count, and a reference to either keeps the manager alive.
    if (iid == IID_INetworkOperatorTetheringClientManager) {
      return static_cast<INetworkOperatorTetheringClientManager*>(this);
    }
    return nullptr;
  }

  HRESULT get_MaxClientCount(UINT32* value) override {
    if (value == nullptr) return E_POINTER;
    *value = 0;
    // The limit is a constant, so this call needs the runtime frame but does not load the hotspot
    // state.
    RuntimeCall call = BeginRuntimeCall(this, "TetheringManager.MaxClientCount");
    if (call.hr != S_OK) return call.hr;
    *value = 8;
    return S_OK;
  }

  HRESULT get_ClientCount(UINT32* value) override {
    if (value == nullptr) return E_POINTER;
    *value = 0;
    return WithHotspot("TetheringManager.ClientCount", [&](const Machine& m, TetheringState& t) {
      std::vector<std::string> macs;
      // Counting goes through ClientsNow, as GetTetheringClients does, so both follow the same
      // rule: 2 declared clients and 1 joined station give 3 while the hotspot is on, and 0
      // otherwise.
      if (HRESULT hr = ClientsNow(m, t, &macs); FAILED(hr)) return hr;
      *value = static_cast<UINT32>(macs.size());
      return S_OK;
    });
  }

  HRESULT get_TetheringOperationalState(TetheringOperationalState* value) override {
    if (value == nullptr) return E_POINTER;
    *value = TetheringOperationalState_Unknown;
    return WithHotspot("TetheringManager.TetheringOperationalState",
                       [&](const Machine&, TetheringState& t) {
                         *value = static_cast<TetheringOperationalState>(t.OperationalStateNow());
                         return S_OK;
                       });
  }

  HRESULT GetCurrentAccessPointConfiguration(
      INetworkOperatorTetheringAccessPointConfiguration** configuration) override {
    if (configuration == nullptr) return E_POINTER;
    *configuration = nullptr;
    return WithHotspot("TetheringManager.GetCurrentAccessPointConfiguration",
                       [&](const Machine&, TetheringState& t) {
                         // SsidNow() replaces the name in a copy. Writing it into t.config would
                         // make it permanent, because WithHotspot stores t afterwards.
                         HotspotConfig now = t.config;
                         now.ssid = t.SsidNow();
                         *configuration =
                             HandOut<AccessPointConfigurationObject,
                                     INetworkOperatorTetheringAccessPointConfiguration>(now, t);
                         return S_OK;
                       });
  }

  HRESULT ConfigureAccessPointAsync(
      INetworkOperatorTetheringAccessPointConfiguration* configuration,
      IAsyncAction** action) override {
    static constexpr char kLabel[] = "TetheringManager.ConfigureAccessPointAsync";
    if (action == nullptr) return E_POINTER;
    *action = nullptr;
    // Only the machine's own configuration objects are accepted. A null pointer casts to null as
    // well, so it gives E_INVALIDARG too, before a session is opened.
    auto* given = dynamic_cast<AccessPointConfigurationObject*>(configuration);
    if (given == nullptr) return E_INVALIDARG;
    return WithHotspot(kLabel, [&](const Machine& m, TetheringState& t) {
      AsyncPlan plan = NextAsyncPlan(m, kLabel);
      // The outcome is decided at the call, and so is its effect: for these three kinds the new
      // settings are in the state before the caller sees the action finish. For other kinds the
      // configuration and the counter stay as they were, and the action is still handed out.
      bool applies = plan.kind == AsyncOutcomeKind::kComplete ||
                     plan.kind == AsyncOutcomeKind::kCompleteDespiteCancel ||
                     plan.kind == AsyncOutcomeKind::kForever;
      if (applies) {
        t.config = given->Config();
        // The exchange empties the override, so it applies once. With 2 declared and 1 in the
        // given object, this configure stores 2 and the next one stores its own band. A plan that
        // does not apply leaves the override waiting.
        if (t.next_configure_band) t.config.band = *std::exchange(t.next_configure_band, {});
        ++t.configures;
      }
      *action = HandOut<AsyncActionObject, IAsyncAction>(kLabel,
                                                         std::make_shared<LocalAsyncSource>(plan));
      return S_OK;
    });
  }

  HRESULT StartTetheringAsync(ResultOperation** operation) override {
    return Begin(true, operation);
  }
  HRESULT StopTetheringAsync(ResultOperation** operation) override {
    return Begin(false, operation);
  }

  HRESULT GetTetheringClients(ClientList** value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    return WithHotspot(
        "TetheringClientManager.GetTetheringClients", [&](const Machine& m, TetheringState& t) {
          std::vector<std::string> macs;
          // A failed lookup returns before the view is made, so the caller keeps the null set
          // above. The view takes over the addresses as they are now; a station that joins later
          // shows up only in a new call.
          if (HRESULT hr = ClientsNow(m, t, &macs); FAILED(hr)) return hr;
          *value = HandOut<VectorView<std::string, INetworkOperatorTetheringClient*>, ClientList>(
              "TetheringClients", std::move(macs),
              [](const std::string& mac) -> INetworkOperatorTetheringClient* {
                return HandOut<TetheringClientObject, INetworkOperatorTetheringClient>(mac);
              });
          return S_OK;
        });
  }

 private:
  // The frame of a call on the hotspot: the runtime call, the settled
  // state, `work`, and the state stored again.
  template <class F>
  HRESULT WithHotspot(std::string_view label, F work) {
    RuntimeCall call = BeginRuntimeCall(this, label);
    if (call.hr != S_OK) return call.hr;
    const Machine& m = call.session.machine();
    TetheringState t;
    if (StateFileStatus(ReadTethering(m, &t)) != 0) return E_FAIL;
    HRESULT hr = work(m, t);
    // Any other result skips the store, so what the work changed in its local copy is dropped.
    if (hr == S_OK && StateFileStatus(StoreTethering(m, t)) != 0) return E_FAIL;
    return hr;
  }

  // A start or a stop of the machine's hotspot on this manager's profile
  // and adapter.
  HRESULT Begin(bool start, ResultOperation** operation) {
    // The label names the runtime call, selects the operation's async plan and names the
    // handed-out operation, so starts and stops can be given different outcomes.
    const char* label =
        start ? "TetheringManager.StartTetheringAsync" : "TetheringManager.StopTetheringAsync";
    if (operation == nullptr) return E_POINTER;
    *operation = nullptr;
    return WithHotspot(label, [&](const Machine& m, TetheringState& t) {
      TetheringOperation op;
      // Every request takes an id, also one that changes nothing, because the async source finds
      // its operation by this number.
      op.id = t.next_operation_id++;
      op.start = start;
      INT32 now = t.OperationalStateNow();
      std::int64_t delay = start ? t.start_delay_ms : t.stop_delay_ms;
      // While the hotspot is changing, a start and a stop are both answered with
      // OperationInProgress and no delay. Declared results are not used up by such a request.
      if (now == TetheringOperationalState_InTransition) {
        op.transition = false;
        op.result.status = TetheringOperationStatus_OperationInProgress;
        delay = 0;
      } else if (now == (start ? TetheringOperationalState_On : TetheringOperationalState_Off)) {
        // The hotspot is already where the caller wants it, so nothing moves and the delay is 0.
        // The statuses differ: a start while on reports AlreadyOn, a stop while off reports
        // Success.
        op.transition = false;
        op.result.status =
            start ? TetheringOperationStatus_AlreadyOn : TetheringOperationStatus_Success;
        delay = 0;
      } else {
        // A reference, so that the erase below acts on the state and each declared result serves
        // one request, in order. A declared result also takes precedence over the radio: with one
        // queued, a start does not look at RadioOff.
        std::vector<TetheringResult>& declared = start ? t.next_starts : t.next_stops;
        if (!declared.empty()) {
          op.result = declared.front();
          declared.erase(declared.begin());
        } else if (start && RadioOff(m, adapter_)) {
          op.result.status = TetheringOperationStatus_WiFiDeviceOff;
        }
        // A request that ends in another status must not move the hotspot. It keeps its configured
        // delay, unlike the two branches above: with start_delay_ms at 300, a start refused for
        // the radio still has a delay of 300.
        if (op.result.status != TetheringOperationStatus_Success) op.transition = false;
        if (start) {
          // Counted and recorded for every start that reaches this branch, whatever its status.
          // Starts answered as AlreadyOn or OperationInProgress leave the counter, profile and
          // adapter alone.
          ++t.starts;
          t.profile = profile_;
          t.adapter = adapter_;
          // Made on the first such start and kept in the state, so later starts find the same
          // virtual adapter identity.
          if (!t.virtual_adapter) t.virtual_adapter = NewVirtualAdapterIds(m);
        } else {
          ++t.stops;
        }
      }
      // The delay chosen above goes into the plan request, and the creation time is the point the
      // timeline runs from. The cancel time stays empty until RequestCancel sets it.
      op.timeline = {.plan = NextAsyncPlan(m, label, {.delay_ms = delay}),
                     .created_ms = SteadyMillis(),
                     .cancel_ms = std::nullopt};
      // Requests that change nothing are queued too, so their results are reached by the same
      // lookup as those of a real transition.
      t.in_flight.push_back(op);
      // The operation and its results callback share this source, which keeps it alive as long as
      // either needs it. It carries the id and not a pointer to op, because op and t are gone once
      // this call returns.
      auto source = std::make_shared<TetheringAsyncSource>(op.id);
      *operation = HandOut<AsyncOperation<OperationResult*>, ResultOperation>(
          label, source, [source](const Machine& machine, OperationResult** out) {
            return source->Results(machine, out);
          });
      return S_OK;
    });
  }

  static VirtualAdapterIds NewVirtualAdapterIds(const Machine& m) {
    NetworkState net;
    // Without a readable network there are no indexes to choose from, so the adapter gets a fresh
    // GUID with both indexes 0, and the start goes on.
    if (ReadNetwork(m, &net) != 0) return {NewGuid(), 0, 0};
    return {NewGuid(), NextInterfaceIndex(net), NextLuidIndex(net, IF_TYPE_IEEE80211)};
  }

  GUID profile_;
  GUID adapter_;
};

class TetheringStatics final
    : public Object<TetheringStatics, INetworkOperatorTetheringManagerStatics2,
                    INetworkOperatorTetheringManagerStatics3> {
 public:
  TetheringStatics()
      : Object(RuntimeClass_Windows_Networking_NetworkOperators_NetworkOperatorTetheringManager) {}

  void* Find(const IID& iid) {
    if (iid == IID_INetworkOperatorTetheringManagerStatics2) {
      return static_cast<INetworkOperatorTetheringManagerStatics2*>(this);
    }
    if (iid == IID_INetworkOperatorTetheringManagerStatics3) {
      return static_cast<INetworkOperatorTetheringManagerStatics3*>(this);
    }
    return nullptr;
  }

  HRESULT GetTetheringCapabilityFromConnectionProfile(IConnectionProfile* profile,
                                                      TetheringCapability* value) override {
    // The answer is preset to a disabled value, so a call that fails later does not leave the
    // caller with Enabled.
    if (value == nullptr) return E_POINTER;
    *value = TetheringCapability_DisabledDueToUnknownCause;
    const ProfileFacts* facts = FactsOf(profile);
    if (facts == nullptr) return E_INVALIDARG;
    // Worked out before the runtime call because it is that call's argument; the same text is the
    // key into the declared capabilities below.
    std::string guid = facts->adapter ? GuidText(facts->adapter->guid) : "";
    RuntimeCall call = BeginRuntimeCall(this, "Tethering.GetCapabilityFromConnectionProfile", guid);
    if (call.hr != S_OK) return call.hr;
    TetheringState t;
    if (StateFileStatus(LoadTethering(call.session.machine(), &t)) != 0) return E_FAIL;
    // A profile with nothing declared can be shared. A declared number is passed on as it stands,
    // without a range check.
    auto declared = t.capability.find(guid);
    *value = declared == t.capability.end() ? TetheringCapability_Enabled
                                            : static_cast<TetheringCapability>(declared->second);
    return S_OK;
  }

  HRESULT CreateFromConnectionProfile(IConnectionProfile*,
                                      INetworkOperatorTetheringManager**) override {
    return E_NOTIMPL;
  }

  HRESULT CreateFromConnectionProfileWithTargetAdapter(
      IConnectionProfile* profile, INetworkAdapter* adapter,
      INetworkOperatorTetheringManager** value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    const ProfileFacts* facts = FactsOf(profile);
    const NetworkAdapterFacts* target = FactsOf(adapter);
    // Both arguments must yield facts. This comes before the runtime call, so a bad argument gives
    // E_INVALIDARG whatever fault is declared for the call.
    if (facts == nullptr || target == nullptr) return E_INVALIDARG;
    RuntimeCall call =
        BeginRuntimeCall(this, "Tethering.CreateFromConnectionProfileWithTargetAdapter",
                         facts->adapter ? GuidText(facts->adapter->guid) : std::string());
    if (call.hr != S_OK) return call.hr;
    // The profile is known to the manager by the GUID of its adapter, not by an identifier of its
    // own. This is what a later start records as the hotspot's profile.
    GUID shared = facts->adapter ? facts->adapter->guid : GUID{};
    *value =
        HandOut<TetheringManagerObject, INetworkOperatorTetheringManager>(shared, target->guid);
    return S_OK;
  }
};

}  // namespace

// The object begins with one reference from HandOut. A successful QueryInterface raises it to 2
// and the Release brings it back to 1, which is the caller's; for an interface it lacks, the count
// goes from 1 to 0 and the object is buried.
HRESULT TetheringManagerFactory(const IID& iid, void** out) {
  auto* statics = HandOut<TetheringStatics, INetworkOperatorTetheringManagerStatics2>();
  HRESULT hr = statics->QueryInterface(iid, out);
  statics->Release();
  return hr;
}

// The new object starts from an empty configuration, not from the hotspot's current one. The state
// is loaded only for the band interface flag and the list of supported bands, and the out pointer
// is written only on success.
HRESULT ActivateAccessPointConfiguration(const Machine& m, IInspectable** out) {
  TetheringState t;
  if (StateFileStatus(LoadTethering(m, &t)) != 0) return E_FAIL;
  *out = HandOut<AccessPointConfigurationObject, INetworkOperatorTetheringAccessPointConfiguration>(
      HotspotConfig{}, t);
  return S_OK;
}

}  // namespace vx::win::sim
