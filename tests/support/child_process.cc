/*
 * Runs named functions of the test binary in processes of their own. The parent spawns
 * /proc/self/exe with a flag that carries the name, and in the new process RunChildIfAsked looks
 * that name up and calls the function, so it must be registered before that call. RunningChild
 * holds the parent's side: the process id, the read end of the output and one end of the input
 * socket. Once `result_` is set the child has been reaped or never started, and its id is not used
 * again.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <string_view>
#include <thread>

extern char** environ;

namespace vx::testing {
namespace {

constexpr std::string_view kFlag = "--vx-test-child=";

// Built on first use, so files can register from their static initializers whatever order those
// run in.
std::map<std::string, ChildEntry>& Registry() {
  static std::map<std::string, ChildEntry> r;
  return r;
}

}  // namespace

// A second entry under the same name replaces the first. The constant result lets the call
// initialize a static variable.
bool RegisterChild(const std::string& name, ChildEntry entry) {
  Registry()[name] = std::move(entry);
  return true;
}

std::vector<FirstDispatcher>& FirstDispatchers() {
  static std::vector<FirstDispatcher> d;
  return d;
}

bool RegisterFirstDispatcher(FirstDispatcher dispatcher) {
  FirstDispatchers().push_back(std::move(dispatcher));
  return true;
}

// Asked in the order of registration; the first one with an answer ends the search.
std::optional<int> RunFirstDispatchers(int argc, char** argv) {
  for (const FirstDispatcher& d : FirstDispatchers()) {
    if (auto rc = d(argc, argv)) return rc;
  }
  return std::nullopt;
}

std::optional<int> RunChildIfAsked(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  std::string_view first = argv[1];
  if (!first.starts_with(kFlag)) return std::nullopt;
  auto it = Registry().find(std::string(first.substr(kFlag.size())));
  // The flag was given but the name is unknown: 127, as a shell answers for a missing command.
  // nullopt would say that this is no child at all.
  if (it == Registry().end()) return 127;
  return it->second(std::vector<std::string>(argv + 2, argv + argc));
}

namespace {

// An exit code stays as it is and a signal becomes negative: exit 3 gives 3, SIGKILL gives -9.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return kChildNotStarted;
}

}  // namespace

RunningChild::RunningChild(const std::string& name, const std::vector<std::string>& args,
                           bool capture_output, bool give_input) {
  std::vector<std::string> argv_s{"/proc/self/exe", std::string(kFlag) + name};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `argv_s`, which must not change from here until the
  // spawn.
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  int fds[2] = {-1, -1};
  // With O_CLOEXEC the child loses both original ends at exec and keeps only the copy that dup2
  // makes on its standard output.
  if (capture_output && ::pipe2(fds, O_CLOEXEC) != 0) {
    result_ = kChildNotStarted;
    return;
  }
  // A socket rather than a pipe: a line sent after the child died fails
  // with EPIPE instead of raising SIGPIPE here.
  int input[2] = {-1, -1};
  if (give_input && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
    if (capture_output) {
      ::close(fds[0]);
      ::close(fds[1]);
    }
    result_ = kChildNotStarted;
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture_output) posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (give_input) posix_spawn_file_actions_adddup2(&actions, input[1], STDIN_FILENO);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here even when the spawn failed. With the write end still open in
  // this process, ReadLine would never see the end of the output.
  if (capture_output) ::close(fds[1]);
  if (give_input) ::close(input[1]);
  if (rc != 0) {
    if (capture_output) ::close(fds[0]);
    if (give_input) ::close(input[0]);
    result_ = kChildNotStarted;
    return;
  }
  pid_ = pid;
  // Both stay -1 when not asked for, which ReadLine and WriteLine take as nothing to use.
  out_ = fds[0];
  in_ = input[0];
}

RunningChild::~RunningChild() {
  if (started()) Kill();
  if (out_ >= 0) ::close(out_);
  if (in_ >= 0) ::close(in_);
}

bool RunningChild::WriteLine(std::string_view line) {
  if (in_ < 0) return false;
  std::string bytes(line);
  bytes.push_back('\n');
  std::string_view left = bytes;
  while (!left.empty()) {
    // send may take only part of the bytes, so the loop goes on with what is left.
    ssize_t n = ::send(in_, left.data(), left.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> RunningChild::ReadLine(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + timeout;
  for (;;) {
    // Text from earlier reads comes first, so a complete line already here is returned even with a
    // timeout of zero.
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    // Rounded up, so 0.4 ms left still polls for 1 ms instead of giving up early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    char buf[4096];
    ssize_t got = ::read(out_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // At the end of the output, text without a newline stays in `pending_` and is not returned as
    // a line.
    if (got <= 0) return std::nullopt;
    pending_.append(buf, static_cast<std::size_t>(got));
  }
}

int RunningChild::Kill() {
  // After the child was reaped its id may belong to another process, so no signal may be sent.
  if (result_) return *result_;
  ::kill(pid_, SIGKILL);
  int status = 0;
  pid_t done;
  while ((done = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  result_ = done == pid_ ? ExitCodeOf(status) : kChildNotStarted;
  return *result_;
}

int RunningChild::Wait(std::chrono::milliseconds deadline) {
  if (result_) return *result_;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + deadline;
  // The pauses grow 1, 2, 4, 8 and then stay at 10 ms: a short child is noticed quickly and a long
  // one costs little. The last pause is cut to end at the deadline.
  std::chrono::milliseconds pause{1};
  for (;;) {
    int status = 0;
    // Asked before the clock is looked at, so a child that has ended gives its real code even with
    // a deadline of zero.
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      result_ = ExitCodeOf(status);
      return *result_;
    }
    if (done < 0 && errno != EINTR) {
      result_ = kChildNotStarted;
      return *result_;
    }
    Clock::time_point now = Clock::now();
    if (now >= until) break;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, until - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
  Kill();
  // Replaces the code that Kill stored, so later calls report the timeout too.
  result_ = kChildTimedOut;
  return *result_;
}

int RunChild(const std::string& name, const std::vector<std::string>& args,
             std::chrono::milliseconds deadline) {
  RunningChild child(name, args);
  if (!child.started()) return kChildNotStarted;
  return child.Wait(deadline);
}

}  // namespace vx::testing
