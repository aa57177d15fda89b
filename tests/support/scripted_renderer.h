// A WebView2 renderer for tests: started by the host with its actions,
// then the address, the window's socket folder and name. It prints
// "[renderer] opened <address>", calls the page's `winctl` with each
// action in order over the window's socket ("hold:<host path>" waits
// until that file exists instead), prints "[renderer] window
// gone" when the window closes the connection, and ends with 0 (1 when it
// could not reach the window).
//
// A test binary registers it as a child of its own:
//   VX_TEST_CHILD(scripted_renderer) { return vx::testing::RunScriptedRenderer(args); }
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "win/process.h"
#include "win/sim/core/folder_socket.h"

namespace vx::testing {

inline constexpr const char* kScriptedRendererChild = "scripted_renderer";

// The renderer command (program and arguments) that runs this test
// binary's scripted renderer with `actions`.
struct RendererProgram {
  std::string program;
  std::vector<std::string> arguments;
};

inline int RunScriptedRenderer(const std::vector<std::string>& args) {
  if (args.size() < 3) return 2;
  const std::string& url = args[args.size() - 3];
  const std::string& folder = args[args.size() - 2];
  const std::string& name = args[args.size() - 1];
  std::printf("[renderer] opened %s\n", url.c_str());
  std::fflush(stdout);
  win::sim::UniqueFd fd = win::sim::ConnectInFolder(folder, name);
  const char kind = 'R';
  if (!fd.valid() || !win::sim::WriteAll(fd.get(), &kind, 1)) return 1;
  // The host's greeting line comes first.
  for (char c = 0; c != '\n';) {
    if (::read(fd.get(), &c, 1) != 1) return 1;
  }
  for (std::size_t i = 0; i + 3 < args.size(); ++i) {
    if (args[i].starts_with("hold:")) {
      // The test lets it go on by making the file; a window gone meanwhile
      // ends the wait.
      const std::string file = args[i].substr(5);
      bool gone = false;
      for (int waited = 0; !gone && ::access(file.c_str(), F_OK) != 0 && waited < 300'000;
           waited += 20) {
        pollfd p{.fd = fd.get(), .events = POLLIN, .revents = 0};
        gone = ::poll(&p, 1, 20) > 0;
      }
      if (gone) break;
      continue;
    }
    const std::string line = nlohmann::json{{"call", "winctl"}, {"arg", args[i]}}.dump() + "\n";
    if (!win::sim::WriteAll(fd.get(), line.data(), line.size())) break;
  }
  char drop[256];
  while (::read(fd.get(), drop, sizeof drop) > 0) {
  }
  std::printf("[renderer] window gone\n");
  std::fflush(stdout);
  return 0;
}

inline RendererProgram ScriptedRenderer(const std::vector<std::string>& actions) {
  RendererProgram r{.program = win::GetModuleFileNameW(nullptr).value,
                    .arguments = {std::string("--vx-test-child=") + kScriptedRendererChild}};
  r.arguments.insert(r.arguments.end(), actions.begin(), actions.end());
  return r;
}

}  // namespace vx::testing
