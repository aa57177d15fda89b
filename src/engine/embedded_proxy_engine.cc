/*
 * Puts proxyengine behind the engine's own interfaces. The factory at the end returns a library
 * object whose ReadConfig parses a document into options and whose Create builds an instance from
 * them. An error of either step goes back to the caller unchanged.
 */
#include <utility>

#include "engine/proxy_instance.h"
#include "proxyengine/instance.h"

namespace vx::engine {
namespace {

class EmbeddedInstance final : public ProxyInstance {
 public:
  explicit EmbeddedInstance(std::unique_ptr<proxyengine::Instance> instance)
      : instance_(std::move(instance)) {}
  Error Start() override { return instance_->Start(); }
  Error Close() override { return instance_->Close(); }

 private:
  std::unique_ptr<proxyengine::Instance> instance_;
};

class Embedded final : public ProxyEngineLibrary {
 public:
  Result<proxyengine::Options> ReadConfig(std::string_view document) override {
    return proxyengine::ParseOptions(document);
  }
  Result<std::shared_ptr<ProxyInstance>> Create(const Context&,
                                                const proxyengine::Options& options) override {
    Result<std::unique_ptr<proxyengine::Instance>> made = proxyengine::Instance::Create(options);
    if (!made.ok()) return made.error();
    // Sole ownership moves into the shared wrapper, so the inner instance lives exactly as long as
    // the last shared_ptr to it.
    return std::shared_ptr<ProxyInstance>(std::make_shared<EmbeddedInstance>(std::move(*made)));
  }
};

}  // namespace

std::shared_ptr<ProxyEngineLibrary> EmbeddedProxyEngine() { return std::make_shared<Embedded>(); }

}  // namespace vx::engine
