/*
 * Joins the ways app mode can end, with the console hook and the interrupt watcher sharing one
 * controller and flush limit.
 */
#include "vx-engine/app_exits.h"

namespace vx::cmd {

AppExits::AppExits(std::shared_ptr<wifi::Controller> ctl, ExitLimits limits)
    : ctl_(std::move(ctl)), limits_(limits) {
  InstallExitHook(AppExitAction(ctl_, limits_.flush), limits_.action);
  interrupt_ = std::make_unique<InterruptContext>(SteadyDuration::zero(),
                                                  AppInterruptWatcher(ctl_, limits_.flush));
}

std::function<void()> AppExits::ExitHandler() const {
  // The handler shares ownership of the queue, so it stays usable even after this object is gone.
  return [exits = exits_] { exits->Put(); };
}

void AppExits::WaitInBrowser() { (void)exits_->Wait(interrupt_->ctx()); }

void AppExits::StopAndEnd() {
  AppStopSequence(*ctl_, limits_.flush);
  // The control API serves until the process ends.
  EndProcess(0);
}

}  // namespace vx::cmd
