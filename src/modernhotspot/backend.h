// The modern hotspot backend: at most one attempt at a time, prepared
// (route pins applied and proven, journal at "pins_active"), then started
// on the TUN's connection profile as a Session, stopped and released. Every
// stage is journaled before it is acted on, so Recover can finish what a
// dead process left.
//
// Locks: the backend's lock is held across Prepare's platform and journal
// calls and across the whole profile wait of StartWithTUN (bounded, see
// kInspectionAllowance); a session's own lock only for its fields; the
// journal store's lock always inside the backend's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "modernhotspot/diagnostic.h"
#include "modernhotspot/feature_gate.h"
#include "modernhotspot/journal_store.h"
#include "modernhotspot/platform.h"
#include "modernhotspot/records.h"
#include "modernhotspot/waits.h"

namespace vx::modernhotspot {

class PreparedAttempt;
class Session;

inline constexpr SteadyDuration kDefaultStartTimeout = std::chrono::seconds(30);
inline constexpr SteadyDuration kDefaultStopTimeout = std::chrono::seconds(15);
inline constexpr SteadyDuration kDefaultProfileReadyTimeout = std::chrono::seconds(15);
inline constexpr SteadyDuration kDefaultProfilePollInterval = std::chrono::seconds(1);
inline constexpr SteadyDuration kDefaultProfileStableWindow = std::chrono::seconds(2);
// The profile wait holds the backend's lock; its platform calls share one
// context that ends this long after the wait's own time-out, so a call that
// never returns cannot hold Close, Recover and Diagnostics for ever.
inline constexpr SteadyDuration kInspectionAllowance = std::chrono::seconds(10);
// SubscribeNetworkStatus runs under the backend's lock too.
inline constexpr SteadyDuration kSubscribeTimeout = std::chrono::seconds(5);
inline constexpr size_t kMaxDiagnostics = 64;

struct BackendOptions {
  std::shared_ptr<Platform> platform;
  // Absent: every Prepare is refused as disabled.
  std::shared_ptr<FeatureGate> gate;
  std::shared_ptr<JournalStore> journal;
  // 0 or less: the default.
  SteadyDuration start_timeout{};
  SteadyDuration stop_timeout{};
  // 0: the default; negative: no waiting at all.
  SteadyDuration profile_ready_timeout{};
  SteadyDuration profile_poll_interval{};
  SteadyDuration profile_stable_window{};
  // 0 or less: the named defaults above.
  SteadyDuration inspection_allowance{};
  SteadyDuration subscribe_timeout{};
  // Wall clock for journal times; absent: the system clock.
  std::function<WallTime()> now;
  // Steady clock for elapsed times of the waits and the start; absent: the
  // process's steady clock.
  std::function<SteadyTime()> steady_now;
  // Absent: RandomAttemptID.
  std::function<Result<std::string>()> new_attempt_id;
  // Absent: WaitContext and WaitProfileSignal.
  WaitFunc wait;
  WaitProfileFunc wait_profile;
};

// What StartWithTUN gives: a session whenever the attempt was handed over,
// also together with an error.
struct StartedSession {
  std::shared_ptr<Session> session;
  Error error;
};

class Backend : public std::enable_shared_from_this<Backend> {
 public:
  // "nil modern hotspot platform", then "nil modern hotspot journal".
  static Result<std::shared_ptr<Backend>> New(BackendOptions options);
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Pins the routes to the proxy endpoints and journals them: exactly one
  // of the attempt and the error.
  Result<std::shared_ptr<PreparedAttempt>> Prepare(const Context& ctx,
                                                   const PrepareRequest& request);

  // The last 64 records, oldest first. The traces they point to are shared
  // and never changed.
  std::vector<Diagnostic> Diagnostics() const;

  // Finishes, from the journal alone, an attempt that a dead process (or a
  // failed teardown) left: stops the hotspot when it is proven this
  // attempt's, removes the pins, deletes the journal. The context bounds
  // it all; each stop and release step also has the stop time-out.
  Error Recover(const Context& ctx);

