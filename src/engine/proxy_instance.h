// The proxy engine as the dataplane start drives it: its configuration
// reader, the creation of an instance, and the instance's start and close.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "proxyengine/options.h"

namespace vx::engine {

// One instance, taken and closed by whichever end of the connect comes
// first.
class ProxyInstance {
 public:
  virtual ~ProxyInstance() = default;
  // Binds the local API, creates the TUN adapter with its routes and
  // starts carrying flows.
  virtual Error Start() = 0;
  // Stops the instance and frees what it holds (adapter, routes, API
  // listener); also after a failed start.
  virtual Error Close() = 0;
};

class ProxyEngineLibrary {
 public:
  virtual ~ProxyEngineLibrary() = default;
  // The document's options, which the caller may edit before Create.
  virtual Result<proxyengine::Options> ReadConfig(std::string_view document) = 0;
  // An instance that has bound and created nothing yet.
  virtual Result<std::shared_ptr<ProxyInstance>> Create(const Context& ctx,
                                                        const proxyengine::Options& options) = 0;
};

// The proxy engine built into this program.
std::shared_ptr<ProxyEngineLibrary> EmbeddedProxyEngine();

}  // namespace vx::engine
