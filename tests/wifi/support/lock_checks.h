// Decorators that hold the controller to its lock rules: around the
// network manager, the engine's proxy engine library and the Mobile
// Hotspot backends, each call is checked against the locks the calling
// thread holds. A call under `mu` or `intent_mu` is a violation; so is a
// call that changes a journal, a TUN or the network without `op_mu`.
// Violations are kept for the test to read (the fixture fails a test that
// leaves any).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/proxy_instance.h"
#include "wifi/controller/controller_locks.h"
#include "wifi/modern/backend_interfaces.h"
#include "winnet/manager.h"

namespace vx::wifi::testing {

// Records breaches of the controller's lock rules while letting the calls go through. Three
// wrappers stand in for a network manager, a proxy engine library and a Mobile Hotspot backend;
// each method first reports its name and whether it changes the machine to a shared LockRules,
// then forwards to the wrapped object and returns its answer. Objects handed out by a wrapped
// call, such as proxy instances, prepared attempts and sessions, are wrapped in turn, so their
// later calls are checked too. The locks must be the ones the controller under test really takes,
// since the rules ask those objects who holds them.
class LockRules {
 public:
  explicit LockRules(std::shared_ptr<ControllerLocks> locks) : locks_(std::move(locks)) {}

  // A call of `name`; `changes`: it changes a journal, a TUN or the network.
  void Check(std::string_view name, bool changes) {
    // Holds the one reason to report; it stays empty while the call keeps the rules. A call
    // records at most one violation, however many rules it breaks.
    std::string why;
    if (locks_->mu.HeldByCurrentThread()) why = "under mu";
    // Overwrites the reason above, so a thread holding both locks is reported as under intent_mu
    // alone.
    if (locks_->intent_mu.HeldByCurrentThread()) why = "under intent_mu";
    // Asked only when neither lock above is held. Ownership counts per thread: a change made on a
    // worker thread is a violation even while the thread that started it holds op_mu. For example,
    // StopHotspot with no locks gives "StopHotspot without op_mu", with op_mu alone gives nothing,
    // and with op_mu and mu gives "StopHotspot under mu".
    if (why.empty() && changes && !locks_->op_mu.HeldByCurrentThread()) why = "without op_mu";
    if (why.empty()) return;
    // Wrapped calls may come from several threads at once, so the list has its own mutex. It is
    // taken after the controller's locks have been examined and covers just the append, so a call
    // that keeps the rules never waits here.
    std::lock_guard lock(mu_);
    violations_.push_back(std::string(name) + " " + why);
  }

  // Returns a copy made under the lock and leaves the list as it was, so a later reader still
  // finds the same violations.
  std::vector<std::string> Violations() const {
    std::lock_guard lock(mu_);
    return violations_;
  }
  // Reads and empties the list in one locked step, so a violation recorded meanwhile by another
  // thread lands either in this result or in the next one, never in neither. A test that provokes
  // violations on purpose can take them here and leave none behind.
  std::vector<std::string> TakeViolations() {
    std::lock_guard lock(mu_);
    return std::exchange(violations_, {});
  }

 private:
  std::shared_ptr<ControllerLocks> locks_;
  // Mutable so that the const Violations can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> violations_;
};

// Reads: FindAdapter, IsElevated, ListAdapters, HasActiveSharingContext, the
// verifications, the gateway preflight and the candidate probe. Everything
// else changes the machine.
class LockCheckingManager final : public winnet::Manager, public winnet::GatewayManager {
 public:
  // The cast reads the member inner_, not the parameter, which has already been moved from and is
  // null by then. The gateway methods need an inner that also implements GatewayManager; for any
  // other object the cast yields null.
  LockCheckingManager(std::shared_ptr<winnet::Manager> inner, std::shared_ptr<LockRules> rules)
      : inner_(std::move(inner)),
        gateway_(std::dynamic_pointer_cast<winnet::GatewayManager>(inner_)),
        rules_(std::move(rules)) {}

