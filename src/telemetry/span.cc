/*
 * Times one step and turns it into at most one engine event. OK and Fail both end in Finish, which
 * sets done_ and hands the elapsed steady-clock time to EmitEvent. Moving a span hands that duty
 * to the new object.
 */
#include "telemetry/span.h"

#include <utility>

#include "telemetry/emit.h"
#include "telemetry/reporter_core.h"

namespace vx::telemetry {

Span::Span(std::shared_ptr<ReporterCore> core, std::string step, SteadyTime start)
    : core_(std::move(core)), step_(std::move(step)), start_(start), done_(false) {}

// The source is marked done, so a later OK or Fail on it returns at once.
Span::Span(Span&& other) noexcept
    : core_(std::move(other.core_)),
      step_(std::move(other.step_)),
      start_(other.start_),
      done_(std::exchange(other.done_, true)) {}

Span& Span::operator=(Span&& other) noexcept {
  if (this != &other) {
    // A step this span was still timing is dropped here without an event.
    core_ = std::move(other.core_);
    step_ = std::move(other.step_);
    start_ = other.start_;
    done_ = std::exchange(other.done_, true);
  }
  return *this;
}

void Span::OK() { Finish(kResultOk, "", Error(), nullptr); }

void Span::OK(const Extra& extra) { Finish(kResultOk, "", Error(), &extra); }

void Span::Fail(std::string_view code, const Error& cause) {
  Finish(kResultFail, code, cause, nullptr);
}

void Span::Fail(std::string_view code, const Error& cause, const Extra& extra) {
  Finish(kResultFail, code, cause, &extra);
}

void Span::Finish(std::string_view result, std::string_view code, const Error& cause,
                  const Extra* extra) {
  if (done_) return;
  done_ = true;
  // A span built without a reporter starts with done_ false, so this check is what keeps it
  // silent.
  if (!core_) return;
  const SteadyDuration elapsed = core_->steady_clock() - start_;
  EmitEvent(*core_, nullptr, step_, result, code, cause ? std::string_view(cause.text()) : "",
            elapsed, extra);
}

}  // namespace vx::telemetry
