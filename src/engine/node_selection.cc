#include "engine/node_selection.h"

#include "base/digest.h"
#include "base/hex.h"

namespace vx::engine {
namespace {

class Unavailable final : public NodeSelector {
 public:
  explicit Unavailable(std::string generation_id) : generation_id_(std::move(generation_id)) {}
  Result<Selection> SelectInitial(const Context&, const RouteProof&, const ProbeSink&) override {
    auto detail = std::make_shared<NoUsableNodeError>();
    detail->config_generation_id = generation_id_;
    return WithDetail(std::move(detail), "node_selection_unavailable",
                      "node selection is not available");
  }
  void RunPeriodic(const Context& ctx, const RouteProof&, const ProbeSink&) override {
    ctx.WaitUntil(SteadyTime::max());
  }

 private:
  std::string generation_id_;
};

}  // namespace

std::shared_ptr<NodeSelector> UnavailableNodeSelector(std::string_view,
                                                      const ConfigMetadata& metadata) {
  return std::make_shared<Unavailable>(metadata.generation_id);
}

std::string HashNodeTag(std::string_view tag) {
  Result<std::string> digest = Sha256(tag);
  if (!digest.ok()) return {};
  return HexEncode(std::string_view(*digest).substr(0, 6));
}

}  // namespace vx::engine
