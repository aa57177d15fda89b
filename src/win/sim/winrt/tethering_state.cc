/*
 * Turns the hotspot's state to and from JSON and moves it forward on demand: a start or stop takes
 * effect when a reader next settles the loaded state against the clock. ReadTethering loads, ends
 * the operations that are due, turns off a hotspot whose connection is gone, and stores the
 * outcome only if something changed. SettleHotspotAdapter takes the same steps on a private copy
 * and uses it only to add or remove the virtual adapter. Lookups and reported values reflect the
 * last settling, so settle first.
 */
#include "win/sim/winrt/tethering_state.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "win/iphlpapi.h"
#include "win/sim/core/guid_text.h"
#include "win/sim/core/state_file.h"
#include "win/sim/network/ip_address.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

// StoreTethering writes this number and LoadTethering passes it to the loader as the expected one,
// so both sides must change together.
constexpr int kFormat = 1;
// Finished operations kept for their owners to read.
constexpr std::size_t kFinishedKept = 16;

json OptionalGuidJson(const std::optional<GUID>& g) {
  return g ? json(GuidText(*g)) : json(nullptr);
}

// Reverses OptionalGuidJson: a JSON null is the absent GUID, and other values must be ones
// GuidFromJson takes.
std::optional<GUID> OptionalGuidFrom(const json& j) {
  if (j.is_null()) return std::nullopt;
  return GuidFromJson(j);
}

json ResultJson(const TetheringResult& r) {
  return {
      {"status", r.status}, {"message", r.message}, {"stays_in_transition", r.stays_in_transition}};
}

TetheringResult ResultFrom(const json& j) {
  return {.status = j.at("status").get<INT32>(),
          .message = j.at("message").get<std::string>(),
          .stays_in_transition = j.at("stays_in_transition").get<bool>()};
}

// Two pairs of keys are easily confused: "error_code" is what the plan will fail with and
// "async_error_code" what the operation ended with; the outer "status" is the async status, while
// the one inside "result" is the tethering answer.
json OperationJson(const TetheringOperation& o) {
  const AsyncTimeline& t = o.timeline;
  return {{"id", o.id},
          {"start", o.start},
          {"transition", o.transition},
          {"kind", AsyncKindName(t.plan.kind)},
          {"delay_ms", t.plan.delay_ms},
          {"error_code", t.plan.error_code},
          {"created_ms", t.created_ms},
          {"cancel_ms", t.cancel_ms ? json(*t.cancel_ms) : json(nullptr)},
          {"result", ResultJson(o.result)},
          {"finished", o.finished},
          {"status", static_cast<INT32>(o.status)},
          {"async_error_code", o.error_code}};
}

// Every key is read with at(), which throws when it is missing, so a key renamed here must be
// renamed in OperationJson too.
TetheringOperation OperationFrom(const json& j) {
  TetheringOperation o;
  o.id = j.at("id").get<std::int64_t>();
  o.start = j.at("start").get<bool>();
  o.transition = j.at("transition").get<bool>();
  o.timeline.plan = {.kind = AsyncKindFromName(j.at("kind").get<std::string>()),
                     .delay_ms = j.at("delay_ms").get<std::int64_t>(),
                     .error_code = j.at("error_code").get<HRESULT>()};
  o.timeline.created_ms = j.at("created_ms").get<std::int64_t>();
  // A null leaves cancel_ms unset, meaning no cancel was asked for; 0 would be a real time.
  if (!j.at("cancel_ms").is_null()) o.timeline.cancel_ms = j.at("cancel_ms").get<std::int64_t>();
  o.result = ResultFrom(j.at("result"));
  o.finished = j.at("finished").get<bool>();
  o.status = static_cast<AsyncStatus>(j.at("status").get<INT32>());
  o.error_code = j.at("async_error_code").get<HRESULT>();
  return o;
}

