// SetConsoleCtrlHandler and what an event does: the handlers, newest
// first, on a thread of the event's own until one takes it, then the end
// of the process where Windows ends it.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "win/console.h"
#include "win/errors.h"
#include "win/sim/console/console_listener.h"
#include "win/sim/console/console_testing.h"
#include "win/sim/core/folder_socket.h"
#include "win/sim/core/process_state.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"

namespace vx::win {
namespace sim {
namespace {

using nlohmann::json;

constexpr int kFormat = 1;
constexpr std::string_view kSettingsFile = "console.json";

struct Handlers {
  std::mutex mu;
  std::vector<PHANDLER_ROUTINE> list;  // oldest first
  // Set by the first close, log-off or shutdown: the one whose end is
  // the process's.
  bool ending = false;
};

Handlers& TheHandlers() {
  static Handlers* handlers = new Handlers;  // used by threads that outlive statics
  return *handlers;
}

void ForgetHandlers() {
  Handlers& h = TheHandlers();
  {
    std::lock_guard lock(h.mu);
    h.list.clear();
    h.ending = false;
  }
  ForgetConsoleFolder();
}
const ForgetsProcessState kForgetHandlers(&ForgetHandlers);

bool EndsTheProcess(DWORD type) {
  return type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
}

std::chrono::milliseconds EndLimit() {
  Session s = OpenSession();
  if (s.error()) return kDefaultConsoleEndLimit;
  std::chrono::milliseconds limit = kDefaultConsoleEndLimit;
  (void)LoadJsonStateFile(MachineFile(s.machine(), kSettingsFile), kFormat, [&](const json& doc) {
    limit = std::chrono::milliseconds(doc.at("end_limit_ms").get<std::int64_t>());
  });
  return limit;
}

// STATUS_CONTROL_C_EXIT, as the host shows it: the process dies of the
// interrupt signal.
[[noreturn]] void EndProcess() {
  std::fflush(nullptr);
  ::signal(SIGINT, SIG_DFL);
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
  pthread_kill(pthread_self(), SIGINT);
  std::_Exit(static_cast<int>(STATUS_CONTROL_C_EXIT & 0xFF));
}

void Walk(DWORD type, int answer_fd) {
  Handlers& h = TheHandlers();
  std::vector<PHANDLER_ROUTINE> newest_first;
  bool first_end = false;
  {
    std::lock_guard lock(h.mu);
    newest_first.assign(h.list.rbegin(), h.list.rend());
    if (EndsTheProcess(type) && !h.ending) first_end = h.ending = true;
  }
  if (first_end) {
    std::thread([limit = EndLimit()] {
      std::this_thread::sleep_for(limit);
      EndProcess();
    }).detach();
  }
  bool handled = false;
  for (PHANDLER_ROUTINE handler : newest_first) {
    if (handler(type)) {
      handled = true;
      break;
    }
  }
  if (answer_fd >= 0) {
    const char answer = handled ? 1 : 0;
    (void)WriteAll(answer_fd, &answer, 1);
    ::close(answer_fd);
  }
  if (first_end || (!EndsTheProcess(type) && !handled)) EndProcess();
}

void Deliver(DWORD type, int answer_fd) { std::thread(Walk, type, answer_fd).detach(); }

}  // namespace

ConsoleEventAnswer SendConsoleEvent(DWORD pid, DWORD ctrl_type, std::chrono::milliseconds wait) {
  std::string folder;
  {
    Session s = OpenSession();
    if (s.error()) return {};
    folder = MachineFile(s.machine(), kConsoleFolder);
  }
  UniqueFd conn = ConnectInFolder(folder, std::to_string(pid));
  if (!conn.valid() || !WriteAll(conn.get(), &ctrl_type, sizeof ctrl_type)) return {};
  ConsoleEventAnswer answer{.delivered = true};
  char handled = 0;
  if (ReadExactly(conn.get(), &handled, 1, static_cast<int>(wait.count()))) {
    answer.handled = handled != 0;
  }
  return answer;
}

bool SetConsoleEndLimit(std::chrono::milliseconds limit) {
  Session s = OpenSession();
  if (s.error()) return false;
  const std::string err = WriteJsonFile(MachineFile(s.machine(), kSettingsFile),
                                        {{"format", kFormat}, {"end_limit_ms", limit.count()}});
  return StateFileStatus(err) == 0;
}

}  // namespace sim

DWORD SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, bool add) {
  // A process without a machine still hears the host's signals: the
  // program sets its handler before it knows whether it will use one.
  const std::string machine_dir = sim::MachineDirFromEnvironment();
  if (!machine_dir.empty()) {
    sim::Session call = sim::BeginCall("SetConsoleCtrlHandler", add ? "add" : "remove");
    if (call.error()) return call.error();
  }
  if (handler == nullptr) return ERROR_INVALID_PARAMETER;
  sim::Handlers& h = sim::TheHandlers();
  if (!add) {
    std::lock_guard lock(h.mu);
    auto newest = std::find(h.list.rbegin(), h.list.rend(), handler);
    if (newest == h.list.rend()) return ERROR_INVALID_PARAMETER;
    h.list.erase(std::next(newest).base());
    return 0;
  }
  const std::string err = sim::ListenForConsoleEvents(machine_dir, &sim::Deliver);
  if (!err.empty()) {
    std::fprintf(stderr, "simulated console: %s\n", err.c_str());
    return ERROR_GEN_FAILURE;
  }
  std::lock_guard lock(h.mu);
  h.list.push_back(handler);
  return 0;
}

}  // namespace vx::win
