/*
 * Takes UDP port 67 from the SharedAccess service for this process and later gives it back.
 * AcquireDhcpAuthority claims a process-wide hold, finishes any restore a leftover journal
 * records, refuses if sharing is active, then journals and stops a running service and waits for
 * the port to be free. Copies of the handle share one State, whose op_mu keeps the re-stop, the
 * barrier check and the close apart. Closing and recovery remove the journal only after the
 * service was started again, so a crash in between leaves a record to act on.
 */
#include "wifi/dhcp/authority.h"

#include <mutex>
#include <optional>
#include <utility>

#include "base/strcat.h"
#include "wifi/dhcp/authority_journal.h"
#include "wifi/dhcp/console.h"
#include "wifi/dhcp/shared_access.h"
#include "wifi/dhcp/udp_owners.h"
#include "win/process.h"
#include "win/services.h"

namespace vx::wifi {
namespace {

// One unclosed authority per process. A server leaked by a cancelled
// attempt would otherwise see its own live journal "recovered", and
// SharedAccess restarted under its hold.
class ProcessHold {
 public:
  // Fails at once instead of waiting. Moves pass owns_ along, so only the last owner of the
  // returned hold clears held_.
  static std::optional<ProcessHold> Take() {
    std::lock_guard lk(mu_);
    if (held_) return std::nullopt;
    held_ = true;
    return ProcessHold();
  }
  ProcessHold(ProcessHold&& o) noexcept : owns_(std::exchange(o.owns_, false)) {}
  ProcessHold& operator=(ProcessHold&&) = delete;
  ~ProcessHold() { Release(); }

  // CloseOnce calls this and the destructor calls it again. The exchange makes the second call do
  // nothing; otherwise it could clear held_ after a later acquisition had set it.
  void Release() {
    if (!std::exchange(owns_, false)) return;
    std::lock_guard lk(mu_);
    held_ = false;
  }

 private:
  ProcessHold() = default;

  static inline std::mutex mu_;
  static inline bool held_ = false;
  bool owns_ = true;
};

Error Closed() { return MakeError("DHCP authority 已关闭"); }
Error Empty() { return MakeError("DHCP authority 为空"); }

bool IsPending(ServiceState s) {
  return s == win::SERVICE_START_PENDING || s == win::SERVICE_STOP_PENDING ||
         s == win::SERVICE_CONTINUE_PENDING || s == win::SERVICE_PAUSE_PENDING;
}

// Stopped, UDP/67 free, started again: each step whatever the others gave.
struct RestoreSteps {
  Error stop;
  Error wait;
  Error start;
  // A failed wait does not count, because the service itself can still be running again.
  bool service_failed() const { return stop || start; }
};
// The start is attempted even after a failed stop or wait, so a timeout on UDP/67 alone does not
// leave SharedAccess stopped.
RestoreSteps RestoreRunning(const AuthorityLimits& limits) {
  RestoreSteps r;
  r.stop = EnsureSharedAccessState(win::SERVICE_STOPPED, limits);
  r.wait = WaitUdp67Owners(OwnerCondition::kFree, limits);
  r.start = EnsureSharedAccessState(win::SERVICE_RUNNING, limits);
  return r;
}

// Removes the journal (one already gone counts as removed); a failure to
// remove is wrapped in `text`, a path that cannot be had comes as it is.
Error RemoveJournal(std::string_view text) {
  Error err = DhcpAuthorityJournalFile().Remove();
  if (!err || HasCode(err, kProgramDataNotSet)) return err;
  return Wrap(err, text);
}

}  // namespace

struct DhcpAuthority::State {
  State(bool restore_running, AuthorityLimits limits, ProcessHold hold)
      : restore_running(restore_running), limits(limits), hold(std::move(hold)) {}
  // Runs when the last copy goes and drops the error, so a caller that needs the result must call
  // Close itself.
  ~State() { (void)CloseOnce(); }

  Error CloseOnce();

  const bool restore_running;
  const AuthorityLimits limits;

  std::mutex op_mu;     // serialises the re-stop, the barrier check and the close
  bool closed = false;  // guarded by op_mu

