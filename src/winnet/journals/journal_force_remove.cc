#include "winnet/journals/journal_force_remove.h"

#include <string_view>

#include "base/fs.h"
#include "base/winpath.h"
#include "winnet/journals/bypass_journal.h"
#include "winnet/journals/gateway_router_journal.h"
#include "winnet/journals/journal_file.h"

namespace vx::winnet {
namespace {

Error ForceRemoveProductJournal(std::string_view file_name) {
  auto folder = ProductDataFolder();
  if (!folder) return MakeError(kProgramDataNotSet, "ProgramData is not set");
  return fs::RemoveIfExists(winpath::Join(*folder, file_name));
}

}  // namespace

Error ForceRemoveBypassJournal() { return ForceRemoveProductJournal(kBypassJournalFileName); }

Error ForceRemoveGatewayRouterJournal() {
  return ForceRemoveProductJournal(kGatewayRouterJournalFileName);
}

}  // namespace vx::winnet
