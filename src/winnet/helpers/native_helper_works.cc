/*
 * Holds the process's one table of helper works, which a test binary can replace as a whole.
 */
#include "winnet/helpers/native_helper_works.h"

#include <utility>

#include "winnet/helpers/native_helper_testing.h"

namespace vx::winnet {
namespace {

// Built on first use, so a static registrar may install works before main.
NativeHelperWorks& Installed() {
  static NativeHelperWorks works;
  return works;
}

}  // namespace

const NativeHelperWorks& InstalledNativeHelperWorks() { return Installed(); }

void InstallNativeHelperWorksForTesting(NativeHelperWorks works) { Installed() = std::move(works); }

}  // namespace vx::winnet
