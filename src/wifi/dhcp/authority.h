// The DHCP server's exclusive hold on UDP port 67 against the SharedAccess
// service. Acquiring it stops a running SharedAccess (after writing the
// crash journal) and proves the port free; while it is held SharedAccess
// must stay away and the port's owner set must be exactly this process;
// closing it puts SharedAccess back as it was found and removes the
// journal. Nothing is done when SharedAccess is in another state or
// Windows Internet Connection Sharing is actively sharing.
#pragma once

#include <functional>
#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "wifi/dhcp/authority_limits.h"

namespace vx::wifi {

// Whether Windows Internet Connection Sharing is actively sharing; supplied
// by the controller.
using ActiveSharingCheck = std::function<Result<bool>(const Context& ctx)>;

// "SharedAccess 被网络触发器重新启动": matched (with vx::Is) by callers that
// must recognise a SharedAccess that came back on its own.
const Error& ErrSharedAccessRetriggered();

// A held authority, or an empty one. Copies share one hold; the hold is
// closed by Close, or when the last copy goes.
class DhcpAuthority {
 public:
  DhcpAuthority() = default;

  explicit operator bool() const noexcept { return s_ != nullptr; }
  // Whether SharedAccess was running when acquired (and is started again).
  bool restore_running() const noexcept;

  // Within the owner limit, UDP/67 becomes bound to this process alone.
  Error ValidateBound() const;
  // Stops SharedAccess again and waits until UDP/67 is this process's
  // alone, both under `ctx`.
  Error ReassertStoppedContext(const Context& ctx) const;
  // One look, no waiting: SharedAccess stopped or running and UDP/67 this
  // process's alone. A pending SharedAccess wraps ErrSharedAccessRetriggered.
  Error CheckReservedNonPending() const;
  // Once: puts SharedAccess back as found. Later calls return the first
  // result; an empty authority closes to success.
  Error Close() const;

  struct State;

 private:
  friend Result<DhcpAuthority> AcquireDhcpAuthority(const Context&, const ActiveSharingCheck&,
                                                    const AuthorityLimits&);
  explicit DhcpAuthority(std::shared_ptr<State> s) : s_(std::move(s)) {}

  std::shared_ptr<State> s_;
};

// Recovers a journal left by an earlier hold, then takes the authority.
// `ctx` bounds only the active-sharing inspection; the service and owner
// steps run on limits of their own. While this process holds an unclosed
// authority, a new acquisition fails at once.
Result<DhcpAuthority> AcquireDhcpAuthority(const Context& ctx,
                                           const ActiveSharingCheck& has_active_sharing,
                                           const AuthorityLimits& limits = {});

// Finishes the restore a journal records (after a crash, or before an
// acquisition): SharedAccess stopped, UDP/67 free, SharedAccess started,
// journal removed. No journal: nothing to do. A damaged or unexpected
// journal is never guessed at and stays.
Error RecoverDhcpAuthority(const AuthorityLimits& limits = {});

// The user's reset of the journal: every journal goes, but a readable one
// first has its SharedAccess brought back, since once the file is gone
// nothing records that the program stopped the service. A restore that
// fails is reported beside the removal.
Error ResetDhcpAuthority(const AuthorityLimits& limits = {});

}  // namespace vx::wifi
