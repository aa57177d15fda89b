/*
 * Runs the built engine program in a child process and returns its exit code and outputs.
 * RunEngineProgram passes two temporary file names ahead of the program's arguments; the child
 * entry points its outputs at those files and execs the program, and the parent then reads and
 * removes them. A second entry merges both outputs into one stream instead.
 */
#include "cmd/engine_program.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/child_process.h"

namespace vx::cmd::testing {
namespace {

// The pointers lead into `args` and the path's static string, so both must live until execv;
// `first` skips the arguments the child entry used itself.
std::vector<char*> ProgramArgv(const std::vector<std::string>& args, size_t first) {
  std::vector<char*> argv{const_cast<char*>(EngineProgramPath().c_str())};
  for (size_t i = first; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  argv.push_back(nullptr);
  return argv;
}

VX_TEST_CHILD(engine_program_merged) {
  ::dup2(STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv = ProgramArgv(args, 0);
  ::execv(argv[0], argv.data());
  // Reached only when execv fails; 127 is also a shell's code for a command not found.
  return 127;
}

// args: the output file, the error file, then the program's arguments.
VX_TEST_CHILD(engine_program_outputs) {
  if (args.size() < 2) return 127;
  // Close-on-exec shuts this descriptor at execv, while its dup2 copy lacks the flag and stays
  // open for the program.
  const int out = ::open(args[0].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(args[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0 || err < 0) return 127;
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  std::vector<char*> argv = ProgramArgv(args, 2);
  ::execv(argv[0], argv.data());
  return 127;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

const std::string& EngineProgramPath() {
  static const std::string program = std::string(VX_BUILD_DIR) + "/cmd/vx-engine/vx-helper-wifi";
  return program;
}

int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = 0;
  // sin_port is still 0, so bind lets the kernel choose the port and getsockname reads it back; if
  // either fails, the result is 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

ProgramRun RunEngineProgram(const std::vector<std::string>& args,
                            std::chrono::milliseconds deadline) {
  static std::atomic<int> serial{0};
  // The process id and the serial keep runs from sharing files, within one test process or across
  // several.
  const std::string base =
      (std::filesystem::temp_directory_path() /
       ("vx-engine-" + std::to_string(::getpid()) + "-" + std::to_string(serial++)))
          .string();
  std::vector<std::string> child_args{base + ".out", base + ".err"};
  child_args.insert(child_args.end(), args.begin(), args.end());
  ProgramRun run;
  run.exit_code = vx::testing::RunChild("engine_program_outputs", child_args, deadline);
  run.out = ReadAll(base + ".out");
  run.err = ReadAll(base + ".err");
  std::filesystem::remove(base + ".out");
  std::filesystem::remove(base + ".err");
  return run;
}

}  // namespace vx::cmd::testing
