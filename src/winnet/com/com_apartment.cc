/*
 * Joins the thread to a single-threaded COM apartment and leaves it when the holder is destroyed,
 * which must happen on the same thread.
 */
#include "winnet/com/com_apartment.h"

#include <utility>

#include "base/strcat.h"
#include "win/com.h"
#include "winnet/com/automation.h"

namespace vx::winnet {

Error InitializeBypassSTA() {
  win::HRESULT hr = win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED);
  if (hr == win::S_OK || hr == win::S_FALSE) return {};
  return ComCallError(hr);
}

Result<ComApartment> ComApartment::Enter(std::string_view what) {
  if (Error err = InitializeBypassSTA()) return what.empty() ? err : Wrap(err, what);
  ComApartment apartment;
  // S_FALSE must be balanced by CoUninitialize as well, so it sets this too.
  apartment.joined_ = true;
  return apartment;
}

ComApartment::~ComApartment() {
  if (joined_) win::CoUninitialize();
}

}  // namespace vx::winnet
