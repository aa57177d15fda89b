/*
 * Assembles the production backend and adapts it to the interfaces the controller uses.
 * Construction runs from a file name to a journal path, a journal store, the backend and its
 * wrapper, and the first error on the way is returned unchanged. At run time a wrapped backend
 * hands out wrapped attempts, and an attempt hands out a wrapped session. Each wrapper shares
 * ownership of the object it forwards to.
 */
#include "wifi/modern/production_backend.h"

#include "base/environment.h"
#include "base/product.h"
#include "base/text.h"
#include "base/winpath.h"
#include "modernhotspot/feature_gate.h"
#include "modernhotspot/file_journal_store.h"
#include "modernhotspot/winrt/platform.h"

namespace vx::wifi {

Error ProductionModernBackend::Close() { return backend_->Close(); }

std::vector<modernhotspot::Diagnostic> ProductionModernBackend::Diagnostics() {
  return backend_->Diagnostics();
}

// Turns the Result into an outcome that holds either an attempt or an error, never both.
ModernPrepareOutcome ProductionModernBackend::Prepare(
    const Context& ctx, const modernhotspot::PrepareRequest& request) {
  auto prepared = backend_->Prepare(ctx, request);
  if (!prepared.ok()) return {.attempt = nullptr, .error = prepared.error()};
  return {.attempt = std::make_shared<ProductionPreparedAttempt>(std::move(*prepared)),
          .error = {}};
}

Error ProductionModernBackend::Recover(const Context& ctx) { return backend_->Recover(ctx); }

// TeardownModernAttempt picks this when it has no session and the start was never called; once the
// start was called it uses Release instead.
Error ProductionPreparedAttempt::Abort(const Context& ctx) { return prepared_->Abort(ctx); }

Error ProductionPreparedAttempt::Release(const Context& ctx) { return prepared_->Release(ctx); }

// Unlike Prepare, this may return a session together with an error. Both are passed on, because
// the caller needs the session to stop a hotspot that came up only in part.
ModernStartOutcome ProductionPreparedAttempt::StartWithTUN(
    const Context& ctx, const modernhotspot::StartRequest& request) {
  modernhotspot::StartedSession started = prepared_->StartWithTUN(ctx, request);
  ModernStartOutcome out{.session = nullptr, .error = started.error};
  // Wrapped only when there is one: a wrapper around null would pass the caller's check for a
  // missing session and then fail on its first call.
  if (started.session) out.session = std::make_shared<ProductionModernSession>(started.session);
  return out;
}

Result<std::vector<modernhotspot::Client>> ProductionModernSession::Clients(const Context& ctx) {
  return session_->Clients(ctx);
}

Error ProductionModernSession::Release(const Context& ctx) { return session_->Release(ctx); }

Result<modernhotspot::Snapshot> ProductionModernSession::Status(const Context& ctx) {
  return session_->Status(ctx);
}

Error ProductionModernSession::StopTethering(const Context& ctx) {
  return session_->StopTethering(ctx);
}

Result<std::string> ModernJournalPath(std::string_view file_name) {
  const std::string program_data(TrimSpace(EnvironmentValue("ProgramData")));
  // Checked before the join, so no journal path is built without its root folder.
  if (program_data.empty()) return MakeError("program_data_not_set", "ProgramData 未设置");
  return winpath::Join(program_data, kDataFolderName, file_name);
}

Result<std::shared_ptr<modernhotspot::Backend>> NewProductionBackendAt(std::string_view path) {
  // The journal comes first, so a store that cannot be made ends the call before a platform is
  // created.
  auto journal = modernhotspot::NewFileJournalStore(path);
  if (!journal.ok()) return journal.error();
  modernhotspot::BackendOptions options;
  options.platform = modernhotspot::winrt::New();
  options.gate = std::make_shared<modernhotspot::StaticGate>(true);
  // The store is moved into the options and these into the backend, so neither is to be used here
  // afterwards.
  options.journal = std::move(*journal);
  options.start_timeout = kModernStartTimeout;
  options.stop_timeout = kModernStopTimeout;
  return modernhotspot::NewBackend(std::move(options));
}

Result<std::shared_ptr<ModernControllerBackend>> NewProductionModernControllerBackendAt(
    std::string_view path) {
  auto backend = NewProductionBackendAt(path);
  if (!backend.ok()) return backend.error();
  // The pointer is converted to the interface type by hand, so that the Result is built from
  // exactly the type it holds.
  return std::shared_ptr<ModernControllerBackend>(
      std::make_shared<ProductionModernBackend>(std::move(*backend)));
}

namespace {

// Joins path and construction for the two functions below. They differ only in the file name,
// which gives the hotspot and the gateway pins a journal each.
Result<std::shared_ptr<ModernControllerBackend>> NewProductionBackendOver(
    std::string_view file_name) {
  auto path = ModernJournalPath(file_name);
  if (!path.ok()) return path.error();
  return NewProductionModernControllerBackendAt(*path);
}

}  // namespace

Result<std::shared_ptr<ModernControllerBackend>> NewProductionModernControllerBackend() {
  return NewProductionBackendOver(modernhotspot::kModernHotspotJournalFile);
}

Result<std::shared_ptr<ModernControllerBackend>> NewProductionGatewayPinsBackend() {
  return NewProductionBackendOver(modernhotspot::kGatewayRoutePinsJournalFile);
}

}  // namespace vx::wifi
