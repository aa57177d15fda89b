/*
 * Runs the current test a second time, by executing this same binary with a filter in a forked
 * child that has moved to a new network namespace. An environment variable tells the two runs
 * apart: the child finds it and goes on into the test's body, while the parent waits and turns the
 * child's exit status into its own result. The child's arguments and environment are complete
 * before the fork, so that it allocates nothing afterwards.
 */
#include "support/own_netns.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vx::testing {
namespace {

constexpr const char* kInsideEnv = "VX_TEST_OWN_NETNS";

// Brings the namespace's loopback up; 0 or an errno.
int LoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  int err = 0;
  // SIOCSIFFLAGS replaces the whole flag word, so the current flags are read first and only added
  // to.
  if (::ioctl(fd, SIOCGIFFLAGS, &req) != 0) {
    err = errno;
  } else {
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
    if (::ioctl(fd, SIOCSIFFLAGS, &req) != 0) err = errno;
  }
  ::close(fd);
  return err;
}

}  // namespace

bool RerunInOwnNetworkNamespace() {
  // Only the variable's presence counts. This check comes first so that the child cannot fork
  // again.
  if (std::getenv(kInsideEnv) != nullptr) return false;
  if (::geteuid() != 0) {
    // GTEST_SKIP returns from the function it stands in, which must be void, hence the lambda; the
    // skip still counts for the current test.
    [] { GTEST_SKIP() << "a network namespace of its own needs root"; }();
    return true;
  }
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  char self[4096];
  // readlink writes no terminator, so one byte is held back for it.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    ADD_FAILURE() << "readlink /proc/self/exe: " << std::strerror(errno);
    return true;
  }
  self[n] = '\0';
  // Made before the fork: the child may only make async-signal-safe calls.
  std::string inside = std::string(kInsideEnv) + "=1";
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    // The shard's variables would apply to the one test the filter leaves,
    // which then runs only in shard 0: in any other the child runs nothing
    // and passes.
    const std::string_view var(*e);
    if (var.starts_with("GTEST_TOTAL_SHARDS=") || var.starts_with("GTEST_SHARD_INDEX=") ||
        var.starts_with("GTEST_SHARD_STATUS_FILE=")) {
      continue;
    }
    envp.push_back(*e);
  }
  envp.push_back(inside.data());
  envp.push_back(nullptr);
  char* argv[] = {self, filter.data(), nullptr};
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return true;
  }
  if (pid == 0) {
    // The order matters: before unshare, LoopbackUp would act on the host's loopback. _exit leaves
    // the buffers and exit handlers copied from the parent alone.
    if (::unshare(CLONE_NEWNET) != 0 || LoopbackUp() != 0) ::_exit(120);
    ::execve(self, argv, envp.data());
    ::_exit(121);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal fails as well, through WIFEXITED. The message shows the raw status: exit
  // code 120 appears as 30720 (120 * 256).
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the test in its own network namespace failed (status " << status
      << "; 120: the namespace could not be made); its output is above";
  return true;
}

}  // namespace vx::testing