// StateFrom must read each key written here, with null standing for an unset optional.
json StateJson(const TetheringState& t) {
  json in_flight = json::array(), finished = json::array(), starts = json::array(),
       stops = json::array();
  for (const TetheringOperation& o : t.in_flight) in_flight.push_back(OperationJson(o));
  for (const TetheringOperation& o : t.finished) finished.push_back(OperationJson(o));
  for (const TetheringResult& r : t.next_starts) starts.push_back(ResultJson(r));
  for (const TetheringResult& r : t.next_stops) stops.push_back(ResultJson(r));
  json virtual_adapter = nullptr;
  if (t.virtual_adapter) {
    virtual_adapter = {{"guid", GuidText(t.virtual_adapter->guid)},
                       {"index", t.virtual_adapter->index},
                       {"luid_index", t.virtual_adapter->luid_index}};
  }
  return {
      {"format", kFormat},
      {"state", t.state},
      {"in_flight", in_flight},
      {"finished", finished},
      {"config",
       {{"ssid", t.config.ssid}, {"passphrase", t.config.passphrase}, {"band", t.config.band}}},
      {"profile", OptionalGuidJson(t.profile)},
      {"adapter", OptionalGuidJson(t.adapter)},
      {"clients", t.clients},
      {"foreign", t.foreign},
      {"foreign_transition_until",
       t.foreign_transition_until ? json(*t.foreign_transition_until) : json(nullptr)},
      {"next_starts", starts},
      {"next_stops", stops},
      {"next_configure_band", t.next_configure_band ? json(*t.next_configure_band) : json(nullptr)},
      {"ssid_after_start", OptionalTextJson(t.ssid_after_start)},
      {"reported_ssid", OptionalTextJson(t.reported_ssid)},
      {"start_delay_ms", t.start_delay_ms},
      {"stop_delay_ms", t.stop_delay_ms},
      {"band_interface", t.band_interface},
      {"supported_bands", t.supported_bands},
      {"capability", t.capability},
      {"next_operation_id", t.next_operation_id},
      {"virtual_adapter", virtual_adapter},
      {"starts", t.starts},
      {"stops", t.stops},
      {"configures", t.configures}};
}

// Expects a freshly constructed state: the operations and declared results are appended, and a
// null leaves an optional as it was, so reading into a used state would double the lists and keep
// stale values.
void StateFrom(const json& j, TetheringState& t) {
  t.state = j.at("state").get<INT32>();
  for (const json& o : j.at("in_flight")) t.in_flight.push_back(OperationFrom(o));
  for (const json& o : j.at("finished")) t.finished.push_back(OperationFrom(o));
  const json& c = j.at("config");
  t.config = {.ssid = c.at("ssid").get<std::string>(),
              .passphrase = c.at("passphrase").get<std::string>(),
              .band = c.at("band").get<INT32>()};
  t.profile = OptionalGuidFrom(j.at("profile"));
  t.adapter = OptionalGuidFrom(j.at("adapter"));
  t.clients = j.at("clients").get<std::vector<std::string>>();
  t.foreign = j.at("foreign").get<bool>();
  if (!j.at("foreign_transition_until").is_null()) {
    t.foreign_transition_until = j.at("foreign_transition_until").get<std::int64_t>();
  }
  for (const json& r : j.at("next_starts")) t.next_starts.push_back(ResultFrom(r));
  for (const json& r : j.at("next_stops")) t.next_stops.push_back(ResultFrom(r));
  if (!j.at("next_configure_band").is_null()) {
    t.next_configure_band = j.at("next_configure_band").get<INT32>();
  }
  t.ssid_after_start = OptionalTextFromJson(j, "ssid_after_start");
  t.reported_ssid = OptionalTextFromJson(j, "reported_ssid");
  t.start_delay_ms = j.at("start_delay_ms").get<std::int64_t>();
  t.stop_delay_ms = j.at("stop_delay_ms").get<std::int64_t>();
  t.band_interface = j.at("band_interface").get<bool>();
  t.supported_bands = j.at("supported_bands").get<std::vector<INT32>>();
  t.capability = j.at("capability").get<std::map<std::string, INT32>>();
  t.next_operation_id = j.at("next_operation_id").get<std::int64_t>();
  if (!j.at("virtual_adapter").is_null()) {
    const json& v = j.at("virtual_adapter");
    t.virtual_adapter = VirtualAdapterIds{.guid = GuidFromJson(v.at("guid")),
                                          .index = v.at("index").get<NET_IFINDEX>(),
                                          .luid_index = v.at("luid_index").get<ULONG>()};
  }
  t.starts = j.at("starts").get<int>();
  t.stops = j.at("stops").get<int>();
  t.configures = j.at("configures").get<int>();
}

