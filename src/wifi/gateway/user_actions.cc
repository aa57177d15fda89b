// What the user does in a ready gateway session: show the next free device
// address, and look for the device at every address shown so far.
#include <algorithm>
#include <set>

#include "wifi/controller/controller.h"
#include "wifi/gateway/candidate_pool.h"
#include "wifi/gateway/setup_values.h"

namespace vx::wifi {
namespace {

Error GatewayNotReady() { return MakeError("gateway_not_ready", "非热点模式尚未准备完成"); }

bool SessionReady(const wifi::Status& st, const ConnectionMode& active_mode) {
  return st.state == kStateOn && IsGatewayMode(active_mode) && st.gateway_setup.setup_ready;
}

}  // namespace

Error Controller::ChangeGatewayIP() {
  std::lock_guard op(op_mu_);
  std::lock_guard lock(mu_);
  if (!SessionReady(st_, active_mode_)) return GatewayNotReady();
  const int next = gateway_candidate_ + 1;
  // No wrap-around: an address shown once may be in use by the device.
  if (next >= static_cast<int>(gateway_candidates_.size())) return GatewayCandidatesExhausted();
  gateway_candidate_ = next;
  const IpAddress& address = gateway_candidates_[static_cast<std::size_t>(next)];
  if (std::find(gateway_issued_.begin(), gateway_issued_.end(), address) == gateway_issued_.end()) {
    gateway_issued_.push_back(address);
  }
  GatewaySetupStatus& setup = st_.gateway_setup;
  setup.ip_address = address.ToString();
  setup.subnet_mask = SubnetMaskFromPrefixLength(gateway_preflight_.prefix_length);
  setup.candidate_index = next + 1;
  setup.detection_state = "ready";
  return {};
}

// The probe's 20 s stay under op_mu: it is bounded and runs only while the
// user acts, and nothing may change the session's network meanwhile.
Error Controller::DetectGatewayDevices() {
  std::lock_guard op(op_mu_);
  winnet::GatewayPreflight preflight;
  std::vector<std::string> issued;
  {
    std::lock_guard lock(mu_);
    if (!SessionReady(st_, active_mode_)) return GatewayNotReady();
    preflight = gateway_preflight_;
    issued = Ipv4Texts(gateway_issued_);
    st_.step = "gateway_detecting";
    st_.gateway_setup.detection_state = "detecting";
  }
  // Its own limit, not the session's context: a disconnect waits for it.
  auto [ctx, cancel] = WithTimeout(Context(), opts_.seams.limits.gateway_detect);
  auto answered = gateway_ops_->ProbeGatewayCandidatesContext(ctx, preflight.physical_if_index,
                                                              preflight.local_ipv4, issued);
  std::lock_guard lock(mu_);
  GatewaySetupStatus& setup = st_.gateway_setup;
  if (!answered.ok()) {
    st_.step = "gateway_ready_for_setup";
    setup.detection_state = "error";
    return answered.error();
  }
  std::set<IpAddress> distinct;
  for (const std::string& text : *answered) {
    if (auto a = IpAddress::Parse(text)) distinct.insert(a->Unmap());
  }
  const int k = static_cast<int>(distinct.size());
  setup.device_count = k;
  setup.l2_observed = k > 0;
  setup.l3_verified = false;
  st_.clients = k;
  st_.step = k > 0 ? "gateway_device_observed" : "gateway_ready_for_setup";
  setup.detection_state = k > 0 ? "observed" : "not_found";
  return {};
}

}  // namespace vx::wifi
