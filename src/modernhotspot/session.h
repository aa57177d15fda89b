// The running Mobile Hotspot of one attempt, made by StartWithTUN and
// owned by its run task until the hotspot is proven off. The hotspot
// controller stops it, then releases it (the pins go, the journal is
// deleted); a session whose stop failed keeps its pins and journal for
// Recover of a later process.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "modernhotspot/records.h"
#include "modernhotspot/signal.h"

namespace vx::modernhotspot {

class Backend;

class Session {
 public:
  // Requests the stop, then waits for the hotspot's fate: the off error
  // (none when proven off or never started), or the context's error. The
  // stop itself goes on after the caller gave up; a later call returns the
  // same off error at once.
  Error StopTethering(const Context& ctx);
  // Does not stop anything: waits for the off signal (or the context),
  // then removes the attempt's pins and deletes its journal. Refused with
  // the off error when the hotspot was not proven off; a failed release
  // may be repeated.
  Error Release(const Context& ctx);
  // The platform's view of the hotspot; an ended context never reaches it.
  Result<Snapshot> Status(const Context& ctx);
  Result<std::vector<Client>> Clients(const Context& ctx);

  uint64_t Generation() const { return generation_; }
  // Closed once the pins are released and the journal is gone.
  const Signal& Done() const { return done_; }
  // Closed once the hotspot's fate is settled.
  const Signal& Off() const { return off_done_; }
  Stage stage() const;

 private:
  friend class Backend;
  Session(std::shared_ptr<Backend> backend, uint64_t generation, std::string attempt_id,
          Request request);

  void RequestStop() { stop_cancel_.Cancel(); }
  bool StopRequested() const { return stop_ctx_.Done(); }
  void SetStage(const Stage& stage);
  void MarkOff(const Error& err, const Stage& stage);
  void Finish(const Error& err, const Stage& stage);
  void PublishReady(const Error& err) { (void)ready_.TryPut(StartOutcome{err}); }

  // Held while the session lives: the backend clears its current session
  // at the session's finish, and it never holds a session it does not own.
  const std::weak_ptr<Backend> backend_;
  const uint64_t generation_;
  const std::string attempt_id_;
  const Request request_;
  // The stop signal: ended once by RequestStop.
  Context stop_ctx_;
  Canceller stop_cancel_;
  // The one start outcome: no error when the hotspot is on.
  struct StartOutcome {
    Error err;
  };
  BoundedQueue<StartOutcome> ready_{1};
  Signal off_done_;
  Signal done_;

  mutable std::mutex mu_;
  Stage stage_ = kStageProfileResolved;
  Error off_err_;
  Error final_err_;
  bool off_finished_ = false;
  bool finished_ = false;

  std::mutex release_mu_;
};

}  // namespace vx::modernhotspot
