// For test binaries only: the works their helper children run instead of
// the real ones. Install them before main (a static registrar), so that
// RunNativeHelper never races with the change.
#pragma once

#include "winnet/helpers/native_helper_works.h"

namespace vx::winnet {

void InstallNativeHelperWorksForTesting(NativeHelperWorks works);

// How many tasks still wait for a child their parent has let go of (one it
// could not reap). A test waits for none before its machine goes away.
int RunningNativeHelperWatchersForTesting();

}  // namespace vx::winnet
