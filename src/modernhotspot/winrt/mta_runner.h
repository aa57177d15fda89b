// Every Windows Runtime call of the platform runs through RunMTA: the work
// runs once on a new thread of its own that joins the multithreaded
// apartment for exactly the length of the work, while the caller waits
// for its one result.
//
// The caller waits as long as the work takes while its context runs. Once
// the context has ended, it waits at most `grace` more and then returns
// the zero value with the context's error; the worker then finishes alone
// (it is detached), releases its references on its own thread, and does
// not hold the process's exit back. Without a grace the caller waits for
// the work whatever happens (the start, whose outcome decides the
// journal).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/context.h"
#include "modernhotspot/winrt/abi_error.h"
#include "win/winrt.h"

namespace vx::modernhotspot::winrt {

template <class T>
struct MtaResult {
  T value{};
  Error err;
};

template <>
struct MtaResult<void> {
  Error err;
};

namespace mta_internal {

template <class T>
struct Handover {
  std::mutex mu;
  std::condition_variable_any cv;
  std::optional<MtaResult<T>> result;

  void Put(MtaResult<T> r) {
    {
      std::lock_guard lock(mu);
      result = std::move(r);
    }
    cv.notify_all();
  }
};

}  // namespace mta_internal

template <class T>
MtaResult<T> RunMTA(const Context& ctx, std::function<MtaResult<T>(const Context&)> work,
                    std::optional<SteadyDuration> grace) {
  auto handover = std::make_shared<mta_internal::Handover<T>>();
  std::thread([handover, ctx, work = std::move(work)] {
    win::HRESULT hr = win::RoInitialize(win::RO_INIT_MULTITHREADED);
    if (hr < 0) {
      MtaResult<T> failed;
      failed.err = ErrorForHR("RoInitialize(MTA)", hr);
      handover->Put(std::move(failed));
      return;
    }
    handover->Put(work(ctx));
    win::RoUninitialize();
  }).detach();

  std::unique_lock lock(handover->mu);
  auto arrived = [&] { return handover->result.has_value(); };
  if (!grace) {
    handover->cv.wait(lock, arrived);
  } else if (!handover->cv.wait(lock, ctx.StopToken(), arrived)) {
    // The context ended first: the worker gets the grace to finish.
    if (!handover->cv.wait_for(lock, *grace, arrived)) {
      MtaResult<T> abandoned;
      abandoned.err = ctx.Err();
      return abandoned;
    }
  }
  return std::move(*handover->result);
}

}  // namespace vx::modernhotspot::winrt
