/*
 * Stands in for the Windows hotspot platform: each call can be held, given a scripted answer,
 * passed to a handler, or answered by a small model of one PC. The public methods all go through
 * Enter, which records the call and picks the answer, and fall back to a Model function when it
 * gives none. The model's state is world_, guarded by mu_ and, if a world file is set, read from
 * it before use and written back after a change, so that two processes can share it.
 * MakeFakePlatform chooses which optional interfaces the object has.
 */
#include "fake_platform.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "base/json.h"
#include "modernhotspot/identity.h"
#include "modernhotspot/op_error.h"

namespace vx::modernhotspot::testing {

std::string_view FakeOpName(FakeOp op) {
  switch (op) {
    case FakeOp::kClients:
      return "Clients";
    case FakeOp::kClose:
      return "Close";
    case FakeOp::kInspect:
      return "Inspect";
    case FakeOp::kPreparePins:
      return "PreparePins";
    case FakeOp::kRelease:
      return "Release";
    case FakeOp::kStart:
      return "Start";
    case FakeOp::kStatus:
      return "Status";
    case FakeOp::kStopTethering:
      return "StopTethering";
    case FakeOp::kSubscribeNetworkStatus:
      return "SubscribeNetworkStatus";
    case FakeOp::kInspectTUNReadiness:
      return "InspectTUNReadiness";
    case FakeOp::kPrepareStartRecovery:
      return "PrepareStartRecovery";
  }
  return "?";
}

// released_ stays set, so a release that comes before the call arrives lets that call straight
// through.
void FakeHold::Release() {
  {
    std::lock_guard lk(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

// entered_ is never cleared: once the call has arrived this returns true at once, even if the call
// has already left.
bool FakeHold::WaitEntered(SteadyDuration timeout) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [this] { return entered_; });
}

bool FakeHold::WaitLeft(SteadyDuration timeout) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [this] { return left_; });
}

// Returns true if the call may go on to its answer, false if it must fail. kIgnoringContext waits
// for the release alone. kUntilReleased gives true on release and false when the context ends
// first. kUntilContextEnds gives false either way, so releasing it still fails the call.
bool FakeHold::Block(const Context& ctx) {
  std::unique_lock lk(mu_);
  entered_ = true;
  // Wakes WaitEntered before the wait below starts. The test can then act knowing that the call is
  // inside.
  cv_.notify_all();
  auto released = [this] { return released_; };
  bool answer = false;
  switch (mode_) {
    case HoldMode::kIgnoringContext:
      cv_.wait(lk, released);
      answer = true;
      break;
    case HoldMode::kUntilReleased:
      answer = cv_.wait(lk, ctx.StopToken(), released);
      break;
    case HoldMode::kUntilContextEnds:
      cv_.wait(lk, ctx.StopToken(), released);
      break;
  }
  left_ = true;
  cv_.notify_all();
  return answer;
}

// The generation never goes back, but the queue is offered the value as given: after Change(5),
// Change(3) leaves generation() at 5 and offers 3.
void FakeSubscription::Change(uint64_t generation) {
  {
    std::lock_guard lk(mu_);
    generation_ = std::max(generation_, generation);
  }
  changes_.Offer(generation);
}

uint64_t FakeSubscription::generation() const {
  std::lock_guard lk(mu_);
  return generation_;
}

bool FakeSubscription::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

int FakeSubscription::close_count() const {
  std::lock_guard lk(mu_);
  return close_count_;
}

void FakeSubscription::SetCloseError(Error err) {
  std::lock_guard lk(mu_);
  close_error_ = std::move(err);
}

// Calls after the first are counted too and return the same set error, so a test can see through
// close_count() how often the backend closed it.
Error FakeSubscription::CloseOnce() {
  {
    std::lock_guard lk(mu_);
    ++close_count_;
    closed_ = true;
  }
  // closed_ is set before this, so a reader woken by the closing queue already finds closed()
  // true.
  changes_.Close();
  std::lock_guard lk(mu_);
  return close_error_;
}

namespace {

// What the backend holds: the subscription as the platform hands it out.
class SubscriptionHandle final : public NetworkStatusSubscription {
 public:
  // Shares ownership with the platform's list, so a test can still inspect the subscription after
  // the backend has dropped its handle.
  explicit SubscriptionHandle(std::shared_ptr<FakeSubscription> s) : s_(std::move(s)) {}
  ChangeQueue& Changes() override { return s_->changes(); }
  Error Close() override { return s_->CloseOnce(); }
  uint64_t Generation() override { return s_->generation(); }

