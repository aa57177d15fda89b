/*
 * Lets this test binary play the default browser, so that a test can see which URLs were opened.
 * DeclareRecordingBrowser registers the binary with the child's name and an output file, and each
 * launch runs record_browser_url, which appends its URL there. WaitForBrowserUrls polls that file,
 * the only link between the processes.
 */
#include "support/recording_browser.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/child_process.h"
#include "win/sim/shell/shell_testing.h"

namespace vx::testing {
namespace {

// A file that does not exist yet reads as no lines, so waiting may begin before the first launch.
std::vector<std::string> ReadLines(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

// args: the file, then the URL. One write of the whole line, so URLs of
// browsers started at once do not interleave.
VX_TEST_CHILD(record_browser_url) {
  if (args.size() != 2) return 2;
  int fd = ::open(args[0].c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 3;
  const std::string line = args[1] + "\n";
  const bool whole = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return whole ? 0 : 4;
}

std::string DeclareRecordingBrowser(const std::string& dir) {
  const std::string file = dir + "/browser-urls.txt";
  // Resolved here because /proc/self/exe means a different binary in whichever process opens it.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  if (win::sim::SetDefaultBrowser(
          {.program = self, .arguments = {"--vx-test-child=record_browser_url", file}}) != 0) {
    return {};
  }
  return file;
}

std::vector<std::string> WaitForBrowserUrls(const std::string& file, size_t n,
                                            std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<std::string> lines = ReadLines(file);
    // The file is read before the clock is checked, so even a zero limit gives one look. At the
    // limit the result may hold fewer than `n` lines.
    if (lines.size() >= n || std::chrono::steady_clock::now() >= until) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace vx::testing
