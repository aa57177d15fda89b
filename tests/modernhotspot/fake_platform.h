// A scripted stand-in for the Windows platform, shared by the backend's
// tests. By default it models one PC: pins in force, a hotspot on or off,
// an inspection that finds the TUN's profile and one Wi-Fi adapter. A test
// can script the next answers of an operation, replace its model, make a
// call block, and read the log of the requests received. Each optional
// interface is present or absent as the options say.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "modernhotspot/platform.h"

namespace vx::modernhotspot::testing {

enum class FakeOp {
  kClients,
  kClose,
  kInspect,
  kPreparePins,
  kRelease,
  kStart,
  kStatus,
  kStopTethering,
  kSubscribeNetworkStatus,
  kInspectTUNReadiness,
  kPrepareStartRecovery,
};
inline constexpr size_t kFakeOpCount = 11;
std::string_view FakeOpName(FakeOp op);

struct FakeCall {
  FakeOp op;
  Request request;
  // For PrepareStartRecovery.
  WinRTAction action;
};

template <FakeOp Op>
struct FakeAnswerOf;
template <>
struct FakeAnswerOf<FakeOp::kClients> {
  using type = Result<std::vector<Client>>;
};
template <>
struct FakeAnswerOf<FakeOp::kClose> {
  using type = Error;
};
template <>
struct FakeAnswerOf<FakeOp::kInspect> {
  using type = Result<Inspection>;
};
template <>
struct FakeAnswerOf<FakeOp::kPreparePins> {
  using type = Result<PrepareResult>;
};
template <>
struct FakeAnswerOf<FakeOp::kRelease> {
  using type = Result<ReleaseResult>;
};
template <>
struct FakeAnswerOf<FakeOp::kStart> {
  using type = StartAnswer;
};
template <>
struct FakeAnswerOf<FakeOp::kStatus> {
  using type = Result<Snapshot>;
};
template <>
struct FakeAnswerOf<FakeOp::kStopTethering> {
  using type = Result<StopResult>;
};
// A scripted success makes a new FakeSubscription.
template <>
struct FakeAnswerOf<FakeOp::kSubscribeNetworkStatus> {
  using type = Error;
};
template <>
struct FakeAnswerOf<FakeOp::kInspectTUNReadiness> {
  using type = Result<TUNReadiness>;
};
template <>
struct FakeAnswerOf<FakeOp::kPrepareStartRecovery> {
  using type = Error;
};
template <FakeOp Op>
using FakeAnswer = typename FakeAnswerOf<Op>::type;
template <FakeOp Op>
using FakeHandler = std::function<FakeAnswer<Op>(const FakeCall&)>;

// How a held call waits before it answers.
enum class HoldMode {
  // Until released (then it answers as usual) or its context ends (then it
  // fails with the context's error).
  kUntilReleased,
  // Until its context ends, then it fails with the context's error; a
  // release frees it too.
  kUntilContextEnds,
  // Until released, whatever its context does; then it answers as usual.
  kIgnoringContext,
};

class FakeHold {
 public:
  explicit FakeHold(HoldMode mode) : mode_(mode) {}
  HoldMode mode() const { return mode_; }
  void Release();
  // True once a call has entered the hold (waits at most `timeout`).
  bool WaitEntered(SteadyDuration timeout);
  // True once the held call has left it (waits at most `timeout`).
  bool WaitLeft(SteadyDuration timeout);

  // Used by the fake: blocks the call; true when it was released, false
  // when its context ended first.
  bool Block(const Context& ctx);

 private:
  const HoldMode mode_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool released_ = false;
  bool entered_ = false;
  bool left_ = false;
};

// The test's side of one subscription.
class FakeSubscription {
 public:
  ChangeQueue& changes() { return changes_; }
  // Raises the generation and offers it.
  void Change(uint64_t generation);
  uint64_t generation() const;
  bool closed() const;
  int close_count() const;
  // The error every Close gives.
  void SetCloseError(Error err);

  // Used by the handle.
  Error CloseOnce();

 private:
  ChangeQueue changes_;
  mutable std::mutex mu_;
  uint64_t generation_ = 0;
  bool closed_ = false;
  int close_count_ = 0;
  Error close_error_;
};

// The PC the fake models.
struct FakeWorld {
  struct HeldPin {
    RoutePin pin;
    std::string owner;  // attempt id
  };
  std::vector<HeldPin> pins;
  OperationalState state = kStateOff;
  std::string ssid;
  std::string public_profile_guid;
  std::string wifi_adapter_guid;
  int64_t client_count = 0;
};

struct FakeOptions {
  bool network_status = true;
  bool tun_readiness = true;
  bool start_recovery = true;
  // The Wi-Fi adapter the model's inspection finds.
  std::string wifi_adapter_guid = "{5B0A6C2E-1F3D-4E8A-9C7B-2D6E8F0A1B3C}";
  // When set, a file on the simulated machine that holds the modelled PC,
  // read before and written after every change, so that fakes in a child
  // process and in its parent see one PC.
  std::string world_file;
};

class FakePlatform : public Platform {
 public:
  explicit FakePlatform(FakeOptions options);

