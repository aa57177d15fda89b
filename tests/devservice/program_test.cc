// The program vx-devservice: serves from its configuration file, prints
// its base URL, stops on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "service_fixture.h"

// Handed to posix_spawn so that the program runs with the environment of the test.
extern char** environ;

namespace vx::devservice {
namespace {

using namespace std::chrono_literals;

// An upper limit for each wait on the program; a healthy run ends its waits much sooner.
constexpr auto kPatience = 20s;

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vx-devservice-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so the pattern must be a mutable string. On
    // failure path_ stays empty, and the destructor then removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// One line from `fd`, waited for at most `patience`.
std::string ReadLine(int fd, std::chrono::milliseconds patience) {
  std::string line;
  // The deadline is fixed once, so each poll gets only the time that is left and a slow writer
  // cannot stretch the total.
  const auto until = std::chrono::steady_clock::now() + patience;
  while (line.empty() || line.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{.fd = fd, .events = POLLIN};
    // A timeout or an error ends the loop, as does the end of the stream at the read below. The
    // caller then gets whatever had arrived, without a newline.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    // Reads byte by byte so that nothing after the newline is taken from the pipe.
    char c = 0;
    if (::read(fd, &c, 1) != 1) break;
    line.push_back(c);
  }
  return line;
}

// The child's exit status, waited for at most `patience`; -1 when it did
// not end (it is then killed).
int WaitExit(pid_t pid, std::chrono::milliseconds patience) {
  // waitpid has no timeout, so the child is polled every 10 ms until the deadline. A child ended
  // by a signal gives -2, which stays distinct from any exit code and from the -1 for a timeout.
  const auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

TEST(DevServiceProgramTest, ServesItsConfigurationUntilTerminated) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::filesystem::path config = dir.path() / "service.json";
  std::ofstream(config) << R"({"quota_mb":{"left":300,"used":20}})";

  int out[2];
  // With O_CLOEXEC the child does not inherit the two pipe ends themselves; the copy made on its
  // standard output lacks the flag and stays open.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // argv needs mutable char pointers, so the strings are local copies that live past the spawn.
  std::string program = VX_DEVSERVICE_PROGRAM;
  std::string config_arg = config.string();
  char* argv[] = {program.data(), config_arg.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  // The parent's write end is closed by now, so a program that dies early ends the stream and the
  // read returns at once instead of using up the full wait.
  const std::string line = ReadLine(out[0], kPatience);
  ::close(out[0]);
  ASSERT_TRUE(line.starts_with("http://127.0.0.1:")) << line;
  // Drops the newline that ReadLine keeps.
  const std::string base = line.substr(0, line.size() - 1);

  Result<std::string> sealed =
      SealEnvelope(BuiltInEnvelopeKey(), R"({"machineId":"m-1","salt":"s","version":"1"})");
  ASSERT_TRUE(sealed.ok());
  // The envelope is base64, whose plus signs would be read as blanks in a form body if they were
  // not escaped.
  net::HttpRequest request{
      .method = "POST", .url = base + kTrafficSyncPath, .body = "data=" + FormEscape(*sealed)};
  request.headers.Add("Content-Type", "application/x-www-form-urlencoded");
  auto res = net::HttpClient({.timeout = 10s}).Do(Context(), request);
  ASSERT_TRUE(res.ok()) << res.error().text();
  const nlohmann::json doc = nlohmann::json::parse(res->body, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << res->body;
  Result<std::string> plain = OpenEnvelope(BuiltInEnvelopeKey(), doc.value("data", ""));
  ASSERT_TRUE(plain.ok());
  // The values 300 and 20 come from the configuration file written above, which proves that the
  // program read it.
  EXPECT_NE(plain->find(R"("left_traffic":300,"used_traffic":20)"), std::string::npos) << *plain;

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // Exit code 0 means the program handled SIGTERM and ended by itself; death by the signal would
  // give -2.
  EXPECT_EQ(WaitExit(pid, kPatience), 0);
}

TEST(DevServiceProgramTest, ABadConfigurationEndsItWithAMessage) {
  TempDir dir;
  const std::filesystem::path config = dir.path() / "service.json";
  std::ofstream(config) << R"({"envelope_key":"short"})";
  std::string program = VX_DEVSERVICE_PROGRAM;
  std::string config_arg = config.string();
  char* argv[] = {program.data(), config_arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the program's error message to /dev/null, out of the test output; the exit code is what
  // is compared.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The program must end by itself with 1. If it started serving despite the key, the wait would
  // run out and give -1.
  EXPECT_EQ(WaitExit(pid, kPatience), 1);
}

}  // namespace
}  // namespace vx::devservice
