/*
 * Deletes a journal through the same shared Journal object that its normal life cycle uses, so
 * both act on the same file.
 */
#include "winnet/journals/journal_force_remove.h"

#include "winnet/journals/bypass_journal.h"
#include "winnet/journals/gateway_router_journal.h"
#include "winnet/journals/tun_adapter_journal.h"

namespace vx::winnet {

Error ForceRemoveBypassJournal() { return BypassJournalFile().ForceRemove(); }

Error ForceRemoveGatewayRouterJournal() { return GatewayRouterJournalFile().ForceRemove(); }

Error ForceRemoveTunAdapterJournal() { return TunAdapterJournalFile().ForceRemove(); }

}  // namespace vx::winnet