  // The next call of Op answers `answer` instead of the model (answers
  // queue up, oldest first).
  template <FakeOp Op>
  void Script(FakeAnswer<Op> answer) {
    std::lock_guard lk(mu_);
    std::get<static_cast<size_t>(Op)>(slots_).scripted.push_back(std::move(answer));
  }
  // Every later call of Op without a scripted answer asks `handler`.
  template <FakeOp Op>
  void SetHandler(FakeHandler<Op> handler) {
    std::lock_guard lk(mu_);
    std::get<static_cast<size_t>(Op)>(slots_).handler = std::move(handler);
  }
  // The next call of `op` blocks as `mode` says (holds queue up too).
  std::shared_ptr<FakeHold> HoldNext(FakeOp op, HoldMode mode);

  std::vector<FakeCall> Calls() const;
  std::vector<FakeCall> CallsOf(FakeOp op) const;
  size_t CountOf(FakeOp op) const;
  // True once `op` has been called `n` times (waits at most `timeout`).
  bool WaitForCount(FakeOp op, size_t n, SteadyDuration timeout) const;

  FakeWorld world() const;
  void SetWorld(FakeWorld world);
  std::vector<std::shared_ptr<FakeSubscription>> subscriptions() const;

  // The model's answers, for handlers that change one field.
  Result<Inspection> ModelInspect(const Request& request) const;
  TUNReadiness ModelReadiness(const Request& request) const;
  StartAnswer ModelStartAnswer(const Request& request) const;
  Snapshot ModelSnapshot() const;

  // Platform.
  Result<std::vector<Client>> Clients(const Context& ctx, const Request& request) override;
  Error Close() override;
  Result<Inspection> Inspect(const Context& ctx, const Request& request) override;
  Result<PrepareResult> PreparePins(const Context& ctx, const Request& request) override;
  Result<ReleaseResult> Release(const Context& ctx, const Request& request) override;
  StartAnswer Start(const Context& ctx, const Request& request) override;
  Result<Snapshot> Status(const Context& ctx, const Request& request) override;
  Result<StopResult> StopTethering(const Context& ctx, const Request& request) override;

  // The optional interfaces, reached through their facets.
  Result<std::unique_ptr<NetworkStatusSubscription>> DoSubscribeNetworkStatus(const Context& ctx);
  Result<TUNReadiness> DoInspectTUNReadiness(const Context& ctx, const Request& request);
  Error DoPrepareStartRecovery(const Context& ctx, const Request& request,
                               const WinRTAction& action);

 private:
  template <FakeOp Op>
  struct Slot {
    std::deque<FakeAnswer<Op>> scripted;
    FakeHandler<Op> handler;
  };
  using Slots = std::tuple<Slot<FakeOp::kClients>, Slot<FakeOp::kClose>, Slot<FakeOp::kInspect>,
                           Slot<FakeOp::kPreparePins>, Slot<FakeOp::kRelease>, Slot<FakeOp::kStart>,
                           Slot<FakeOp::kStatus>, Slot<FakeOp::kStopTethering>,
                           Slot<FakeOp::kSubscribeNetworkStatus>,
                           Slot<FakeOp::kInspectTUNReadiness>, Slot<FakeOp::kPrepareStartRecovery>>;

  // Logs the call, blocks it when a hold waits, and gives the scripted or
  // handled answer; nothing when the model is to answer. `held_out` is set
  // when a hold ended by the context.
  template <FakeOp Op>
  std::optional<FakeAnswer<Op>> Enter(const Context& ctx, FakeCall call, Error* context_error);
  Error ClosedError() const;
  // The world from its file, and back (with mu_ held).
  void SyncInLocked() const;
  void SyncOutLocked() const;

  // The model.
  bool HeldByAnotherLocked(const Request& request) const;
  Result<PrepareResult> ModelPreparePins(const Request& request);
  Result<ReleaseResult> ModelRelease(const Request& request);
  StartAnswer ModelStart(const Request& request);
  Result<StopResult> ModelStop();

  const FakeOptions options_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Slots slots_;
  std::vector<std::deque<std::shared_ptr<FakeHold>>> holds_;
  std::vector<FakeCall> calls_;
  mutable FakeWorld world_;
  std::vector<std::shared_ptr<FakeSubscription>> subscriptions_;
  bool closed_ = false;
};

// A probed TUN that is ready in every respect.
TUNReadiness ReadyTUN();

// A fake with the optional interfaces that `options` asks for.
std::shared_ptr<FakePlatform> MakeFakePlatform(FakeOptions options = {});

}  // namespace vx::modernhotspot::testing
