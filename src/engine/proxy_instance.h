// The running proxy engine instance, as the engine holds it: taken and
// closed by whichever end of the connect comes first.
#pragma once

#include "base/error.h"

namespace vx::engine {

class ProxyInstance {
 public:
  virtual ~ProxyInstance() = default;
  // Stops the instance and frees what it holds (adapter, routes, API
  // listener).
  virtual Error Close() = 0;
};

}  // namespace vx::engine
