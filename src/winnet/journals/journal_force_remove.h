// The recovery reset's last resort: a product journal deleted without being
// read, validated or undone.
#pragma once

#include "base/error.h"

namespace vx::winnet {

// Each deletes its journal in the data folder; nothing it recorded is
// undone, and one already gone counts as removed. "ProgramData is not set"
// when the variable is blank; other failures come as they are.
Error ForceRemoveBypassJournal();
Error ForceRemoveGatewayRouterJournal();
Error ForceRemoveTunAdapterJournal();

}  // namespace vx::winnet
