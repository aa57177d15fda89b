// A default browser for tests: this test binary, started as a child that
// adds each URL it is given as one line to a host file.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vx::testing {

// Makes it the default browser of the current machine; the host file it
// writes (in `dir`, a host folder the test owns). Empty when the machine
// refused it.
std::string DeclareRecordingBrowser(const std::string& dir);

// The URLs written to `file`, once there are at least `n` or `limit`
// passed.
std::vector<std::string> WaitForBrowserUrls(const std::string& file, size_t n,
                                            std::chrono::milliseconds limit);

}  // namespace vx::testing