 private:
  std::shared_ptr<FakeSubscription> s_;
};

// Builds a failed answer of the type each call returns. Start is special because its answer
// carries a result beside the error; the others are made from the error alone.
template <FakeOp Op>
FakeAnswer<Op> FailAnswer(const Error& err) {
  if constexpr (Op == FakeOp::kStart) {
    return StartAnswer{StartResult{}, err};
  } else {
    return FakeAnswer<Op>(err);
  }
}

}  // namespace

// One queue of holds per operation, indexed by the enum value, so kFakeOpCount must cover every
// FakeOp.
FakePlatform::FakePlatform(FakeOptions options)
    : options_(std::move(options)), holds_(kFakeOpCount) {}

// Each hold catches one call. Two holds on the same operation catch the next two calls in the
// order they were added.
std::shared_ptr<FakeHold> FakePlatform::HoldNext(FakeOp op, HoldMode mode) {
  auto hold = std::make_shared<FakeHold>(mode);
  std::lock_guard lk(mu_);
  holds_[static_cast<size_t>(op)].push_back(hold);
  return hold;
}

std::vector<FakeCall> FakePlatform::Calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

std::vector<FakeCall> FakePlatform::CallsOf(FakeOp op) const {
  std::lock_guard lk(mu_);
  std::vector<FakeCall> out;
  for (const FakeCall& c : calls_) {
    if (c.op == op) out.push_back(c);
  }
  return out;
}

size_t FakePlatform::CountOf(FakeOp op) const {
  std::lock_guard lk(mu_);
  return std::count_if(calls_.begin(), calls_.end(), [&](const FakeCall& c) { return c.op == op; });
}

// Counts all calls since the fake was made, not those after this one began. A call is counted on
// entry, so it may still be held or running when this returns true.
bool FakePlatform::WaitForCount(FakeOp op, size_t n, SteadyDuration timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] {
    return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(),
                                             [&](const FakeCall& c) { return c.op == op; })) >= n;
  });
}

// Reads the file first, so the copy includes what another process has changed.
FakeWorld FakePlatform::world() const {
  std::lock_guard lk(mu_);
  SyncInLocked();
  return world_;
}

void FakePlatform::SetWorld(FakeWorld world) {
  std::lock_guard lk(mu_);
  world_ = std::move(world);
  SyncOutLocked();
}

// The caller holds mu_. What the file holds replaces world_ completely; a file that cannot be read
// or parsed leaves it as it is. It is const because the reading methods call it too.
void FakePlatform::SyncInLocked() const {
  if (options_.world_file.empty()) return;
  auto text = fs::ReadFile(options_.world_file);
  if (!text.ok()) return;  // nothing written yet: the world as it is
  auto doc = ParseJson(*text);
  if (!doc.ok()) return;
  const nlohmann::json& j = *doc;
  // Filled aside and moved in at the end: at() throws on a missing key, and world_ then stays
  // whole.
  FakeWorld w;
  for (const auto& held : j.at("pins")) {
    const auto& p = held.at("pin");
    w.pins.push_back({RoutePin{.ip = p.at("ip"),
                               .interface_guid = p.at("interface_guid"),
                               .interface_luid = p.at("interface_luid"),
                               .interface_index = p.at("interface_index"),
                               .gateway = p.at("gateway")},
                      held.at("owner")});
  }
  w.state = OperationalState(j.at("state").get<std::string>());
  w.ssid = j.at("ssid");
  w.public_profile_guid = j.at("public_profile_guid");
  w.wifi_adapter_guid = j.at("wifi_adapter_guid");
  w.client_count = j.at("client_count");
  world_ = std::move(w);
}

// The caller holds mu_. The keys must match those SyncInLocked reads, so a new field of the world
// has to be added in both places.
void FakePlatform::SyncOutLocked() const {
  if (options_.world_file.empty()) return;
  nlohmann::json pins = nlohmann::json::array();
  for (const FakeWorld::HeldPin& held : world_.pins) {
    pins.push_back({{"pin",
                     {{"ip", held.pin.ip},
                      {"interface_guid", held.pin.interface_guid},
                      {"interface_luid", held.pin.interface_luid},
                      {"interface_index", held.pin.interface_index},
                      {"gateway", held.pin.gateway}}},
                    {"owner", held.owner}});
  }
  nlohmann::json j = {{"pins", pins},
                      {"state", world_.state.str()},
                      {"ssid", world_.ssid},
                      {"public_profile_guid", world_.public_profile_guid},
                      {"wifi_adapter_guid", world_.wifi_adapter_guid},
                      {"client_count", world_.client_count}};
  (void)fs::WriteFileAtomic(options_.world_file, DumpJson(j));
}

