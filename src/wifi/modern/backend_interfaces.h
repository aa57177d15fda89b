// The controller's view of the Mobile Hotspot backend: the backend, one
// prepared attempt and one running session. Production forwards each call
// to the backend's own objects (production_backend.h); tests put fakes or
// checking decorators here.
#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "modernhotspot/diagnostic.h"
#include "modernhotspot/records.h"

namespace vx::wifi {

class ModernPreparedAttempt;
class ModernControllerSession;

// What Prepare gives: the attempt whenever the backend handed one over,
// also together with an error.
struct ModernPrepareOutcome {
  std::shared_ptr<ModernPreparedAttempt> attempt;
  Error error;
};

// What StartWithTUN gives: the session whenever the backend handed one
// over, also together with an error.
struct ModernStartOutcome {
  std::shared_ptr<ModernControllerSession> session;
  Error error;
};

class ModernControllerBackend {
 public:
  virtual ~ModernControllerBackend() = default;
  virtual Error Close() = 0;
  // The backend's last records, oldest first.
  virtual std::vector<modernhotspot::Diagnostic> Diagnostics() = 0;
  virtual ModernPrepareOutcome Prepare(const Context& ctx,
                                       const modernhotspot::PrepareRequest& request) = 0;
  virtual Error Recover(const Context& ctx) = 0;
};

class ModernPreparedAttempt {
 public:
  virtual ~ModernPreparedAttempt() = default;
  virtual Error Abort(const Context& ctx) = 0;
  virtual Error Release(const Context& ctx) = 0;
  virtual ModernStartOutcome StartWithTUN(const Context& ctx,
                                          const modernhotspot::StartRequest& request) = 0;
};

class ModernControllerSession {
 public:
  virtual ~ModernControllerSession() = default;
  virtual Result<std::vector<modernhotspot::Client>> Clients(const Context& ctx) = 0;
  virtual Error Release(const Context& ctx) = 0;
  virtual Result<modernhotspot::Snapshot> Status(const Context& ctx) = 0;
  virtual Error StopTethering(const Context& ctx) = 0;
};

}  // namespace vx::wifi