  std::mutex close_mu;
  bool close_done = false;  // guarded by close_mu
  Error close_err;          // guarded by close_mu
  ProcessHold hold;         // guarded by close_mu
};

// Locks close_mu before op_mu; keep that order. A second caller waits on close_mu and then gets
// the stored result. Taking op_mu lets a running re-stop finish first, and setting closed makes
// later ones fail, so none can stop SharedAccess again after the restore.
Error DhcpAuthority::State::CloseOnce() {
  std::lock_guard once(close_mu);
  if (close_done) return close_err;
  std::lock_guard op(op_mu);
  closed = true;
  Error result;
  if (restore_running) {
    RestoreSteps r = RestoreRunning(limits);
    if (r.service_failed()) {
      result = Join({r.stop, r.wait, r.start});  // the journal stays for the next recovery
    } else {
      // The service is back, so the journal goes even if the port wait failed; that error is still
      // returned.
      result = Join({r.wait, RemoveJournal("删除 SharedAccess journal")});
    }
  } else {
    // Found stopped: left stopped.
    result = EnsureSharedAccessState(win::SERVICE_STOPPED, limits);
  }
  close_err = result;
  close_done = true;
  // Released after the restore, so a new acquisition in this process cannot overlap it. It is
  // released on failure too, which lets that acquisition recover from a kept journal.
  hold.Release();
  return result;
}

const Error& ErrSharedAccessRetriggered() {
  // Never deleted, so the reference stays valid even while other statics are being destroyed.
  static const Error* const e =
      new Error(MakeError("shared_access_retriggered", "SharedAccess 被网络触发器重新启动"));
  return *e;
}

bool DhcpAuthority::restore_running() const noexcept { return s_ && s_->restore_running; }

Error DhcpAuthority::ValidateBound() const {
  return WaitUdp67Owners(OwnerCondition::kBoundToSelf, s_ ? s_->limits : AuthorityLimits{});
}

// op_mu stays held through both waits, so a concurrent Close waits for them and `ctx` is what cuts
// that short.
Error DhcpAuthority::ReassertStoppedContext(const Context& ctx) const {
  if (!s_) return Empty();
  std::lock_guard lk(s_->op_mu);
  if (s_->closed) return Closed();
  if (Error err = EnsureSharedAccessStateContext(ctx, win::SERVICE_STOPPED, s_->limits.poll)) {
    return Wrap(err, "重新停止 SharedAccess");
  }
  if (Error err = WaitUdp67OwnersContext(ctx, OwnerCondition::kBoundToSelf, s_->limits.poll)) {
    return Wrap(err, "重新取得 UDP/67 authority");
  }
  return {};
}

// A running SharedAccess passes as long as it has not taken the port. Holding op_mu keeps a close
// from changing the service during the look.
Error DhcpAuthority::CheckReservedNonPending() const {
  if (!s_) return Empty();
  std::lock_guard lk(s_->op_mu);
  if (s_->closed) return Closed();
  auto state = SharedAccessCurrentState();
  if (!state.ok()) return state.error();
  if (*state == win::SERVICE_STOPPED || *state == win::SERVICE_RUNNING) {
    auto owners = Udp67Owners();
    if (!owners.ok()) return owners.error();
    if (OwnersMeet(*owners, OwnerCondition::kBoundToSelf)) return {};
    return MakeError(StrCat("UDP/67 预留 authority 丢失（owners=", OwnersText(*owners),
                            " self=", win::GetCurrentProcessId(), "）"));
  }
  if (IsPending(*state)) {
    return WrapText(ErrSharedAccessRetriggered(),
                    StrCat(ErrSharedAccessRetriggered().text(), "（state=", *state, "）"));
  }
  // Reached by a settled state other than stopped or running, such as paused (7).
  return MakeError(StrCat("SharedAccess barrier 状态不支持（state=", *state, "）"));
}

Error DhcpAuthority::Close() const {
  if (!s_) return {};
  return s_->CloseOnce();
}

Error RecoverDhcpAuthority(const AuthorityLimits& limits) {
  auto loaded = DhcpAuthorityJournalFile().Load();
  if (loaded.error) {
    // The path's failure, and a file that is no journal this program may
    // act on, come with their own texts; the file stays either way.
    if (loaded.path.empty() || HasCode(loaded.error, "journal_corrupt") ||
        HasCode(loaded.error, "journal_invalid")) {
      return loaded.error;
    }
    return Wrap(loaded.error, "读取 SharedAccess journal");
  }
  if (!loaded.journal) return {};
  RestoreSteps r = RestoreRunning(limits);
  // Stricter than CloseOnce: a failed wait alone also keeps the journal, so the next recovery
  // repeats all three steps.
  if (Error err = Join({r.stop, r.wait, r.start})) {
    return Wrap(err, "按 journal 刷新恢复 SharedAccess");
  }
  if (Error err = RemoveJournal("删除已恢复的 SharedAccess journal")) return err;
  PrintDhcpLine(
      StrCat("已从异常退出 journal 恢复 SharedAccess（原进程 pid=", loaded.journal->pid, "）"));
  return {};
}

// A load error is passed over because the removal must happen anyway; only a readable, valid
// journal triggers the restore.
Error ResetDhcpAuthority(const AuthorityLimits& limits) {
  Error restored;
  auto loaded = DhcpAuthorityJournalFile().Load();
  if (!loaded.error && loaded.journal) {
    RestoreSteps r = RestoreRunning(limits);
    if (Error err = Join({r.stop, r.wait, r.start})) {
      restored = Wrap(err, "按 journal 刷新恢复 SharedAccess");
    }
  }
  return Join({restored, ForceRemoveDhcpAuthorityJournal()});
}

Result<DhcpAuthority> AcquireDhcpAuthority(const Context& ctx,
                                           const ActiveSharingCheck& has_active_sharing,
                                           const AuthorityLimits& limits) {
  // Until it is moved into the State below, this local gives the hold back on every early return.
  std::optional<ProcessHold> hold = ProcessHold::Take();
  if (!hold) return MakeError("dhcp_authority_held", "DHCP authority 已被本进程持有");
  if (Error err = RecoverDhcpAuthority(limits)) return err;
  auto found = SharedAccessStableState(limits);
  if (!found.ok()) return found.error();
  if (*found != win::SERVICE_STOPPED && *found != win::SERVICE_RUNNING) {
    return MakeError(
        StrCat("SharedAccess 处于不支持的状态 ", *found, "（不会执行 COM 检查或修改）"));
  }
  if (!has_active_sharing) return MakeError("缺少 ICS 活动共享检查器");
  // An inspection that cannot tell is no proof that nothing is shared.
  auto sharing = has_active_sharing(ctx);
  if (!sharing.ok()) {
    return Wrap(sharing.error(), "无法确认 Windows 网络共享状态，为避免破坏现有共享已停止启动");
  }
  if (*sharing) {
    // Puts the service back to the state found earlier, in case it changed during the inspection.
    Error restored = EnsureSharedAccessState(*found, limits);
    return Join(
        {MakeError("检测到正在使用的 Windows 网络共享，为避免破坏现有共享已停止启动"), restored});
  }

  const bool restore_running = *found == win::SERVICE_RUNNING;
  if (!restore_running) {
    if (Error err = EnsureSharedAccessState(win::SERVICE_STOPPED, limits)) {
      return Wrap(err, "恢复 SharedAccess 原停止状态");
    }
  } else {
    // If this fails the service has not been touched. A crash after the write but before the stop
    // is harmless to the record's meaning: recovery then just restarts a service that was running.
    if (Error err = WriteDhcpAuthorityJournal(std::chrono::system_clock::now())) return err;
    if (Error err = EnsureSharedAccessState(win::SERVICE_STOPPED, limits)) {
      // The journal stays, so the next recovery starts the service.
      (void)EnsureSharedAccessState(win::SERVICE_RUNNING, limits);
      return Wrap(err, "停止 SharedAccess");
    }
  }
  // From here the State owns both the hold and the duty to restore, so a failure below closes it
  // rather than restarting the service by hand.
  DhcpAuthority authority(
      std::make_shared<DhcpAuthority::State>(restore_running, limits, std::move(*hold)));
  if (Error err = WaitUdp67Owners(OwnerCondition::kFree, limits)) {
    (void)authority.Close();
    return Wrap(err, "UDP/67 已被其他 DHCP 服务占用");
  }
  return authority;
}

}  // namespace vx::wifi
