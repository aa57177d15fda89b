/*
 * Obtains activation factories and new instances by class name. A factory request makes the name's
 * HSTRING once, then passes RoGetActivationFactory to the retry loop, which repeats it while the
 * server answers CO_E_SERVER_STOPPING. The loop gets its clock, wait and attempt as functions, so
 * it calls neither Windows nor the real clock itself. An instance is activated by a single call
 * outside the loop.
 */
#include "modernhotspot/winrt/activation.h"

#include <chrono>

#include "base/strcat.h"
#include "modernhotspot/winrt/abi_error.h"
#include "modernhotspot/winrt/hstring.h"
#include "modernhotspot/winrt/timing.h"

namespace vx::modernhotspot::winrt {

ActivationRetry RetryActivationWith(
    const Context& ctx, std::span<const SteadyDuration> delays,
    const std::function<SteadyTime()>& clock,
    const std::function<Error(const Context&, SteadyDuration)>& wait,
    const std::function<win::HRESULT()>& attempt) {
  SteadyTime start = clock();
  ActivationRetry r;
  for (;;) {
    if (ctx.Done()) {
      r.elapsed = clock() - start;
      r.err = ctx.Err();
      return r;
    }
    r.last = attempt();
    ++r.attempts;
    // The count already includes the call just made. With two delays, the first two stopping
    // answers lead to delays[0] and delays[1], and the third returns because 3 > 2. This test also
    // keeps the index below in range, and with no delays there is one attempt.
    if (r.last != win::CO_E_SERVER_STOPPING ||
        static_cast<std::size_t>(r.attempts) > delays.size()) {
      r.elapsed = clock() - start;
      return r;
    }
    if (Error err = wait(ctx, delays[static_cast<std::size_t>(r.attempts) - 1])) {
      r.elapsed = clock() - start;
      r.last = win::CO_E_SERVER_STOPPING;
      r.err = err;
      return r;
    }
  }
}

Error WaitActivationBackoff(const Context& ctx, SteadyDuration delay) {
  return ctx.Wait(delay) ? ctx.Err() : Error();
}

Error ActivationFactoryInto(const Context& ctx, std::string_view class_name, const win::IID& iid,
                            ActivationRetryStats* stats, void** factory) {
  *factory = nullptr;
  Result<HString> name = CreateHString(class_name);
  if (!name.ok()) return name.error();
  void* out = nullptr;
  ActivationRetry r = RetryActivationWith(
      ctx, kActivationRetryDelays, [] { return SteadyClock::now(); }, &WaitActivationBackoff,
      [&] {
        // Cleared for each attempt, so that a pointer left by an earlier one cannot pass for this
        // one's result.
        out = nullptr;
        return win::RoGetActivationFactory(name->get(), iid, &out);
      });
  if (stats != nullptr) stats->Add(r.attempts, r.elapsed);
  std::string label = StrCat("RoGetActivationFactory(", class_name, ")");
  // The context's error has to be looked at before the HRESULT: a context that ended before the
  // first attempt leaves `last` at 0, which would read as success.
  if (r.err) return Wrap(r.err, StrCat(label, " retry"));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(r.elapsed).count();
  if (Error err = ActivationErrorForHR(label, r.last, r.attempts, ms)) return err;
  if (out == nullptr) return MakeError("abi_null", StrCat(label, ": 返回空接口"));
  *factory = out;
  return {};
}

Result<Ref<win::IInspectable>> ActivateInstance(std::string_view class_name) {
  Result<HString> name = CreateHString(class_name);
  if (!name.ok()) return name.error();
  Ref<win::IInspectable> instance;
  std::string label = StrCat("RoActivateInstance(", class_name, ")");
  if (Error err = ErrorForHR(label, win::RoActivateInstance(name->get(), instance.out()))) {
    return err;
  }
  if (!instance) return MakeError("abi_null", StrCat(label, ": 返回空对象"));
  return instance;
}

}  // namespace vx::modernhotspot::winrt
