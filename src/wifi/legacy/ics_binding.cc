// Internet Connection Sharing between the TUN (public) and the hosted
// network (private), journaled before and after it is enabled.
#include "wifi/controller/controller.h"
#include "wifi/legacy/error_fields.h"

namespace vx::wifi {

Error Controller::BindICS(const Context& ctx, const winnet::Adapter& tun,
                          const winnet::Adapter& hotspot) {
  SetAttemptStep("ics_bind");
  telemetry::Span span = tel_.Begin("ics_bind");
  const telemetry::Extra guids{{"tun", tun.guid}, {"hotspot", hotspot.guid}};
  if (Error err = m_->MarkRuntimeICSStarting(tun.guid, hotspot.guid)) {
    span.Fail("ownership_journal", err, guids);
    return Wrap(err, "写入 ICS ownership 失败");
  }
  // Before the enable: a failed enable may still have shared either side,
  // so the teardown disables both.
  {
    std::lock_guard lock(mu_);
    ics_owned_ = true;
    ics_public_guid_ = tun.guid;
    ics_private_guid_ = hotspot.guid;
  }
  if (Error err = m_->EnableSharingContext(ctx, tun.guid, hotspot.guid)) {
    span.Fail("ics_error", err, WithErrorFields(guids, err));
    return Wrap(err, "ICS 绑定失败");
  }
  if (Error err = m_->MarkRuntimeICSOwned()) {
    span.Fail("ownership_journal", err, guids);
    return Wrap(err, "提交 ICS ownership 失败");
  }
  span.OK(guids);
  Set([](wifi::Status& s) { s.ics_bound = true; });
  return {};
}

}  // namespace vx::wifi
