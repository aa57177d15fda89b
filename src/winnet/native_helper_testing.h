// For test binaries only: the works their helper children run instead of
// the real ones. Install them before main (a static registrar), so that
// RunNativeHelper never races with the change.
#pragma once

#include "winnet/native_helper_works.h"

namespace vx::winnet {

void InstallNativeHelperWorksForTesting(NativeHelperWorks works);

}  // namespace vx::winnet
