// ShellExecuteW: web links open in the default browser the machine
// declares; nothing else has an association here. Each call is recorded
// with what it started.
#include <cctype>
#include <nlohmann/json.hpp>
#include <string>

#include "win/errors.h"
#include "win/handles.h"
#include "win/process.h"
#include "win/shellapi.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/shell/shell_testing.h"

namespace vx::win {
namespace {

using nlohmann::json;

constexpr int kShellFormat = 1;

// The whole content of the shell file. Browser and call history are stored together, so a change
// to one has to load and write back the other.
struct ShellState {
  sim::BrowserCommand browser;
  std::vector<sim::ShellExecution> executions;
};

std::string ShellFile(const sim::Machine& m) { return m.dir + "/shell.json"; }

// Returns an empty string or what went wrong, which callers turn into an error code with
// StateFileStatus. Executions are appended, so the state passed in should be fresh.
std::string Load(const sim::Machine& m, ShellState* state) {
  return sim::LoadStateFile(ShellFile(m), kShellFormat, state, [](const json& doc, ShellState& s) {
    const json& b = doc.at("browser");
    s.browser.program = b.at("program").get<std::string>();
    s.browser.arguments = b.at("arguments").get<std::vector<std::string>>();
    for (const json& e : doc.at("executions")) {
      s.executions.push_back({.verb = e.at("verb").get<std::string>(),
                              .file = e.at("file").get<std::string>(),
                              .parameters = e.at("parameters").get<std::string>(),
                              .directory = e.at("directory").get<std::string>(),
                              .show = e.at("show").get<int>(),
                              .error = e.at("error").get<DWORD>(),
                              .process_id = e.at("process_id").get<DWORD>()});
    }
  });
}

// Rewrites the file in full. Its keys must match the ones Load reads with at(), which throws when
// one is absent.
std::string Store(const sim::Machine& m, const ShellState& s) {
  json executions = json::array();
  for (const sim::ShellExecution& e : s.executions) {
    executions.push_back({{"verb", e.verb},
                          {"file", e.file},
                          {"parameters", e.parameters},
                          {"directory", e.directory},
                          {"show", e.show},
                          {"error", e.error},
                          {"process_id", e.process_id}});
  }
  return sim::WriteJsonFile(
      ShellFile(m),
      {{"format", kShellFormat},
       {"browser", {{"program", s.browser.program}, {"arguments", s.browser.arguments}}},
       {"executions", executions}});
}

bool IsWebLink(std::string_view file) {
  auto scheme_is = [&](std::string_view scheme) {
    if (file.size() < scheme.size() + 3) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
      // Only the link is lowered, so the scheme passed in must be lower case. The cast is needed
      // because tolower is undefined for negative char values.
      if (std::tolower(static_cast<unsigned char>(file[i])) != scheme[i]) return false;
    }
    return file.substr(scheme.size(), 3) == "://";
  };
  return scheme_is("http") || scheme_is("https");
}

bool IsOpenVerb(std::string_view verb) {
  // An empty verb asks for the default action, which for a link is to open it.
  if (verb.empty()) return true;
  if (verb.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (std::tolower(static_cast<unsigned char>(verb[i])) != "open"[i]) return false;
  }
  return true;
}

// Starts the browser on `url` without waiting for it; its process id.
WinResult<DWORD> StartBrowser(const sim::BrowserCommand& browser, std::string_view url) {
  std::vector<std::string> args = browser.arguments;
  // The link goes last, after the declared arguments, as an element of its own.
  args.emplace_back(url);
  auto started = CreateProcessW(browser.program, args, 0, {});
  // On failure there are no handles to close, and the process id is 0.
  if (!started.ok()) return {0, started.error};
  // Nobody waits for a browser; the machine reaps it once it ends.
  (void)CloseHandle(started.value.hThread);
  (void)CloseHandle(started.value.hProcess);
  return {started.value.dwProcessId, 0};
}

}  // namespace

DWORD ShellExecuteW(HWND owner, std::string_view verb, std::string_view file,
                    std::string_view parameters, std::string_view directory, int show) {
  (void)owner;
  // Copies the arguments as given, before they are judged, so the history also shows the calls
  // that were refused.
  sim::ShellExecution record{.verb = std::string(verb),
                             .file = std::string(file),
                             .parameters = std::string(parameters),
                             .directory = std::string(directory),
                             .show = show};
  sim::BrowserCommand browser;
  {
    // This block ends the first session before the browser starts. An error inside it returns at
    // once, and such a call leaves no record.
    sim::Session call = sim::BeginCall("ShellExecuteW", file);
    if (call.error()) return call.error();
    ShellState state;
    if (std::string err = Load(call.machine(), &state); !err.empty()) {
      return sim::StateFileStatus(err);
    }
    // Copied out because the loaded state ends with the block.
    browser = state.browser;
  }
  // Tested first, since an empty file would otherwise fail the link test and read as having no
  // association.
  if (file.empty()) {
    record.error = ERROR_INVALID_PARAMETER;
  } else if (!IsWebLink(file) || !IsOpenVerb(verb) || browser.program.empty()) {
    record.error = ERROR_NO_ASSOCIATION;
  } else {
    // The process start takes the machine itself: it runs between the
    // two sessions.
    auto started = StartBrowser(browser, file);
    record.error = started.error;
    record.process_id = started.value;
  }

  sim::Session s = sim::OpenSession();
  if (s.error()) return s.error();
  ShellState state;
  // Loaded afresh because another call may have added its record while no session was held;
  // storing the earlier copy would drop it.
  if (std::string err = Load(s.machine(), &state); !err.empty()) return sim::StateFileStatus(err);
  state.executions.push_back(record);
  if (DWORD err = sim::StateFileStatus(Store(s.machine(), state))) return err;
  // The outcome of the launch itself, given only once the record is stored.
  return record.error;
}

namespace sim {

DWORD SetDefaultBrowser(const BrowserCommand& browser) {
  Session s = OpenSession();
  if (s.error()) return s.error();
  ShellState state;
  // Loads first so that the recorded executions survive the rewrite; only the browser is replaced.
  if (std::string err = Load(s.machine(), &state); !err.empty()) return StateFileStatus(err);
  state.browser = browser;
  return StateFileStatus(Store(s.machine(), state));
}

std::vector<ShellExecution> ShellExecutions() {
  Session s = OpenSession();
  // An empty list can thus also mean that the session did not open, not just that nothing was
  // executed.
  if (s.error()) return {};
  ShellState state;
  (void)Load(s.machine(), &state);
  return state.executions;
}

}  // namespace sim
}  // namespace vx::win