// The hotspot's adapter as Windows shows it while the hotspot is on.
AdapterState VirtualAdapter(const VirtualAdapterIds& ids) {
  AdapterState a;
  a.index = ids.index;
  a.luid_index = ids.luid_index;
  a.guid = ids.guid;
  a.friendly_name = "Local Area Connection* 10";
  a.description = "Microsoft Wi-Fi Direct Virtual Adapter #2";
  a.if_type = IF_TYPE_IEEE80211;
  a.physical_medium = NdisPhysicalMediumNative802_11;
  a.link_speed = 144'400'000;
  a.hardware = false;
  a.hidden = true;
  UnicastAddress u;
  u.address = *ParseIp("192.168.137.1");
  u.prefix_length = 24;
  a.unicast.push_back(u);
  return a;
}

}  // namespace

INT32 TetheringState::OperationalStateNow() const {
  // Any set foreign transition counts, even one whose time has passed, because clearing it is left
  // to SettleTethering.
  bool moving = foreign_transition_until.has_value() ||
                std::any_of(in_flight.begin(), in_flight.end(),
                            [](const TetheringOperation& o) { return o.transition; });
  return moving ? TetheringOperationalState_InTransition : state;
}

// The pointer goes into the vector, so settling or adding an operation can invalidate it.
TetheringOperation* TetheringState::InFlight(std::int64_t id) {
  for (TetheringOperation& o : in_flight) {
    if (o.id == id) return &o;
  }
  return nullptr;
}

// Null also for an operation that finished but has since been pushed out by newer ones.
const TetheringOperation* TetheringState::Finished(std::int64_t id) const {
  for (const TetheringOperation& o : finished) {
    if (o.id == id) return &o;
  }
  return nullptr;
}

const std::string& TetheringState::SsidNow() const {
  // The reported SSID overrides the configured one only while the hotspot is on; the reference
  // returned belongs to this state.
  if (state == TetheringOperationalState_On && reported_ssid) return *reported_ssid;
  return config.ssid;
}

std::string LoadTethering(const Machine& m, TetheringState* state) {
  return LoadStateFile(MachineFile(m, kTetheringFile), kFormat, state, &StateFrom);
}

std::string StoreTethering(const Machine& m, const TetheringState& state) {
  return WriteJsonFile(MachineFile(m, kTetheringFile), StateJson(state));
}

