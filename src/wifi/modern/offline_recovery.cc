/*
 * Opens a production backend over one journal file, runs one operation on it and closes it again.
 * The public functions differ only in the file name and the body they hand to WithFreshBackend,
 * and no backend outlives its call.
 */
#include "wifi/modern/offline_recovery.h"

#include <functional>

#include "modernhotspot/backend.h"
#include "modernhotspot/file_journal_store.h"
#include "wifi/modern/production_backend.h"

namespace vx::wifi {
namespace {

Error WithFreshBackend(std::string_view file_name,
                       const std::function<Error(modernhotspot::Backend&)>& body) {
  auto path = ModernJournalPath(file_name);
  if (!path.ok()) return path.error();
  auto backend = NewProductionBackendAt(*path);
  if (!backend.ok()) return backend.error();
  // Held rather than returned, so that Close still runs after a failed body; Join then reports
  // either failure or both.
  Error done = body(**backend);
  return Join({done, (*backend)->Close()});
}

Error RecoverBounded(modernhotspot::Backend& backend) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), kModernOfflineRecoveryLimit);
  return backend.Recover(ctx);
}

// Runs on the background context, so unlike RecoverBounded it puts no time limit on the work.
Error Reset(modernhotspot::Backend& backend) { return backend.ResetJournal(Context::Background()); }

}  // namespace

Error RecoverProductionModernOffline() {
  return WithFreshBackend(modernhotspot::kModernHotspotJournalFile, RecoverBounded);
}

Error RecoverProductionGatewayPinsOffline() {
  return WithFreshBackend(modernhotspot::kGatewayRoutePinsJournalFile, RecoverBounded);
}

Error ResetProductionModernJournal() {
  return WithFreshBackend(modernhotspot::kModernHotspotJournalFile, Reset);
}

Error ResetProductionGatewayPinsJournal() {
  return WithFreshBackend(modernhotspot::kGatewayRoutePinsJournalFile, Reset);
}

}  // namespace vx::wifi
