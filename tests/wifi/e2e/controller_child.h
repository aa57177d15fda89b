// The controller of an end-to-end test runs in a child of the test binary,
// as the program would run it: the real Controller with the embedded proxy
// engine, on the test's machine, against the test's service. The test
// drives it over its standard input and reads its answers, one JSON line
// each, and every attempt step as it is set; a step can be held there, so
// that the test kills the child (or disconnects) exactly at it.
//
//   ControllerChild child(world, {.backend = "legacy"});
//   ASSERT_TRUE(child.started());
//   ChildReply up = child.Up("hotspot");          // until the connect returns
//   EXPECT_EQ(up.status["state"], "on");
//   EXPECT_EQ(child.Down().error, "");
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace vx::wifi::e2e {

class World;

struct ChildConfig {
  // The controller's backend mode ("" reads VX_WIFI_BACKEND as the program
  // does).
  std::string backend;
  // Hold the attempt at the first time this step is set ("step#2": the
  // second time), or a controller event is printed ("event:attempt:ready"),
  // until Release.
  std::string hold_step;
  // The quota recovery's period and the engine's quota sync while on
  // (0: the program's own).
  std::chrono::milliseconds recovery_every{0};
  std::chrono::milliseconds sync_every{0};
  // The child's bound UDP sockets are host sockets in this network
  // namespace (a real DHCP client's), "" for simulated ones.
  std::string host_sockets_netns;
};

// One answer: the operation's error text ("" for none) and the status
// record after it.
struct ChildReply {
  bool received = false;
  std::string error;
  nlohmann::json status;
  nlohmann::json body;  // the whole answer
};

class ControllerChild {
 public:
  // Starts the child and waits until its controller is built (its
  // construction's offline recovery done).
  ControllerChild(const World& world, const ChildConfig& config);
  ~ControllerChild();

  bool started() const { return ready_.received; }
  // The status right after construction.
  const ChildReply& ready() const { return ready_; }

  // Each runs the operation to its end.
  ChildReply Up(const std::string& mode);
  ChildReply Down();
  ChildReply Reset();
  // Gateway mode's two user actions.
  ChildReply ChangeGatewayIP();
  ChildReply DetectGatewayDevices();
  ChildReply Status();
  // Asks for the status until its state is `state` or `limit` passes; the
  // last answer.
  ChildReply AwaitState(const std::string& state,
                        std::chrono::milliseconds limit = std::chrono::seconds(120));
  // As AwaitState, until the status counts `clients` devices: a device's
  // first acknowledgement is counted once it has been sent.
  ChildReply AwaitClients(int clients, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Marks a cancel request, as a disconnect does before it waits for the
  // operation lock, without the disconnect itself.
  void MarkCancelRequested();
  // Starts a connect without waiting for its answer (AwaitUp takes it).
  void StartUp(const std::string& mode);
  ChildReply AwaitUp();
  // Starts a disconnect and returns once it has cancelled the attempt
  // (and waits for the operation lock); AwaitDown takes its answer.
  void StartDown();
  ChildReply AwaitDown();

  // Blocks until the held step is reached; false when the child got
  // elsewhere (the reply, its end) first.
  bool AwaitHeld(std::chrono::milliseconds limit = std::chrono::seconds(120));
  // Lets the held attempt go on; holds it again at `next` when given.
  void Release(const std::string& next = "");

  // The headset joins the hosted network and takes a lease from the
  // program's DHCP server (a scripted client on the child's simulated
  // sockets); the lease's fields, or the error.
  ChildReply Lease(const std::string& station, const std::string& mac);
  // Engine events (step, result, error code, extra) and funnel events
  // (name, attributes) the child's reporter holds.
  nlohmann::json Events();
  // The engine events of `step`, in order; waiting (bounded) until at
  // least `n` are in.
  nlohmann::json EngineEvents(const std::string& step, std::size_t n = 0,
                              std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The backend each "wifi_ready" funnel event names, in order.
  std::vector<std::string> ReadyBackends();
  // The controller events of `operation` read so far, each as "outcome
  // reason".
  std::vector<std::string> Operations(const std::string& operation) const;

  // Every step the child reported, in order.
  const std::vector<std::string>& steps() const { return steps_; }
  // Every controller event it printed, in order, as read so far.
  const std::vector<nlohmann::json>& controller_events() const { return events_; }

  // Kills it at once (SIGKILL).
  void Kill();
  // Asks it to let its controller go and end; its exit code.
  int Quit();

 private:
  ChildReply Await(const std::string& kind,
                   std::chrono::milliseconds limit = std::chrono::seconds(180));
  ChildReply Call(const std::string& command, const std::string& kind);

  std::unique_ptr<vx::testing::RunningChild> child_;
  ChildReply ready_;
  std::vector<std::string> steps_;
  std::vector<nlohmann::json> events_;
  std::string held_;
  // Answers read while waiting for another kind.
  std::vector<std::pair<std::string, ChildReply>> early_;
};

}  // namespace vx::wifi::e2e
