// Whether the modern backend may run at all.
#pragma once

#include "base/context.h"
#include "base/result.h"

namespace vx::modernhotspot {

class FeatureGate {
 public:
  virtual ~FeatureGate() = default;
  virtual Result<bool> Enabled(const Context& ctx) = 0;
};

// A fixed answer, never an error. The hotspot controller builds both of
// its backends with StaticGate(true).
class StaticGate final : public FeatureGate {
 public:
  explicit StaticGate(bool enabled) : enabled_(enabled) {}
  Result<bool> Enabled(const Context&) override { return enabled_; }

 private:
  bool enabled_;
};

}  // namespace vx::modernhotspot