  // The check comes before the forwarded call, here and in the methods below, so a violation is
  // kept even if the call then fails or blocks. It never stops the call or alters its result.
  Result<winnet::Adapter> FindAdapter(std::string_view text) override {
    rules_->Check("FindAdapter", false);
    return inner_->FindAdapter(text);
  }
  Result<bool> IsElevated() override {
    rules_->Check("IsElevated", false);
    return inner_->IsElevated();
  }
  Result<std::vector<winnet::Adapter>> ListAdapters() override {
    rules_->Check("ListAdapters", false);
    return inner_->ListAdapters();
  }
  winnet::StaleTunCleanup CleanupStaleTun(std::string_view marker) override {
    rules_->Check("CleanupStaleTun", true);
    return inner_->CleanupStaleTun(marker);
  }
  Error ForceRemoveTunAdapter(std::string_view marker) override {
    rules_->Check("ForceRemoveTunAdapter", true);
    return inner_->ForceRemoveTunAdapter(marker);
  }
  // Counted as a change although it is a preflight, so it needs op_mu; GatewayPreflightContext
  // below counts as a read and does not.
  winnet::LegacyPreflightOutcome LegacyHotspotPreflightContext(const Context& ctx) override {
    rules_->Check("LegacyHotspotPreflightContext", true);
    return inner_->LegacyHotspotPreflightContext(ctx);
  }
  Error StartHotspotContext(const Context& ctx, std::string_view ssid,
                            std::string_view key) override {
    rules_->Check("StartHotspotContext", true);
    return inner_->StartHotspotContext(ctx, ssid, key);
  }
  Error StopHotspot() override {
    rules_->Check("StopHotspot", true);
    return inner_->StopHotspot();
  }
  Error EnableSharingContext(const Context& ctx, std::string_view public_guid,
                             std::string_view private_guid) override {
    rules_->Check("EnableSharingContext", true);
    return inner_->EnableSharingContext(ctx, public_guid, private_guid);
  }
  Error DisableSharingExact(std::string_view public_guid, std::string_view private_guid) override {
    rules_->Check("DisableSharingExact", true);
    return inner_->DisableSharingExact(public_guid, private_guid);
  }
  Result<bool> HasActiveSharingContext(const Context& ctx) override {
    rules_->Check("HasActiveSharingContext", false);
    return inner_->HasActiveSharingContext(ctx);
  }
  // The ownership calls from here to ClearRuntimeOwnership count as changes even where they only
  // mark a stage, so the whole sequence has to run under op_mu.
  Error PrepareRuntimeOwnership(std::string_view ssid, bool use_ics) override {
    rules_->Check("PrepareRuntimeOwnership", true);
    return inner_->PrepareRuntimeOwnership(ssid, use_ics);
  }
  Error MarkRuntimeHotspotStarting() override {
    rules_->Check("MarkRuntimeHotspotStarting", true);
    return inner_->MarkRuntimeHotspotStarting();
  }
  Error MarkRuntimeHotspotOwned(std::uint32_t index) override {
    rules_->Check("MarkRuntimeHotspotOwned", true);
    return inner_->MarkRuntimeHotspotOwned(index);
  }
  Error MarkRuntimeICSStarting(std::string_view public_guid,
                               std::string_view private_guid) override {
    rules_->Check("MarkRuntimeICSStarting", true);
    return inner_->MarkRuntimeICSStarting(public_guid, private_guid);
  }
  Error MarkRuntimeICSOwned() override {
    rules_->Check("MarkRuntimeICSOwned", true);
    return inner_->MarkRuntimeICSOwned();
  }
  Error ClearRuntimeOwnership() override {
    rules_->Check("ClearRuntimeOwnership", true);
    return inner_->ClearRuntimeOwnership();
  }
  Error EnableBypassRouterContext(const Context& ctx, std::uint32_t hotspot_index,
                                  std::uint32_t tun_index) override {
    rules_->Check("EnableBypassRouterContext", true);
    return inner_->EnableBypassRouterContext(ctx, hotspot_index, tun_index);
  }
  // A read may run without op_mu, but it still may not run under mu or intent_mu.
  Error VerifyBypassRouterContext(const Context& ctx, std::uint32_t hotspot_index,
                                  std::uint32_t tun_index) override {
    rules_->Check("VerifyBypassRouterContext", false);
    return inner_->VerifyBypassRouterContext(ctx, hotspot_index, tun_index);
  }
  Error VerifyDestinationRouteContext(const Context& ctx, std::string_view destination,
                                      std::uint32_t tun_index) override {
    rules_->Check("VerifyDestinationRouteContext", false);
    return inner_->VerifyDestinationRouteContext(ctx, destination, tun_index);
  }
  Error DisableBypassRouter(std::uint32_t hotspot_index, std::uint32_t tun_index) override {
    rules_->Check("DisableBypassRouter", true);
    return inner_->DisableBypassRouter(hotspot_index, tun_index);
  }
  Error CleanupRuntimeResidue() override {
    rules_->Check("CleanupRuntimeResidue", true);
    return inner_->CleanupRuntimeResidue();
  }
  Error RecoverOwnedRuntimeOnly() override {
    rules_->Check("RecoverOwnedRuntimeOnly", true);
    return inner_->RecoverOwnedRuntimeOnly();
  }

