// What app mode stops on, made in the order app mode makes them: the
// console exit hook with the app exit action, then the interrupt context
// whose watcher stops the app, and the exit queue the "/exit" handler
// fills. The main task then shows the window or waits in the browser
// fallback, and stops the app itself when that returns.
#pragma once

#include <functional>
#include <memory>

#include "vx-engine/exit_paths.h"
#include "vx-engine/exit_queue.h"
#include "vx-engine/interrupt_context.h"
#include "wifi/controller/controller.h"

namespace vx::cmd {

class AppExits {
 public:
  explicit AppExits(std::shared_ptr<wifi::Controller> ctl, ExitLimits limits = {});
  AppExits(const AppExits&) = delete;
  AppExits& operator=(const AppExits&) = delete;

  // The "/exit" handler: fills the queue without waiting.
  std::function<void()> ExitHandler() const;
  // The browser fallback's wait: until the page asks to exit or an
  // interrupt comes (the interrupt watcher then stops the app as well).
  void WaitInBrowser();
  // The app stop sequence on the calling task, then the end with 0.
  [[noreturn]] void StopAndEnd();

 private:
  std::shared_ptr<wifi::Controller> ctl_;
  ExitLimits limits_;
  std::shared_ptr<ExitQueue> exits_ = std::make_shared<ExitQueue>();
  std::unique_ptr<InterruptContext> interrupt_;
};

}  // namespace vx::cmd
