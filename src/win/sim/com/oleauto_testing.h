// What tests may ask of the process's BSTRs.
#pragma once

namespace vx::win::sim {

// BSTRs allocated and not yet freed in this process.
long LiveBstrCount();

}  // namespace vx::win::sim