  // From here on calls go through gateway_, the same object as inner_ seen through its second
  // interface. Both halves report to the same rules.
  winnet::GatewayPreflightOutcome GatewayPreflightContext(const Context& ctx) override {
    rules_->Check("GatewayPreflightContext", false);
    return gateway_->GatewayPreflightContext(ctx);
  }
  Result<std::vector<std::string>> ProbeGatewayCandidatesContext(
      const Context& ctx, std::uint32_t physical_index, std::string_view source,
      const std::vector<std::string>& candidates) override {
    rules_->Check("ProbeGatewayCandidatesContext", false);
    return gateway_->ProbeGatewayCandidatesContext(ctx, physical_index, source, candidates);
  }
  Error EnableGatewayRouterContext(const Context& ctx, const winnet::GatewayPreflight& preflight,
                                   std::uint32_t tun_index) override {
    rules_->Check("EnableGatewayRouterContext", true);
    return gateway_->EnableGatewayRouterContext(ctx, preflight, tun_index);
  }
  Error VerifyGatewayRouterContext(const Context& ctx, const winnet::GatewayPreflight& preflight,
                                   std::uint32_t tun_index) override {
    rules_->Check("VerifyGatewayRouterContext", false);
    return gateway_->VerifyGatewayRouterContext(ctx, preflight, tun_index);
  }
  Error DisableGatewayRouter(std::uint32_t physical_index, std::uint32_t tun_index) override {
    rules_->Check("DisableGatewayRouter", true);
    return gateway_->DisableGatewayRouter(physical_index, tun_index);
  }
  Error RecoverGatewayRouter() override {
    rules_->Check("RecoverGatewayRouter", true);
    return gateway_->RecoverGatewayRouter();
  }

 private:
  // Must stay declared before gateway_: members are initialised in declaration order, and gateway_
  // is cast from this one.
  std::shared_ptr<winnet::Manager> inner_;
  std::shared_ptr<winnet::GatewayManager> gateway_;
  std::shared_ptr<LockRules> rules_;
};

// The proxy engine: reading a document is a read; creating, starting and
// closing an instance make or remove its TUN.
class LockCheckingProxyEngine final : public engine::ProxyEngineLibrary {
 public:
  LockCheckingProxyEngine(std::shared_ptr<engine::ProxyEngineLibrary> inner,
                          std::shared_ptr<LockRules> rules)
      : inner_(std::move(inner)), rules_(std::move(rules)) {}

  Result<proxyengine::Options> ReadConfig(std::string_view document) override {
    rules_->Check("ReadConfig", false);
    return inner_->ReadConfig(document);
  }
  // Checks the creation itself, then wraps the new instance so that its Start and Close are
  // checked when they happen, possibly much later and on another thread.
  Result<std::shared_ptr<engine::ProxyInstance>> Create(
      const Context& ctx, const proxyengine::Options& options) override {
    rules_->Check("Create", true);
    auto made = inner_->Create(ctx, options);
    // A failed creation passes on its error and has no instance to wrap; the dereference below
    // relies on this return.
    if (!made.ok()) return made.error();
    return std::shared_ptr<engine::ProxyInstance>(
        std::make_shared<Instance>(std::move(*made), rules_));
  }

 private:
  // Shares ownership of the rules, so it can outlive the library wrapper that made it. Only Start
  // and Close are checked: dropping the last reference without Close records nothing.
  class Instance final : public engine::ProxyInstance {
   public:
    Instance(std::shared_ptr<engine::ProxyInstance> inner, std::shared_ptr<LockRules> rules)
        : inner_(std::move(inner)), rules_(std::move(rules)) {}
    Error Start() override {
      rules_->Check("Instance.Start", true);
      return inner_->Start();
    }
    Error Close() override {
      rules_->Check("Instance.Close", true);
      return inner_->Close();
    }