std::vector<std::shared_ptr<FakeSubscription>> FakePlatform::subscriptions() const {
  std::lock_guard lk(mu_);
  return subscriptions_;
}

Error FakePlatform::ClosedError() const { return MakeError("fake platform closed"); }

// Common entry of every platform call. The order is: record, wait in a hold, take a scripted
// answer, refuse if closed, ask the handler. An empty optional means none of these answered and
// the caller should run the model. context_error is set only when a hold ended the call.
template <FakeOp Op>
std::optional<FakeAnswer<Op>> FakePlatform::Enter(const Context& ctx, FakeCall call,
                                                  Error* context_error) {
  constexpr size_t kIndex = static_cast<size_t>(Op);
  std::shared_ptr<FakeHold> hold;
  {
    // Recording and taking the hold happen under one lock, so concurrent calls each get their own
    // hold. Recording comes before the wait, which lets WaitForCount see a call that is still
    // held.
    std::lock_guard lk(mu_);
    calls_.push_back(call);
    auto& holds = holds_[kIndex];
    if (!holds.empty()) {
      hold = holds.front();
      holds.pop_front();
    }
  }
  cv_.notify_all();
  // Waits without mu_, so other calls and the test's own queries go on meanwhile. A call that
  // fails here leaves the scripted answers for the next one.
  if (hold && !hold->Block(ctx)) {
    *context_error = ctx.Err() ? ctx.Err() : MakeError("fake hold released");
    return FailAnswer<Op>(*context_error);
  }
  FakeHandler<Op> handler;
  {
    std::lock_guard lk(mu_);
    auto& slot = std::get<kIndex>(slots_);
    // Scripted answers come before the closed check, so they are given even after Close. Each
    // serves one call.
    if (!slot.scripted.empty()) {
      FakeAnswer<Op> answer = std::move(slot.scripted.front());
      slot.scripted.pop_front();
      return answer;
    }
    // Close itself is exempt, so closing again is not an error.
    if (closed_ && Op != FakeOp::kClose) return FailAnswer<Op>(ClosedError());
    handler = slot.handler;
  }
  // The handler was copied under the lock and runs outside it, so it may call world() or
  // SetWorld(), which take mu_ themselves.
  if (handler) return handler(call);
  return std::nullopt;
}

// The model.

Result<Inspection> FakePlatform::ModelInspect(const Request& request) const {
  // Any TUN adapter asked for has exactly one matching profile, under the GUID of the request. The
  // Wi-Fi adapter matches if the request names none or names the fake's own; otherwise its count
  // and GUID keep their defaults.
  Inspection in;
  in.profile_source = kProfileSourceConnectionProfiles;
  in.profile_candidate_count = 1;
  in.profile_match_count = 1;
  in.profile =
      Profile{.guid = request.tun_adapter_guid, .name = "vudud", .connectivity = "internet"};
  if (request.wifi_adapter_guid.empty() ||
      SameID(request.wifi_adapter_guid, options_.wifi_adapter_guid)) {
    in.wifi_match_count = 1;
    in.wifi_adapter.guid = options_.wifi_adapter_guid;
  }
  in.capability = kCapabilityEnabled;
  return in;
}

TUNReadiness ReadyTUN() {
  return TUNReadiness{.probed = true,
                      .guid_matched = true,
                      .luid_matched = true,
                      .if_index_matched = true,
                      .oper_status = kTunOperUp,
                      .media_state = kTunMediaConnected,
                      .compartment = kTunCompartmentDefault,
                      .unicast_address_count = 1,
                      .target_route_count = 1,
                      .metric_known = true,
                      .interface_metric = 5};
}

TUNReadiness FakePlatform::ModelReadiness(const Request&) const { return ReadyTUN(); }

