// The single-threaded apartment the sharing, firewall and binding code
// runs its COM work in, for the length of one scope on one thread. (Each
// task here is its own operating-system thread already, so no pinning is
// needed beyond staying on it.)
#pragma once

#include <string_view>
#include <utility>

#include "base/result.h"

namespace vx::winnet {

// CoInitializeEx with COINIT_APARTMENTTHREADED; S_FALSE (the thread was in
// one already) counts as success. The error carries the HRESULT.
Error InitializeBypassSTA();

// One successful CoInitializeEx, undone when the scope ends.
class ComApartment {
 public:
  // The failure reads "<what>: <cause>" ("CoInitializeEx FwPolicy2: ..."),
  // or is the HRESULT error itself without `what`.
  static Result<ComApartment> Enter(std::string_view what = {});
  ComApartment(ComApartment&& o) noexcept : joined_(std::exchange(o.joined_, false)) {}
  ComApartment& operator=(ComApartment&&) = delete;
  ComApartment(const ComApartment&) = delete;
  ~ComApartment();

 private:
  ComApartment() = default;
  bool joined_ = false;
};

}  // namespace vx::winnet
