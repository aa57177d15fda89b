#include "support/child_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string_view>

extern char** environ;

namespace vx::testing {
namespace {

constexpr std::string_view kFlag = "--vx-test-child=";

std::map<std::string, ChildEntry>& Registry() {
  static std::map<std::string, ChildEntry> r;
  return r;
}

}  // namespace

bool RegisterChild(const std::string& name, ChildEntry entry) {
  Registry()[name] = std::move(entry);
  return true;
}

std::optional<int> RunChildIfAsked(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  std::string_view first = argv[1];
  if (!first.starts_with(kFlag)) return std::nullopt;
  auto it = Registry().find(std::string(first.substr(kFlag.size())));
  if (it == Registry().end()) return 127;
  return it->second(std::vector<std::string>(argv + 2, argv + argc));
}

int RunChild(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> argv_s{"/proc/self/exe", std::string(kFlag) + name};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
    return -1000;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1000;
}

}  // namespace vx::testing