// Takes mu_, so it must not be called with the lock held. While the hotspot is off the names and
// the client count are left out, although world_ may still hold those of the last start.
Snapshot FakePlatform::ModelSnapshot() const {
  std::lock_guard lk(mu_);
  SyncInLocked();
  Snapshot s;
  s.operational_state = world_.state;
  s.radio_state = kRadioOn;
  s.wifi_match_count = 1;
  if (world_.state != kStateOff) {
    s.ssid = world_.ssid;
    s.public_profile_guid = world_.public_profile_guid;
    s.wifi_adapter_guid = world_.wifi_adapter_guid;
    s.client_count = world_.client_count;
  }
  return s;
}

// Builds the answer of a successful start from the request alone, without reading or changing
// world_.
StartAnswer FakePlatform::ModelStartAnswer(const Request& request) const {
  StartAnswer a;
  WinRTOperationTrace& t = a.result.operation;
  t.operation_generation = request.generation;
  // Holds for ModelStart because it comes here only after finding the hotspot off.
  t.pre.tethering_state = kStateOff;
  t.pre.requested_band = kBand24GHz;
  t.pre.band_readback = kBand24GHz;
  t.result.status = kWinRTStatusSuccess;
  t.result.status_code = 0;
  a.result.operation_status = kOperationSuccess;
  a.result.snapshot = Snapshot{.operational_state = kStateOn,
                               .ssid = request.ssid,
                               .public_profile_guid = request.public_profile_guid,
                               .wifi_adapter_guid = request.wifi_adapter_guid,
                               .radio_state = kRadioOn,
                               .wifi_match_count = 1};
  a.result.applied_pins = request.pins;
  return a;
}

// Any state but off is refused as a foreign hotspot, whoever started it, so a second start by the
// same attempt fails too. A refusal leaves the world as it was and reports the state it found.
StartAnswer FakePlatform::ModelStart(const Request& request) {
  {
    std::lock_guard lk(mu_);
    SyncInLocked();
    if (world_.state != kStateOff) {
      StartAnswer a;
      WinRTOperationTrace& t = a.result.operation;
      t.operation_generation = request.generation;
      t.pre.tethering_state = world_.state;
      t.result.status = kWinRTStatusAlreadyOn;
      t.result.status_code = 9;
      a.result.operation_status = kOperationNotOwned;
      a.error = NewWinRTOperationError(kCodeForeignHotspot, {}, t);
      return a;
    }
    world_.state = kStateOn;
    world_.ssid = request.ssid;
    world_.public_profile_guid = request.public_profile_guid;
    world_.wifi_adapter_guid = request.wifi_adapter_guid;
    SyncOutLocked();
  }
  return ModelStartAnswer(request);
}

// The caller holds mu_ and has synced the world. Pins are compared by PinKey, so a pin with the
// same key conflicts only when its owner is a different attempt.
bool FakePlatform::HeldByAnotherLocked(const Request& request) const {
  return std::any_of(request.pins.begin(), request.pins.end(), [&](const RoutePin& pin) {
    return std::any_of(world_.pins.begin(), world_.pins.end(), [&](const FakeWorld::HeldPin& h) {
      return PinKey(h.pin) == PinKey(pin) && h.owner != request.attempt_id;
    });
  });
}

// All or nothing: the conflict check covers every pin before the first is added. Preparing again
// for the same attempt adds nothing and succeeds.
Result<PrepareResult> FakePlatform::ModelPreparePins(const Request& request) {
  std::lock_guard lk(mu_);
  SyncInLocked();
  if (HeldByAnotherLocked(request)) return MakeError("route pin owned by another attempt");
  for (const RoutePin& pin : request.pins) {
    // Looks at the growing list, so a pin named twice in one request is added once.
    bool held =
        std::any_of(world_.pins.begin(), world_.pins.end(),
                    [&](const FakeWorld::HeldPin& h) { return PinKey(h.pin) == PinKey(pin); });
    if (!held) world_.pins.push_back({pin, request.attempt_id});
  }
  SyncOutLocked();
  return PrepareResult{request.pins};
}

Result<ReleaseResult> FakePlatform::ModelRelease(const Request& request) {
  std::lock_guard lk(mu_);
  SyncInLocked();
  // The erase below matches by key and ignores the owner, so this check is what keeps another
  // attempt's pins in place.
  if (HeldByAnotherLocked(request)) return MakeError("route pin owned by another attempt");
  std::erase_if(world_.pins, [&](const FakeWorld::HeldPin& h) {
    return std::any_of(request.pins.begin(), request.pins.end(),
                       [&](const RoutePin& p) { return PinKey(p) == PinKey(h.pin); });
  });
  SyncOutLocked();
  // Echoes the pins asked for. Releasing one that is not held is no error, which makes a repeated
  // release succeed.
  return ReleaseResult{request.pins};
}