   private:
    std::shared_ptr<engine::ProxyInstance> inner_;
    std::shared_ptr<LockRules> rules_;
  };

  std::shared_ptr<engine::ProxyEngineLibrary> inner_;
  std::shared_ptr<LockRules> rules_;
};

// The Mobile Hotspot backends: diagnostics, clients and status are reads;
// everything else changes pins, journals or the hotspot.
class LockCheckingModernBackend final : public ModernControllerBackend {
 public:
  LockCheckingModernBackend(std::shared_ptr<ModernControllerBackend> inner,
                            std::shared_ptr<LockRules> rules)
      : inner_(std::move(inner)), rules_(std::move(rules)) {}

  Error Close() override {
    rules_->Check("Backend.Close", true);
    return inner_->Close();
  }
  std::vector<modernhotspot::Diagnostic> Diagnostics() override {
    rules_->Check("Backend.Diagnostics", false);
    return inner_->Diagnostics();
  }
  // Checks the call, then swaps the attempt in the outcome for a checked one. The rest of the
  // outcome, its error included, reaches the caller unchanged.
  ModernPrepareOutcome Prepare(const Context& ctx,
                               const modernhotspot::PrepareRequest& request) override {
    rules_->Check("Backend.Prepare", true);
    ModernPrepareOutcome out = inner_->Prepare(ctx, request);
    // A null attempt stays null; wrapping it would make a failed preparation look as if it had
    // produced an attempt.
    if (out.attempt) out.attempt = std::make_shared<Prepared>(std::move(out.attempt), rules_);
    return out;
  }
  Error Recover(const Context& ctx) override {
    rules_->Check("Backend.Recover", true);
    return inner_->Recover(ctx);
  }

  // Checks a running hotspot's session. Clients and Status may be polled without op_mu, while
  // Release and StopTethering need it.
  class Session final : public ModernControllerSession {
   public:
    Session(std::shared_ptr<ModernControllerSession> inner, std::shared_ptr<LockRules> rules)
        : inner_(std::move(inner)), rules_(std::move(rules)) {}
    Result<std::vector<modernhotspot::Client>> Clients(const Context& ctx) override {
      rules_->Check("Session.Clients", false);
      return inner_->Clients(ctx);
    }
    Error Release(const Context& ctx) override {
      rules_->Check("Session.Release", true);
      return inner_->Release(ctx);
    }
    Result<modernhotspot::Snapshot> Status(const Context& ctx) override {
      rules_->Check("Session.Status", false);
      return inner_->Status(ctx);
    }
    Error StopTethering(const Context& ctx) override {
      rules_->Check("Session.StopTethering", true);
      return inner_->StopTethering(ctx);
    }

   private:
    std::shared_ptr<ModernControllerSession> inner_;
    std::shared_ptr<LockRules> rules_;
  };

  // Middle link of the chain: Prepare on the backend yields this, and StartWithTUN on this yields
  // a Session, all reporting to one LockRules. The prefix in the reported names tells
  // Prepared.Release from Session.Release.
  class Prepared final : public ModernPreparedAttempt {
   public:
    Prepared(std::shared_ptr<ModernPreparedAttempt> inner, std::shared_ptr<LockRules> rules)
        : inner_(std::move(inner)), rules_(std::move(rules)) {}
    Error Abort(const Context& ctx) override {
      rules_->Check("Prepared.Abort", true);
      return inner_->Abort(ctx);
    }
    Error Release(const Context& ctx) override {
      rules_->Check("Prepared.Release", true);
      return inner_->Release(ctx);
    }
    ModernStartOutcome StartWithTUN(const Context& ctx,
                                    const modernhotspot::StartRequest& request) override {
      rules_->Check("Prepared.StartWithTUN", true);
      ModernStartOutcome out = inner_->StartWithTUN(ctx, request);
      // Without this swap the caller would hold the bare session and its calls would go unchecked.
      // As with the attempt, a null session is left null so that the caller can still see there is
      // none.
      if (out.session) out.session = std::make_shared<Session>(std::move(out.session), rules_);
      return out;
    }

   private:
    std::shared_ptr<ModernPreparedAttempt> inner_;
    std::shared_ptr<LockRules> rules_;
  };

 private:
  std::shared_ptr<ModernControllerBackend> inner_;
  std::shared_ptr<LockRules> rules_;
};

}  // namespace vx::wifi::testing