  // The controller's reset: refused as Recover is; removes the pins a
  // journal records (owned ones only, within the stop time-out), then the
  // journal whatever that gave. Never touches the hotspot.
  Error ResetJournal(const Context& ctx);

  // Shuts the backend down once: stops a running session (its pins and
  // journal stay for the next Recover), aborts an attempt whose TUN was
  // never attached, closes the platform; the errors joined in that order.
  Error Close();

  // StopTethering of the current session (none without one); Release of
  // the current session, else of the prepared attempt, else none.
  Error StopTethering(const Context& ctx);
  Error Release(const Context& ctx);

  // The settings in force after the defaults.
  SteadyDuration start_timeout() const { return o_.start_timeout; }
  SteadyDuration stop_timeout() const { return o_.stop_timeout; }
  SteadyDuration profile_ready_timeout() const { return o_.profile_ready_timeout; }
  SteadyDuration profile_poll_interval() const { return o_.profile_poll_interval; }
  SteadyDuration profile_stable_window() const { return o_.profile_stable_window; }

 private:
  friend class PreparedAttempt;
  friend class Session;
  // Tests reach states no caller can make (a session no longer current).
  friend class BackendTestPeer;

  explicit Backend(BackendOptions options);

  // What a start worker hands back.
  struct StartCompletion {
    uint64_t generation = 0;
    StartResult result;
    Error err;
  };

  // Gate and diagnostics.
  Error CheckGate(const Context& ctx);
  void Emit(const DiagnosticCode& code, const Phase& phase, const Outcome& outcome,
            int64_t count = 0, int64_t duration_ms = 0,
            std::shared_ptr<const WinRTOperationTrace> operation = nullptr);
  void RecordDiagnosticLocked(Diagnostic d);

  // Pin release: journal "releasing_pins", platform release within the
  // stop time-out, proof, journal "stopped", delete. Takes no lock.
  Error ReleaseOwnedPins(const Context& ctx, uint64_t generation, const Request& request);

  // Prepare's failure after the journal exists: release, close, record,
  // and join the errors behind the OpError.
  Error AbandonPrepareLocked(const Error& op_error, const Request& request,
                             std::unique_ptr<NetworkStatusSubscription>& subscription, bool record);

  // The profile wait, with mu_ held.
  Result<Inspection> InspectProfileReadyLocked(const Context& ctx,
                                               NetworkStatusSubscription* subscription,
                                               const Request& request);

  // StartWithTUN's steps up to the resolved journal, with mu_ held.
  Error ResolveProfileLocked(const Context& ctx, PreparedAttempt& attempt,
                             const StartRequest& start);

  // StartWithTUN's hand-over: the session becomes current, its run task
  // starts, and the first outcome (or the context's end) is awaited.
  StartedSession HandOverLocked(std::unique_lock<std::mutex>& lk, const Context& ctx,
                                PreparedAttempt& attempt);

  // The session's run task and its steps.
  void Run(const std::shared_ptr<Session>& session);
  void HandleStartCompletion(const std::shared_ptr<Session>& session, StartCompletion completion);
  Error FinishAfterTerminalStart(const std::shared_ptr<Session>& session,
                                 const StartCompletion& completion);
  bool IsCurrentGeneration(const Session* session, uint64_t generation) const;

  // Journal "stopping" (unless already there), stop, prove off twice,
  // journal "hotspot_off_pins_active". Takes no lock.
  Error StopTetheringOwnedFromStage(const Context& ctx, uint64_t generation, bool already_stopping,
                                    const Request& request);
  Error StopTetheringOwned(const Context& ctx, uint64_t generation, const Request& request) {
    return StopTetheringOwnedFromStage(ctx, generation, false, request);
  }

  int64_t MillisSince(SteadyTime start) const;

