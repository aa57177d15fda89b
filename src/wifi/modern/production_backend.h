// The production Mobile Hotspot backends of the controller: the backend
// over a file journal in the data folder and the Windows Runtime platform,
// and the one-field wrappers that forward every call to it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "modernhotspot/backend.h"
#include "modernhotspot/session.h"
#include "wifi/modern/backend_interfaces.h"

namespace vx::wifi {

// The production backend's time-outs: a start of the Mobile Hotspot is
// given 45 s and a stop 30 s; the profile wait keeps the backend's
// defaults.
inline constexpr SteadyDuration kModernStartTimeout = std::chrono::seconds(45);
inline constexpr SteadyDuration kModernStopTimeout = std::chrono::seconds(30);

class ProductionModernBackend final : public ModernControllerBackend {
 public:
  explicit ProductionModernBackend(std::shared_ptr<modernhotspot::Backend> backend)
      : backend_(std::move(backend)) {}
  Error Close() override;
  std::vector<modernhotspot::Diagnostic> Diagnostics() override;
  ModernPrepareOutcome Prepare(const Context& ctx,
                               const modernhotspot::PrepareRequest& request) override;
  Error Recover(const Context& ctx) override;

 private:
  std::shared_ptr<modernhotspot::Backend> backend_;
};

class ProductionPreparedAttempt final : public ModernPreparedAttempt {
 public:
  explicit ProductionPreparedAttempt(std::shared_ptr<modernhotspot::PreparedAttempt> prepared)
      : prepared_(std::move(prepared)) {}
  Error Abort(const Context& ctx) override;
  Error Release(const Context& ctx) override;
  ModernStartOutcome StartWithTUN(const Context& ctx,
                                  const modernhotspot::StartRequest& request) override;

 private:
  std::shared_ptr<modernhotspot::PreparedAttempt> prepared_;
};

class ProductionModernSession final : public ModernControllerSession {
 public:
  explicit ProductionModernSession(std::shared_ptr<modernhotspot::Session> session)
      : session_(std::move(session)) {}
  Result<std::vector<modernhotspot::Client>> Clients(const Context& ctx) override;
  Error Release(const Context& ctx) override;
  Result<modernhotspot::Snapshot> Status(const Context& ctx) override;
  Error StopTethering(const Context& ctx) override;

 private:
  std::shared_ptr<modernhotspot::Session> session_;
};

// The journal in the data folder under ProgramData (trimmed); "ProgramData
// 未设置" when it is blank. There is no fallback folder.
Result<std::string> ModernJournalPath(std::string_view file_name);

// A backend over a file journal at `path`, a new Windows Runtime platform,
// a gate that is always on and the production time-outs; the first as the
// backend itself, for the calls the controller's view leaves out.
Result<std::shared_ptr<modernhotspot::Backend>> NewProductionBackendAt(std::string_view path);
Result<std::shared_ptr<ModernControllerBackend>> NewProductionModernControllerBackendAt(
    std::string_view path);
// Over "modern-hotspot-v2.json" and "gateway-route-pins-v1.json" in the
// data folder.
Result<std::shared_ptr<ModernControllerBackend>> NewProductionModernControllerBackend();
Result<std::shared_ptr<ModernControllerBackend>> NewProductionGatewayPinsBackend();

}  // namespace vx::wifi
