// The tails of the app and headless Wi-Fi modes, assembled in a child of
// the test binary as the program assembles them: a real controller on the
// machine and the service the test made, the exit hook, the interrupt
// watcher and the exit queue. The hotspot attempt is scripted (the real
// ones are not on this machine yet) and carries the real tunnel: its
// bring-up connects an engine driver of its own through the PC's proxy
// peer, its teardown takes that tunnel down, so what a disconnect leaves
// is the machine's own TUN adapter and journal.
//
// The child prints (its standard error merged), besides the program's own
// lines:
//   "ready"                        app mode: the control API listens, its
//                                  token saved; the main task then waits
//                                  as in the browser fallback
//   "brought-up"                   the tunnel connected
//   "teardown <reason> connected"  a teardown that found the tunnel up
//   "teardown <reason> idle"       one that found nothing to undo
//   "teardown-done <reason>"       the teardown returned
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devservice/service.h"
#include "support/child_process.h"
#include "support/connectable_pc.h"
#include "support/sim_machine.h"

namespace vx::cmd::testing {

struct TailLimits {
  std::chrono::milliseconds action{4000};
  std::chrono::milliseconds flush{3000};
};

struct TailConfig {
  std::string mode;  // "app" or "wifi"
  TailLimits limits;
  // Headless Wi-Fi's -duration; zero: until interrupted.
  std::chrono::milliseconds duration{0};
};

// One fresh machine with a connectable PC on it, and the tail's child.
class ModeTail {
 public:
  explicit ModeTail(const TailConfig& config);
  ~ModeTail();

  // Started, connected, and for app mode serving: false with the reason
  // (ADD_FAILURE'd) otherwise.
  bool Ready();

  int pid() const { return child_ ? child_->pid() : -1; }
  const std::string& api() const { return api_; }
  devservice::Service& service() { return pc_->service(); }
  vx::testing::RunningChild& child() { return *child_; }

  // Reads lines until one equals `line` or the output ends (false).
  bool WaitForLine(const std::string& line,
                   std::chrono::milliseconds limit = std::chrono::seconds(60));
  // The rest of its output and its end (exit code, or -signal).
  int WaitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(60));
  const std::vector<std::string>& lines() const { return lines_; }
  // Its last lines, one per line, for a failure's message.
  std::string Last(std::size_t n = 40) const;
  // How many lines equal `line`, and whether one starts with `prefix`.
  int Count(const std::string& line) const;
  bool Printed(const std::string& prefix) const;

 private:
  vx::testing::ScopedSimMachine machine_;
  std::unique_ptr<vx::testing::ConnectablePc> pc_;
  TailConfig config_;
  std::string api_;
  std::unique_ptr<vx::testing::RunningChild> child_;
  std::vector<std::string> lines_;
};

// The "app_exited" events the service received, by their "last_screen":
// each event once, however often a retried upload carried it; or every
// upload of one, retries and replays included.
std::vector<std::string> AppExitedScreens(const devservice::Service& service);
std::vector<std::string> AppExitedUploads(const devservice::Service& service);

// Whether the machine still holds the tunnel's TUN adapter, or its journal.
bool TunAdapterPresent();
bool TunJournalPresent();

// The page's own "app_exited" through "/ui-event", as it sends it before
// it asks to exit; the HTTP status.
int PostPageAppExited(const std::string& api);

}  // namespace vx::cmd::testing