bool SettleTethering(TetheringState& t, std::int64_t now_ms) {
  bool changed = false;
  // The test for >= 0 keeps -1 (for ever) from counting as a time long past. With a limit of 5000,
  // the transition ends at a now_ms of 5000, not 4999.
  if (t.foreign_transition_until && *t.foreign_transition_until >= 0 &&
      now_ms >= *t.foreign_transition_until) {
    t.foreign_transition_until.reset();
    changed = true;
  }
  for (auto it = t.in_flight.begin(); it != t.in_flight.end();) {
    // The outcome is worked out from the stored timeline and the clock alone, so each process that
    // settles the same file at the same time reaches the same one.
    AsyncProgress p = EvaluateAsync(it->timeline, now_ms);
    if (p.status == Started) {
      ++it;
      continue;
    }
    // Moved out before the erase destroys the element; erase returns the next one, which is why
    // the loop header does not advance.
    TetheringOperation done = std::move(*it);
    it = t.in_flight.erase(it);
    done.finished = true;
    done.status = p.status;
    done.error_code = p.error_code;
    // Must be tested before the plain success below, which would match as well. The on/off state
    // stays untouched, and the endless transition hides it from OperationalStateNow.
    if (done.transition && p.status == Completed &&
        done.result.status == TetheringOperationStatus_Success && done.result.stays_in_transition) {
      t.foreign_transition_until = -1;
    } else if (done.transition && p.status == Completed &&
               done.result.status == TetheringOperationStatus_Success) {
      t.state = done.start ? TetheringOperationalState_On : TetheringOperationalState_Off;
      t.foreign = false;
      // The exchange uses up the declared SSID, so it serves one start, and a later start without
      // a declaration reports the configured SSID. A stop clears the reported SSID but leaves a
      // pending declaration for the next start.
      t.reported_ssid = done.start ? std::exchange(t.ssid_after_start, std::nullopt) : std::nullopt;
    }
    t.finished.push_back(std::move(done));
    // The oldest sits at the front, so the 17th entry pushes out the first.
    if (t.finished.size() > kFinishedKept) t.finished.erase(t.finished.begin());
    changed = true;
  }
  return changed;
}

bool EndTetheringWithoutItsConnection(TetheringState& t, const NetworkState& net) {
  // Without a profile there is no connection to lose, so such a hotspot stays on.
  if (t.state != TetheringOperationalState_On || !t.profile) return false;
  bool connected =
      std::any_of(net.adapters.begin(), net.adapters.end(), [&](const AdapterState& a) {
        // A profile is identified by its adapter's GUID, hence the direct comparison. An empty
        // adapter list counts as disconnected.
        return a.guid == *t.profile && a.oper_status == IfOperStatusUp;
      });
  if (connected) return false;
  t.state = TetheringOperationalState_Off;
  t.foreign = false;
  t.reported_ssid.reset();
  return true;
}

std::string ReadTethering(const Machine& m, TetheringState* state) {
  if (std::string err = LoadTethering(m, state); !err.empty()) return err;
  // Settled before the connection check, so that a start which has just come due is on by then and
  // is checked in the same read.
  bool changed = SettleTethering(*state, SteadyMillis());
  if (state->state == TetheringOperationalState_On) {
    NetworkState net;
    // A failure here returns before the store, but the file still holds the unsettled operations
    // and the next read settles them again.
    if (std::string err = LoadNetwork(m, &net); !err.empty()) return err;
    // The call stands to the left of || so that it runs even when changed is already true.
    changed = EndTetheringWithoutItsConnection(*state, net) || changed;
  }
  if (changed) return StoreTethering(m, *state);
  return {};
}

void SettleHotspotAdapter(const Machine& m, NetworkState& net) {
  TetheringState t;
  // With a load error, or before any virtual adapter ids were assigned, the network is left as it
  // is.
  if (!LoadTethering(m, &t).empty() || !t.virtual_adapter) return;
  // Works on the local copy and stores nothing; the next ReadTethering reaches the same result and
  // writes it.
  SettleTethering(t, SteadyMillis());
  EndTetheringWithoutItsConnection(t, net);
  // Up from the moment a start has it on until a stop, or the loss of its
  // connection, has it off.
  bool on = t.state == TetheringOperationalState_On;
  const NET_LUID luid = MakeLuid(IF_TYPE_IEEE80211, t.virtual_adapter->luid_index);
  // Checking for presence first makes repeated calls harmless: an adapter already there is not
  // added twice.
  bool present = FindAdapterByLuid(net, luid) != nullptr;
  if (on && !present) AddAdapter(net, VirtualAdapter(*t.virtual_adapter));
  if (!on && present) RemoveAdapter(net, luid);
}

}  // namespace vx::win::sim
