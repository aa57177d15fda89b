/*
 * Reads the hotspot's state, stops it and lists its clients through the Windows tethering manager.
 * The status, stop and client calls each begin with InspectNative and go on only with exactly one
 * matching Wi-Fi adapter. With one TUN profile they create a manager from the profile and adapter.
 * With no profile, status and stop fall back to ProveProfileAbsentTetheringOff, while the client
 * list is refused. Operational state 2 means off throughout, and a stop reports success only once
 * that state has been read back.
 */
#include "modernhotspot/winrt/tethering_stop.h"

#include "base/strcat.h"
#include "modernhotspot/winrt/abi_error.h"
#include "modernhotspot/winrt/async_wait.h"
#include "modernhotspot/winrt/hstring.h"
#include "modernhotspot/winrt/name_tables.h"
#include "modernhotspot/winrt/native_inspection.h"
#include "modernhotspot/winrt/pre_environment.h"
#include "modernhotspot/winrt/profile_discovery.h"
#include "modernhotspot/winrt/query_interface.h"
#include "modernhotspot/winrt/vector_view.h"

namespace vx::modernhotspot::winrt {
namespace {

using OperationResult = win::INetworkOperatorTetheringOperationResult;

// Names both the call that starts the stop and the wait for its result, so errors from either
// stage carry the same label.
constexpr char kStopLabel[] = "TetheringManager.StopTetheringAsync";

// Used where what was found does not permit the operation, which keeps such cases apart by code
// from failed calls and from null results ("abi_null").
Error Refusal(std::string text) { return MakeError("tethering_refused", std::move(text)); }

}  // namespace

// Asks a manager for each candidate profile over the one adapter and refuses at the first that is
// not off. The caller must already have matched the adapter exactly once, since the snapshot built
// at the end states that count as a fact.
Result<NativeSnapshot> ProveProfileAbsentTetheringOff(const Context& ctx,
                                                      const NativeRequest& request,
                                                      const NativeWiFiAdapter& adapter) {
  Result<ProfileCandidateSet> set = CollectProfileCandidates(ctx, nullptr);
  if (!set.ok()) return set.error();
  // An empty set has to be refused here: below, 0 proven would equal 0 candidates and pass as
  // proof without a single state having been read.
  if (set->size() == 0) {
    return Refusal("恢复 Off 证明没有可查询的 ConnectionProfile；保留 journal");
  }
  Error refused;
  std::size_t proven = 0;
  set->ForEach([&](ProfileCandidate& candidate) {
    // The callback cannot break out of ForEach, so once a refusal is set the remaining candidates
    // are passed over and the first reason is the one returned.
    if (refused) return;
    if (ctx.Done()) {
      refused = ctx.Err();
      return;
    }
    // The proof rests on the TUN's profile being absent. If it shows up again during the walk,
    // that premise is gone and the hotspot may be reachable through it after all.
    if (candidate.id == request.tun_guid) {
      refused = Refusal("恢复 Off 证明期间 TUN ConnectionProfile 重新出现；保留 journal 重试");
      return;
    }
    auto manager = CreateManager(ctx, candidate.ptr.get(), adapter.network.get());
    if (!manager.ok()) {
      refused = Wrap(manager.error(), "恢复 Off 证明创建候选 manager");
      return;
    }
    Result<std::int32_t> state = ManagerState(manager->get());
    // Released before the state is judged, so no branch below keeps a manager while the walk moves
    // on.
    manager->reset();
    if (!state.ok()) {
      refused = Wrap(state.error(), "恢复 Off 证明读取候选状态");
      return;
    }
    // Anything but off refuses, including a hotspot that is still changing state, because it could
    // yet end up on.
    if (*state != 2) {
      refused =
          Refusal(StrCat("恢复 Off 证明发现非 Off 候选状态=", StateName(*state), "；保留 journal"));
      return;
    }
    ++proven;
  });
  // The count is taken before the set is released, as the coverage check below still needs it.
  std::size_t candidates = set->size();
  set->Release();
  if (refused) return refused;
  // Guards against a walk that visits fewer candidates than the set reports: with 3 candidates and
  // 2 proven, the third is unknown and off is not proven.
  if (proven != candidates)
    return Refusal("恢复 Off 证明未覆盖全部 ConnectionProfile；保留 journal");
  // Assembled from the proof, not read from a manager: no profile matched, one adapter did, and
  // fields not set here keep their defaults.
  NativeSnapshot off;
  off.state = 2;
  off.wifi_guid = adapter.guid;
  off.profile_match_count = 0;
  off.wifi_match_count = 1;
  return off;
}

// Reads before it waits, so a state already reached returns at once. With the default 100 ms poll,
// a hotspot that reads on, then changing, then off returns after about 200 ms. A failed read ends
// the wait immediately; there is no limit here besides the context.
Error WaitManagerState(const Context& ctx, const Timing& timing, Manager* manager,
                       std::int32_t wanted) {
  for (;;) {
    Result<std::int32_t> state = ManagerState(manager);
    if (!state.ok()) return state.error();
    if (*state == wanted) return {};
    if (ctx.Wait(timing.manager_state_poll)) {
      // The last state read goes into the text, which tells a stop that never began from one stuck
      // half way.
      return WrapText(ctx.Err(), StrCat("等待 OperationalState=", StateName(wanted), ": ",
                                        ctx.Err().text(), "（最后状态=", StateName(*state), "）"));
    }
  }
}

MtaResult<NativeSnapshot> StatusNative(const Context& ctx, const Timing& timing,
                                       const NativeRequest& request) {
  MtaResult<NativeSnapshot> out;
  NativeInspection inspection;
  if (Error err = InspectNative(ctx, timing, request, &inspection)) {
    out.err = err;
    return out;
  }
  if (inspection.wifi_match_count != 1 || !inspection.wifi.network) {
    out.err = Refusal(StrCat("目标 WiFiAdapter 精确匹配数=", inspection.wifi_match_count));
    return out;
  }
  // Read ahead of the split so that both the proof and the manager snapshot can report the radio,
  // even when they end in an error.
  RadioState radio = CollectNativePreEnvironment(inspection.wifi.guid).radio_state;
  if (inspection.profile_match_count == 0) {
    Result<NativeSnapshot> proof = ProveProfileAbsentTetheringOff(ctx, request, inspection.wifi);
    if (proof.ok()) out.value = std::move(*proof);
    // Set after the move above, which replaces the whole snapshot and would overwrite an earlier
    // value.
    out.value.radio_state = radio;
    out.err = proof.ok() ? Error() : proof.error();
    return out;
  }
  if (inspection.profile_match_count != 1 || !inspection.profile.ptr) {
    out.err = Refusal(StrCat("TUN ConnectionProfile 精确匹配数=", inspection.profile_match_count));
    return out;
  }
  Result<Ref<Manager>> manager =
      CreateManager(ctx, inspection.profile.ptr.get(), inspection.wifi.network.get());
  if (!manager.ok()) {
    out.err = manager.error();
    return out;
  }
  Result<NativeSnapshot> snapshot =
      SnapshotManager(manager->get(), inspection.profile_match_count, inspection.wifi_match_count,
                      inspection.profile.guid, inspection.wifi.guid);
  manager->reset();
  if (snapshot.ok()) out.value = std::move(*snapshot);
  out.value.radio_state = radio;
  out.err = snapshot.ok() ? Error() : snapshot.error();
  return out;
}

// Succeeds only with a snapshot that says off, whether by proof, because it was off already, or
// after a stop. On failure the result still carries whatever was recorded up to then.
MtaResult<NativeStopResult> StopNative(const Context& ctx, const Timing& timing,
                                       const NativeRequest& request) {
  MtaResult<NativeStopResult> out;
  auto failed = [&](Error err) {
    out.err = std::move(err);
    return std::move(out);
  };
  NativeInspection inspection;
  if (Error err = InspectNative(ctx, timing, request, &inspection)) return failed(err);
  if (inspection.wifi_match_count != 1 || !inspection.wifi.network) {
    return failed(Refusal(StrCat("恢复 Stop 找不到唯一 WiFiAdapter（match=",
                                 inspection.wifi_match_count, "）；保留 journal")));
  }
  if (inspection.profile_match_count == 0) {
    Result<NativeSnapshot> proof = ProveProfileAbsentTetheringOff(ctx, request, inspection.wifi);
    if (!proof.ok()) return failed(proof.error());
    // Status 0 is the success status; no stop was requested on this path, as the proof found
    // nothing on.
    out.value.operation = {.status = 0, .additional_error_class = AdditionalErrorClass()};
    out.value.snapshot = std::move(*proof);
    return out;
  }
  if (inspection.profile_match_count != 1 || !inspection.profile.ptr) {
    return failed(Refusal(StrCat("恢复 Stop 找不到唯一 TUN ConnectionProfile（match=",
                                 inspection.profile_match_count, "）；保留 journal")));
  }
  // Released before the inspection.
  Result<Ref<Manager>> made =
      CreateManager(ctx, inspection.profile.ptr.get(), inspection.wifi.network.get());
  if (!made.ok()) return failed(made.error());
  Ref<Manager> manager = std::move(*made);
  Result<std::int32_t> state = ManagerState(manager.get());
  if (!state.ok()) return failed(state.error());
  // Already off: nothing is asked of Windows.
  out.value.operation = {.status = 0, .additional_error_class = AdditionalErrorClass()};
  // A hotspot in the middle of a change is also asked to stop, not just one that is on.
  if (*state != 2) {
    Ref<win::IAsyncOperation<OperationResult*>> stop;
    if (Error err = ErrorForHR(kStopLabel, manager->StopTetheringAsync(stop.out()))) {
      return failed(err);
    }
    if (!stop) return failed(MakeError("abi_null", "StopTetheringAsync 返回空操作"));
    // If the context ends during the wait, the operation is cancelled and polled for up to
    // cancel_grace (5 s by default) before it is given up.
    auto result = GetAsyncObject(ctx, stop.get(), kStopLabel, timing.cancel_grace);
    stop.reset();
    if (!result.ok()) return failed(result.error());
    OperationResultRead read = ReadOperationResult(result->get(), "StopTetheringAsync");
    result->reset();
    // Stored before the checks below, so a failed stop still hands its status and additional error
    // to the caller.
    out.value.operation = {.status = read.status,
                           .additional_error_class = read.additional_error_class};
    if (read.err) return failed(read.err);
    if (read.status != 0) {
      return failed(MakeError(
          "stop_status", StrCat("StopTetheringAsync status=", OperationStatusName(read.status))));
    }
  }
  // A successful operation status alone is not taken as proof; the manager itself must report off.
  // When it was off already, the first read normally ends this wait.
  if (Error err = WaitManagerState(ctx, timing, manager.get(), 2)) return failed(err);
  Result<NativeSnapshot> snapshot =
      SnapshotManager(manager.get(), inspection.profile_match_count, inspection.wifi_match_count,
                      inspection.profile.guid, inspection.wifi.guid);
  if (!snapshot.ok()) return failed(snapshot.error());
  out.value.snapshot = std::move(*snapshot);
  // The snapshot reads the state anew, and the hotspot may have changed since the wait ended, so
  // the returned snapshot itself must say off.
  if (out.value.snapshot.state != 2) {
    return failed(MakeError("stop_unproven", StrCat("Stop 完成但 OperationalState=",
                                                    StateName(out.value.snapshot.state))));
  }
  return out;
}

MtaResult<std::vector<NativeClient>> ClientsNative(const Context& ctx, const Timing& timing,
                                                   const NativeRequest& request) {
  MtaResult<std::vector<NativeClient>> out;
  // Drops clients gathered so far: if the third of five cannot be read, the caller gets an error
  // and an empty list, not two clients that look like all of them.
  auto failed = [&](Error err) {
    out.value.clear();
    out.err = std::move(err);
    return std::move(out);
  };
  NativeInspection inspection;
  if (Error err = InspectNative(ctx, timing, request, &inspection)) return failed(err);
  if (inspection.profile_match_count != 1 || !inspection.profile.ptr ||
      inspection.wifi_match_count != 1 || !inspection.wifi.network) {
    return failed(Refusal(StrCat("Clients 前精确匹配失败 profile=", inspection.profile_match_count,
                                 " wifi=", inspection.wifi_match_count)));
  }
  Result<Ref<Manager>> manager =
      CreateManager(ctx, inspection.profile.ptr.get(), inspection.wifi.network.get());
  if (!manager.ok()) return failed(manager.error());
  // The client list belongs to a separate interface of the same manager object, hence the query.
  auto client_manager = QueryInterface<win::INetworkOperatorTetheringClientManager>(
      manager->get(), win::IID_INetworkOperatorTetheringClientManager, "TetheringClientManager");
  if (!client_manager.ok()) return failed(client_manager.error());
  Ref<win::IVectorView<win::INetworkOperatorTetheringClient*>> clients;
  if (Error err = ErrorForHR("TetheringClientManager.GetTetheringClients",
                             (*client_manager)->GetTetheringClients(clients.out()))) {
    return failed(err);
  }
  if (!clients) return failed(MakeError("abi_null", "GetTetheringClients 返回空集合"));
  Result<std::uint32_t> size = VectorSize(clients.get(), "TetheringClients");
  if (!size.ok()) return failed(size.error());
  out.value.reserve(*size);
  for (std::uint32_t i = 0; i < *size; ++i) {
    Result<Ref<win::INetworkOperatorTetheringClient>> client =
        VectorGetAt(clients.get(), i, "TetheringClients");
    if (!client.ok()) return failed(client.error());
    win::HSTRING mac = nullptr;
    win::HRESULT hr = (*client)->get_MacAddress(&mac);
    // The string is consumed before the HRESULT is checked, so it is handled the same way on the
    // failing path.
    std::string text = ConsumeHString(mac);
    client->reset();
    if (Error err = ErrorForHR("TetheringClient.MacAddress", hr)) return failed(err);
    out.value.push_back({std::move(text)});
  }
  return out;
}

}  // namespace vx::modernhotspot::winrt