  // Runs `body` with `recovering` set, or refuses as Recover does.
  Error WhileRecovering(const std::function<Error()>& body);
  Error RecoverJournal(const Context& ctx);
  Error RecoverStage(const Context& ctx, const Journal& journal, const Request& request);
  Error ResetJournalFile(const Context& ctx);

  BackendOptions o_;

  // Ends when the backend goes away: every session's stop signal and the
  // run tasks' last waits are its children.
  Context life_ctx_;
  Canceller life_cancel_;

  // The run tasks, joined when the backend goes away (each ends within its
  // stop time-outs once its session is stopped).
  struct RunTask {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex runs_mu_;
  std::vector<RunTask> runs_;

  mutable std::mutex mu_;
  uint64_t generation_ = 0;
  std::shared_ptr<PreparedAttempt> prepared_;
  std::shared_ptr<Session> current_;
  bool recovering_ = false;
  bool closed_ = false;
  std::deque<Diagnostic> diagnostics_;
};

inline Result<std::shared_ptr<Backend>> NewBackend(BackendOptions options) {
  return Backend::New(std::move(options));
}

// One attempt between Prepare and its release or its start.
class PreparedAttempt {
 public:
  // Waits for the TUN's connection profile, records the resolved identity
  // and hands the attempt to a Session that starts the hotspot. Without a
  // session the attempt stays prepared and the caller must Release it.
  StartedSession StartWithTUN(const Context& ctx, const StartRequest& request);
  // Releases the pins of an attempt whose TUN was never attached.
  Error Abort(const Context& ctx);
  // Releases the pins of an attempt no session has taken over.
  Error Release(const Context& ctx);
  uint64_t Generation() const { return generation_; }

  // Read under the backend's lock, for tests and diagnostics.
  Stage stage() const;
  bool tun_attached() const;

 private:
  friend class Backend;
  PreparedAttempt(std::weak_ptr<Backend> backend, uint64_t generation, std::string attempt_id,
                  Request request, std::unique_ptr<NetworkStatusSubscription> subscription)
      : backend_(std::move(backend)),
        generation_(generation),
        attempt_id_(std::move(attempt_id)),
        request_(std::move(request)),
        network_status_(std::move(subscription)) {}

  // Abort and Release: refused once a session took the attempt over (and,
  // for Abort, once the TUN was attached).
  Error ReleaseUnlessTaken(const Context& ctx, bool refuse_attached);
  // Their common release, with the backend's lock held.
  Error ReleaseLocked(Backend& backend, const Context& ctx);

  const std::weak_ptr<Backend> backend_;
  const uint64_t generation_;
  const std::string attempt_id_;
  // Guarded by the backend's lock from here on.
  Request request_;
  Stage stage_ = kStagePinsActive;
  bool tun_attached_ = false;
  bool transferred_ = false;
  bool finished_ = false;
  std::unique_ptr<NetworkStatusSubscription> network_status_;
};

// The request recovery works with: the journal's generation, attempt,
// owned identities and a copy of its pins.
Request StopRequest(const Journal& journal);

// A generation, a 32-digit hexadecimal attempt, valid pins, and the owned
// identities where the journal's stage needs them.
Error ValidateRecoveryRequest(const Journal& journal, const Request& request);

// The hotspot on is this attempt's: the request's profile and adapter and
// the journal's SSID hash.
Error ValidateStartingOwnershipProof(const Journal* journal, const Request& request,
                                     const Snapshot& snapshot);

// Closes the subscription, if any; its error.
Error CloseNetworkStatus(std::unique_ptr<NetworkStatusSubscription>& subscription);

// The signature of an inspection's readiness: a change restarts the
// stable window of the profile wait.
std::string ProfileReadinessSignature(const Inspection& inspection);

// The ten readiness records of a probed inspection, appended to its
// diagnostics.
void AppendTUNReadinessDiagnostics(Inspection& inspection);

}  // namespace vx::modernhotspot
