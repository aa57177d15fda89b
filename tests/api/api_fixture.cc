/*
 * Runs a real API server for a test and ties its handlers to a shared Script. Start picks a port,
 * binds the handlers and serves on a thread; requests then reach lambdas that record the call
 * before they read the scripted answer under the script's lock. The destructor closes the server
 * and then joins the thread.
 */
#include "api/api_fixture.h"

#include <gtest/gtest.h>

namespace vx::api::testing {
namespace {

bool HasHeader(const RawRequest& r, const std::string& lower) {
  for (const auto& [name, value] : r.headers) {
    std::string n = name;
    // The cast matters: passing tolower a negative char is undefined.
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == lower) return true;
  }
  return false;
}

// Records `call`, then answers what the script holds in `answer`.
ActionFunc Answering(std::shared_ptr<Script> script, std::string call, Error Script::*answer) {
  return [script = std::move(script), call = std::move(call), answer] {
    // Record takes the same non-recursive mutex and may run a hook that blocks, so it must finish
    // before the lock below is taken.
    script->Record(call);
    std::lock_guard lock(script->mu);
    return (*script).*answer;
  };
}

}  // namespace

void Bind(Server& server, const std::shared_ptr<Script>& script, Mode mode) {
  if (mode == Mode::kApp) {
    server.SetUpModeHandler([script](const std::string& m) {
      script->Record("up:" + m);
      std::lock_guard lock(script->mu);
      return script->up_error;
    });
    server.SetResetRecoveryHandler(Answering(script, "reset", &Script::action_error));
    server.SetGatewayHandlers(Answering(script, "change-ip", &Script::action_error),
                              Answering(script, "detect", &Script::action_error));
    server.SetUIEventHandler([script](const UIEvent& e) {
      script->Record("ui-event");
      std::function<Error(const UIEvent&)> receiver;
      {
        std::lock_guard lock(script->mu);
        script->ui_events.push_back(e);
        if (!script->ui_event_receiver) return script->ui_event_error;
        // Copied under the lock but called after it is released, so the receiver may take its time
        // or use the script itself.
        receiver = script->ui_event_receiver;
      }
      return receiver(e);
    });
    server.SetExitHandler([script] { script->Record("exit"); });
  }
}

std::unique_ptr<RunningServer> RunningServer::Start(const std::string& ip, Mode mode,
                                                    std::string_view page,
                                                    std::chrono::milliseconds read_timeout) {
  std::unique_ptr<RunningServer> r(new RunningServer());
  r->ip_ = ip;
  r->script_ = std::make_shared<Script>();
  auto script = r->script_;
  // A port found free can be taken before the server binds it: try again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    r->port_ = UnusedLoopbackPort();
    // An IPv6 literal needs brackets to set its colons apart from the port's: ::1 with port 8080
    // gives [::1]:8080.
    const std::string addr =
        (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + ":" + std::to_string(r->port_);
    r->server_ = Server::New(addr, kToken, Answering(script, "up", &Script::up_error),
                             Answering(script, "down", &Script::down_error), [script] {
                               // Status reads are not recorded, so polling leaves Calls()
                               // unchanged.
                               std::lock_guard lock(script->mu);
                               return script->status;
                             });
    Bind(*r->server_, script, mode);
    r->server_->SetPage(page);
    r->server_->SetReadTimeout(read_timeout);
    Server* s = r->server_.get();
    // The raw pointer stays good after r is returned, because only ownership moves and not the
    // object.
    r->serving_ = std::thread([rr = r.get(), s] { rr->served_ = s->Serve(); });
    if (s->WaitUntilListening(std::chrono::seconds(10))) return r;
    // The thread must end before the next attempt replaces the server it uses and assigns a new
    // thread; the join also makes served_ ready to read below.
    r->serving_.join();
  }
  ADD_FAILURE() << "the control API did not listen: " << r->served_.text();
  return nullptr;
}

RunningServer::~RunningServer() {
  // Close comes first: it makes Serve return, without which the join would wait forever.
  server_->Close();
  if (serving_.joinable()) serving_.join();
}

std::optional<RawAnswer> RunningServer::Fetch(RawRequest request, bool token,
                                              const std::string& source) {
  if (!HasHeader(request, "host"))
    request.headers.insert(request.headers.begin(), {"Host", address()});
  if (token) request.headers.emplace_back("X-VX-Control-Token", kToken);
  return testing::Fetch(source, ip_, port_, request);
}

}  // namespace vx::api::testing
