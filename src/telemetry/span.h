// A step timer: created where a step starts, finished once by OK or Fail,
// which records one engine event with the time the step took.
//
//   telemetry::Span span = reporter.Begin("config_fetch");
//   if (Error err = Fetch(ctx)) { span.Fail("config_fetch_failed", err); return err; }
//   span.OK();
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "telemetry/event.h"

namespace vx::telemetry {

struct ReporterCore;

// Belongs to the task that made it. Only the first OK or Fail counts;
// later ones do nothing. A default Span, a moved-from one and a span of an
// absent reporter record nothing. Durations come from the steady clock, so
// a wall-clock step never makes them negative or huge.
class Span {
 public:
  Span() = default;
  Span(Span&& other) noexcept;
  Span& operator=(Span&& other) noexcept;
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  // Result "ok", no code, no message.
  void OK();
  void OK(const Extra& extra);
  // Result "fail" with `code` and the cause's text (empty without a cause).
  void Fail(std::string_view code, const Error& cause);
  void Fail(std::string_view code, const Error& cause, const Extra& extra);

 private:
  friend class Reporter;
  Span(std::shared_ptr<ReporterCore> core, std::string step, SteadyTime start);
  // `extra` may be null (none).
  void Finish(std::string_view result, std::string_view code, const Error& cause,
              const Extra* extra);

  std::shared_ptr<ReporterCore> core_;
  std::string step_;
  SteadyTime start_{};
  bool done_ = true;
};

}  // namespace vx::telemetry
