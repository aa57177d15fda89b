/*
 * Carries requests to Windows and hands back its answers in the backend's records. The operations
 * here begin with CheckOpen, and those that work on adapters then let ParseRequest turn the GUID
 * texts into values before anything else happens. Windows Runtime work goes through RunMTA, with
 * lambdas that hold their own copies of the timing and the native request, while the pin functions
 * are called directly. Inspect checks the pins before its runtime work, Status after it, because
 * there the state read decides whether they matter.
 */
#include "modernhotspot/winrt/platform.h"

#include <mutex>

#include "base/strcat.h"
#include "base/text.h"
#include "modernhotspot/winrt/guid_text.h"
#include "modernhotspot/winrt/mta_runner.h"
#include "modernhotspot/winrt/name_tables.h"
#include "modernhotspot/winrt/native_inspection.h"
#include "modernhotspot/winrt/network_status.h"
#include "modernhotspot/winrt/platform_mapping.h"
#include "modernhotspot/winrt/route_pins.h"
#include "modernhotspot/winrt/tethering_stop.h"

namespace vx::modernhotspot::winrt {

namespace {

bool Blank(std::string_view text) { return TrimSpace(text).empty(); }

// The generation and attempt every ownership-changing call needs.
bool HasOwnership(const Request& request) {
  // Generation 0 stands for none, and an id of spaces counts as missing: generation 3 with the id
  // " " is refused.
  return request.generation != 0 && !Blank(request.attempt_id);
}

}  // namespace

std::unique_ptr<Platform> New(Timing timing) { return std::make_unique<Platform>(timing); }

// The lock covers only the read of the flag. Close therefore does not wait for operations under
// way, and a call that got past this check runs on after it.
Error Platform::CheckOpen() const {
  std::shared_lock lock(mu_);
  if (closed_) return MakeError("WinRT platform 已关闭");
  return {};
}

Error Platform::Close() {
  std::unique_lock lock(mu_);
  closed_ = true;
  return {};
}

// The TUN GUID is needed in both modes; `required` decides only whether a missing profile or Wi-Fi
// GUID is an error. When it is false, a missing Wi-Fi GUID leaves `wifi_guid` at its default, but
// a GUID that is given must still parse.
Result<NativeRequest> ParseRequest(bool required, const Request& request) {
  NativeRequest out;
  Result<win::GUID> tun = NormalizeGUID(request.tun_adapter_guid);
  if (!tun.ok()) return Wrap(tun.error(), "TUNAdapterGUID");
  out.tun_guid = *tun;
  if (!request.public_profile_guid.empty()) {
    Result<win::GUID> profile = NormalizeGUID(request.public_profile_guid);
    if (!profile.ok()) return Wrap(profile.error(), "PublicProfileGUID");
    // A profile is identified by its network adapter's id, so the two must name the same adapter.
    // The parsed values are compared, not the texts.
    if (*profile != out.tun_guid) return MakeError("PublicProfileGUID 不等于 TUN NetworkAdapterId");
  } else if (required) {
    return MakeError("缺少已解析 PublicProfileGUID");
  }
  // A Wi-Fi GUID of blanks counts as missing, whereas the profile GUID above is missing only when
  // empty and one of blanks goes to the parser.
  if (!Blank(request.wifi_adapter_guid)) {
    Result<win::GUID> wifi = NormalizeGUID(request.wifi_adapter_guid);
    if (!wifi.ok()) return Wrap(wifi.error(), "WiFiAdapterGUID");
    out.wifi_guid = *wifi;
  } else if (required) {
    return MakeError("缺少已解析 WiFiAdapterGUID");
  }
  out.generation = request.generation;
  out.ssid = request.ssid;
  out.pass = request.passphrase;
  return out;
}

Result<PrepareResult> Platform::PreparePins(const Context& ctx, const Request& request) {
  if (Error err = CheckOpen()) return err;
  // Looked at before any route is touched, so a call that is already cancelled leaves no pins
  // behind.
  if (Error err = ctx.Err()) return err;
  if (!HasOwnership(request) || request.pins.empty()) {
    return MakeError("PreparePins 缺少 ownership generation/attempt/pins");
  }
  if (Error err = ApplyPins(request.pins, request.attempt_id)) {
    return Wrap(err, "代理 endpoint pin route");
  }
  return PrepareResult{request.pins};
}

Result<Inspection> Platform::Inspect(const Context& ctx, const Request& request) {
  if (Error err = CheckOpen()) return err;
  Result<NativeRequest> native = ParseRequest(false, request);
  if (!native.ok()) return native.error();
  // The id is not trimmed here: one of blanks still names an attempt.
  Error pins = request.attempt_id.empty() ? InspectPinsAbsent(request.pins)
                                          : VerifyPins(request.pins, request.attempt_id);
  // A pin failure ends the inspection before an apartment thread is used.
  if (pins) return pins;
  MtaResult<Inspection> mapped = RunMTA<Inspection>(
      ctx,
      [timing = timing_, native = *native](const Context& c) {
        MtaResult<Inspection> r;
        NativeInspection inspection;
        // `inspection` holds COM references, so it is filled, mapped and released within this one
        // task on the apartment thread. Only the mapped record, made of texts and numbers, leaves
        // it.
        r.err = InspectNative(c, timing, native, &inspection);
        if (!r.err) r.value = MapInspection(inspection);
        // Runs after a failure too, since an inspection that broke off may already hold
        // references.
        inspection.Release();
        return r;
      },
      timing_.runner_grace);
  if (mapped.err) return mapped.err;
  return std::move(mapped.value);
}

Result<Snapshot> Platform::Status(const Context& ctx, const Request& request) {
  if (Error err = CheckOpen()) return err;
  Result<NativeRequest> native = ParseRequest(true, request);
  if (!native.ok()) return native.error();
  MtaResult<NativeSnapshot> read = RunMTA<NativeSnapshot>(
      ctx,
      [timing = timing_, native = *native](const Context& c) {
        return StatusNative(c, timing, native);
      },
      timing_.runner_grace);
  if (read.err) return read.err;
  Snapshot snapshot = MapSnapshot(read.value);
  // An off hotspot needs no route to its proxy servers.
  if (snapshot.operational_state != kStateOff) {
    // Reached for every state but off, so a state that is neither on nor off still needs its pins
    // proved.
    if (Error err = VerifyPins(request.pins, request.attempt_id)) return err;
  }
  return snapshot;
}

Result<std::vector<Client>> Platform::Clients(const Context& ctx, const Request& request) {
  if (Error err = CheckOpen()) return err;
  Result<NativeRequest> native = ParseRequest(true, request);
  if (!native.ok()) return native.error();
  MtaResult<std::vector<NativeClient>> read = RunMTA<std::vector<NativeClient>>(
      ctx,
      [timing = timing_, native = *native](const Context& c) {
        return ClientsNative(c, timing, native);
      },
      timing_.runner_grace);
  if (read.err) return read.err;
  std::vector<Client> clients;
  clients.reserve(read.value.size());
  // Only the MAC address is known at this level; the client's second field stays empty.
  for (const NativeClient& c : read.value) clients.push_back(Client{c.mac, {}});
  return clients;
}

// The context is ignored, so pins can still be removed for a caller whose context has ended. The
// adapter GUIDs are not parsed either: generation, attempt and pins are enough.
Result<ReleaseResult> Platform::Release(const Context&, const Request& request) {
  if (Error err = CheckOpen()) return err;
  if (!HasOwnership(request)) return MakeError("Release 缺少 ownership generation/attempt");
  if (Error err = RemovePins(request.pins, request.attempt_id)) {
    return Wrap(err, "撤 endpoint pins");
  }
  return ReleaseResult{request.pins};
}

Result<StopResult> Platform::StopTethering(const Context& ctx, const Request& request) {
  if (Error err = CheckOpen()) return err;
  Result<NativeRequest> native = ParseRequest(true, request);
  if (!native.ok()) return native.error();
  // Checked before the apartment work, so a request without an owner cannot turn the hotspot off.
  if (!HasOwnership(request)) return MakeError("Stop 缺少 ownership generation/attempt");
  MtaResult<NativeStopResult> stopped = RunMTA<NativeStopResult>(
      ctx,
      [timing = timing_, native = *native](const Context& c) {
        return StopNative(c, timing, native);
      },
      timing_.runner_grace);
  if (stopped.err) return stopped.err;
  // A stop that reports no error is not yet enough: the snapshot must show state 2, which is off.
  // With state 1, for example, the caller gets an error naming that state instead of a StopResult.
  if (stopped.value.snapshot.state != 2) {
    return MakeError(StrCat("Stop 未证明 Off: ", StateName(stopped.value.snapshot.state)));
  }
  return StopResult{MapSnapshot(stopped.value.snapshot), kOperationSuccess, ""};
}

Result<std::unique_ptr<NetworkStatusSubscription>> Platform::SubscribeNetworkStatus(
    const Context& ctx) {
  if (Error err = CheckOpen()) return err;
  return SubscribeNetworkStatusNative(ctx, timing_);
}

}  // namespace vx::modernhotspot::winrt
