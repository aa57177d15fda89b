/*
 * Polls for a network adapter until one is found, the tries run out or the context ends. Both
 * searches share one wait helper, which runs after each failed try, the last one included; an
 * error from it ends the search at once and replaces the lookup's own. One search leaves the
 * matching to the manager, the other matches the listed adapters itself.
 */
#include "wifi/legacy/adapter_waits.h"

#include "base/text.h"

namespace vx::wifi {
namespace {

// The delay after a failed try: an ended context is the answer.
Error WaitAfterTry(const Context& ctx, SteadyDuration delay) {
  // Tested even when the delay is zero, so a loop without pauses still stops once the context has
  // ended.
  if (ctx.Done()) return ctx.Err();
  if (delay > SteadyDuration::zero() && ctx.Wait(delay)) return ctx.Err();
  return {};
}

}  // namespace

Result<winnet::Adapter> FindAdapterRetryContext(const Context& ctx, winnet::Manager& m,
                                                std::string_view name_part, int tries,
                                                SteadyDuration delay) {
  // Returned only when `tries` is zero or less; a failed lookup replaces it.
  Error last = MakeError("no adapter lookup was made");
  for (int i = 0; i < tries; ++i) {
    Result<winnet::Adapter> found = m.FindAdapter(name_part);
    if (found.ok()) return found;
    last = found.error();
    if (Error ended = WaitAfterTry(ctx, delay)) return ended;
  }
  return last;
}

Result<winnet::Adapter> FindUpAdapterRetryContextObserved(const Context& ctx, winnet::Manager& m,
                                                          std::string_view name_part, int tries,
                                                          SteadyDuration delay,
                                                          const AdapterListObserver& observe) {
  const std::string wanted = ToLowerAscii(name_part);
  Error current = MakeError(std::string(kMatchingAdapterNotUp));
  for (int i = 0; i < tries; ++i) {
    Result<std::vector<winnet::Adapter>> listed = m.ListAdapters();
    if (!listed.ok()) {
      current = listed.error();
    } else {
      if (observe) observe(*listed);
      const winnet::Adapter* match = nullptr;
      int up = 0;
      for (const winnet::Adapter& a : *listed) {
        const std::string text = ToLowerAscii(a.friendly_name + " " + a.description);
        // Adapters that match but are down are not counted: two matches with one up leave `up` at
        // 1 and succeed.
        if (!a.up || text.find(wanted) == std::string::npos) continue;
        ++up;
        match = &a;
      }
      if (up == 1) return *match;
      current =
          MakeError(std::string(up == 0 ? kMatchingAdapterNotUp : kSeveralMatchingAdaptersUp));
    }
    if (Error ended = WaitAfterTry(ctx, delay)) return ended;
  }
  return current;
}

}  // namespace vx::wifi