// Turns the hotspot off whoever started it, and succeeds if it was off already. The SSID and the
// GUIDs stay in world_.
Result<StopResult> FakePlatform::ModelStop() {
  {
    std::lock_guard lk(mu_);
    SyncInLocked();
    world_.state = kStateOff;
    world_.client_count = 0;
    SyncOutLocked();
  }
  // ModelSnapshot takes mu_ again, so the block above has to end first.
  return StopResult{.snapshot = ModelSnapshot(), .operation_status = kOperationSuccess};
}

// Platform.

Result<std::vector<Client>> FakePlatform::Clients(const Context& ctx, const Request& request) {
  // Enter also puts a hold's error into its answer, so this copy is not read here or in the calls
  // below.
  Error held;
  if (auto a = Enter<FakeOp::kClients>(ctx, {FakeOp::kClients, request, {}}, &held)) return *a;
  // The model lists no clients, even when the world's client_count is above zero.
  return std::vector<Client>{};
}

Error FakePlatform::Close() {
  Error held;
  auto a = Enter<FakeOp::kClose>(Context::Background(), {FakeOp::kClose, {}, {}}, &held);
  {
    // Set only after Enter returns, so calls made while a Close is held are still answered. It is
    // set even when the Close was scripted to fail.
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  return a ? *a : Error();
}

Result<Inspection> FakePlatform::Inspect(const Context& ctx, const Request& request) {
  Error held;
  if (auto a = Enter<FakeOp::kInspect>(ctx, {FakeOp::kInspect, request, {}}, &held)) return *a;
  return ModelInspect(request);
}

Result<PrepareResult> FakePlatform::PreparePins(const Context& ctx, const Request& request) {
  Error held;
  if (auto a = Enter<FakeOp::kPreparePins>(ctx, {FakeOp::kPreparePins, request, {}}, &held)) {
    return *a;
  }
  return ModelPreparePins(request);
}

Result<ReleaseResult> FakePlatform::Release(const Context& ctx, const Request& request) {
  Error held;
  if (auto a = Enter<FakeOp::kRelease>(ctx, {FakeOp::kRelease, request, {}}, &held)) return *a;
  return ModelRelease(request);
}

StartAnswer FakePlatform::Start(const Context& ctx, const Request& request) {
  Error held;
  if (auto a = Enter<FakeOp::kStart>(ctx, {FakeOp::kStart, request, {}}, &held)) return *a;
  return ModelStart(request);
}

Result<Snapshot> FakePlatform::Status(const Context& ctx, const Request& request) {
  Error held;
  if (auto a = Enter<FakeOp::kStatus>(ctx, {FakeOp::kStatus, request, {}}, &held)) return *a;
  return ModelSnapshot();
}

Result<StopResult> FakePlatform::StopTethering(const Context& ctx, const Request& request) {
  Error held;
  if (auto a = Enter<FakeOp::kStopTethering>(ctx, {FakeOp::kStopTethering, request, {}}, &held)) {
    return *a;
  }
  return ModelStop();
}

Result<std::unique_ptr<NetworkStatusSubscription>> FakePlatform::DoSubscribeNetworkStatus(
    const Context& ctx) {
  Error held;
  auto a =
      Enter<FakeOp::kSubscribeNetworkStatus>(ctx, {FakeOp::kSubscribeNetworkStatus, {}, {}}, &held);
  // Only an error ends the call here. An answer without one goes on to make a subscription, as the
  // model does.
  if (a && *a) return *a;
  auto s = std::make_shared<FakeSubscription>();
  {
    // Kept in the order they were made, so a test finds the first at index 0. Refused calls add
    // nothing.
    std::lock_guard lk(mu_);
    subscriptions_.push_back(s);
  }
  return std::unique_ptr<NetworkStatusSubscription>(std::make_unique<SubscriptionHandle>(s));
}

Result<TUNReadiness> FakePlatform::DoInspectTUNReadiness(const Context& ctx,
                                                         const Request& request) {
  Error held;
  if (auto a = Enter<FakeOp::kInspectTUNReadiness>(ctx, {FakeOp::kInspectTUNReadiness, request, {}},
                                                   &held)) {
    return *a;
  }
  return ModelReadiness(request);
}

// The action goes into the recorded call, where a test can check it. The model itself does nothing
// and succeeds.
Error FakePlatform::DoPrepareStartRecovery(const Context& ctx, const Request& request,
                                           const WinRTAction& action) {
  Error held;
  if (auto a = Enter<FakeOp::kPrepareStartRecovery>(
          ctx, {FakeOp::kPrepareStartRecovery, request, action}, &held)) {
    return *a;
  }
  return {};
}

namespace {

// Adds one optional interface to the fake and forwards to its core. The core is the same object
// seen through its other base, so the plain pointer cannot outlive it. The two facets below work
// the same way.
class NetworkFacet : public NetworkStatusPlatform {
 public:
  explicit NetworkFacet(FakePlatform* core) : core_(core) {}
  Result<std::unique_ptr<NetworkStatusSubscription>> SubscribeNetworkStatus(
      const Context& ctx) override {
    return core_->DoSubscribeNetworkStatus(ctx);
  }

 private:
  FakePlatform* core_;
};

class ReadinessFacet : public TUNReadinessPlatform {
 public:
  explicit ReadinessFacet(FakePlatform* core) : core_(core) {}
  Result<TUNReadiness> InspectTUNReadiness(const Context& ctx, const Request& request) override {
    return core_->DoInspectTUNReadiness(ctx, request);
  }

 private:
  FakePlatform* core_;
};

class RecoveryFacet : public StartRecoveryPlatform {
 public:
  explicit RecoveryFacet(FakePlatform* core) : core_(core) {}
  Error PrepareStartRecovery(const Context& ctx, const Request& request,
                             const WinRTAction& action) override {
    return core_->DoPrepareStartRecovery(ctx, request, action);
  }

 private:
  FakePlatform* core_;
};

// Takes the place of a facet left out. The number makes each one a distinct type, since a class
// cannot name the same direct base twice, as it would with two facets missing.
template <int N>
struct NoFacet {
  explicit NoFacet(FakePlatform*) {}
};

// The optional interfaces are part of the type, so a cast from the platform to one of them
// succeeds only if its flag is true.
template <bool kNetwork, bool kReadiness, bool kRecovery>
class FakePlatformWith final : public FakePlatform,
                               public std::conditional_t<kNetwork, NetworkFacet, NoFacet<0>>,
                               public std::conditional_t<kReadiness, ReadinessFacet, NoFacet<1>>,
                               public std::conditional_t<kRecovery, RecoveryFacet, NoFacet<2>> {
 public:
  // FakePlatform is the first base and is built before the facets receive this; they only store
  // the pointer.
  explicit FakePlatformWith(FakeOptions options)
      : FakePlatform(std::move(options)),
        std::conditional_t<kNetwork, NetworkFacet, NoFacet<0>>(this),
        std::conditional_t<kReadiness, ReadinessFacet, NoFacet<1>>(this),
        std::conditional_t<kRecovery, RecoveryFacet, NoFacet<2>>(this) {}
};

// Each MakeWith turns one run-time flag into a template argument. With the choice in
// MakeFakePlatform, three flags lead to 2 x 2 x 2 = 8 concrete types.
template <bool N, bool T>
std::shared_ptr<FakePlatform> MakeWith(bool recovery, FakeOptions options) {
  if (recovery) return std::make_shared<FakePlatformWith<N, T, true>>(std::move(options));
  return std::make_shared<FakePlatformWith<N, T, false>>(std::move(options));
}

template <bool N>
std::shared_ptr<FakePlatform> MakeWith(bool readiness, bool recovery, FakeOptions options) {
  if (readiness) return MakeWith<N, true>(recovery, std::move(options));
  return MakeWith<N, false>(recovery, std::move(options));
}

}  // namespace

std::shared_ptr<FakePlatform> MakeFakePlatform(FakeOptions options) {
  // Copied out first, so that no argument below reads options in the same call that moves it.
  bool readiness = options.tun_readiness;
  bool recovery = options.start_recovery;
  if (options.network_status) return MakeWith<true>(readiness, recovery, std::move(options));
  return MakeWith<false>(readiness, recovery, std::move(options));
}

}  // namespace vx::modernhotspot::testing
