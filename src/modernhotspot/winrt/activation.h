// Activation factories with a bounded retry, and instances, by runtime
// class name.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "modernhotspot/winrt/com_ref.h"
#include "win/winrt.h"

namespace vx::modernhotspot::winrt {

// Attempts and time summed over the activations of one inspection.
struct ActivationRetryStats {
  int attempts = 0;
  SteadyDuration duration{};
  void Add(int n, SteadyDuration d) {
    attempts += n;
    duration += d;
  }
};

struct ActivationRetry {
  int attempts = 0;
  SteadyDuration elapsed{};
  win::HRESULT last = 0;
  // The context's error when it ended before an attempt or during a wait.
  Error err;
};

// Attempts until one gives anything but CO_E_SERVER_STOPPING or the delays
// run out (one delay before each repeat). The context is checked before
// every attempt, the first included; `wait` ends early with the context's
// error.
ActivationRetry RetryActivationWith(
    const Context& ctx, std::span<const SteadyDuration> delays,
    const std::function<SteadyTime()>& clock,
    const std::function<Error(const Context&, SteadyDuration)>& wait,
    const std::function<win::HRESULT()>& attempt);

// Waits `delay` or until the context ends (its error).
Error WaitActivationBackoff(const Context& ctx, SteadyDuration delay);

// The factory of `class_name` for `iid` as T, with up to three attempts;
// attempts and time go to `stats` when given, whatever the outcome.
// Errors: "RoGetActivationFactory(<class>) retry: <context's error>", the
// ABIError of "RoGetActivationFactory(<class>)" with the attempts and
// milliseconds, "RoGetActivationFactory(<class>): 返回空接口".
Error ActivationFactoryInto(const Context& ctx, std::string_view class_name, const win::IID& iid,
                            ActivationRetryStats* stats, void** factory);
template <class T>
Result<Ref<T>> ActivationFactory(const Context& ctx, std::string_view class_name,
                                 const win::IID& iid, ActivationRetryStats* stats = nullptr) {
  void* factory = nullptr;
  if (Error err = ActivationFactoryInto(ctx, class_name, iid, stats, &factory)) return err;
  // The factory answered for `iid`: the pointer is a T.
  return Ref<T>(static_cast<T*>(factory));
}

// A new instance of `class_name`, once, without retry. Errors: the
// ABIError of "RoActivateInstance(<class>)", "RoActivateInstance(<class>):
// 返回空对象".
Result<Ref<win::IInspectable>> ActivateInstance(std::string_view class_name);

}  // namespace vx::modernhotspot::winrt
