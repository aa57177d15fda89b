// The local API as the driver reads it: members and the current one, the
// switch, the totals, and delay tests with their failure messages.
#include "proxyengine/clash_api.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "proxyengine/engine_machine.h"
#include "proxyengine/instance.h"
#include "support/loopback_http.h"
#include "support/loopback_services.h"
#include "support/sim_machine.h"

namespace vx::proxyengine {
namespace {

using nlohmann::json;

// A 204 target on loopback; "/slow" answers after two seconds.
class Target {
 public:
  Target() {
    server_.Get("/generate_204",
                [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      res.status = 204;
    });
    port_ = vx::testing::ServeOnLoopback(server_, thread_);
  }
  ~Target() { server_.stop(); }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::jthread thread_;
};

class ClashApiTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    testing::MakeLaptopMachine();
    testing::DeclareOutsideTcp("192.0.2.80", 80, static_cast<std::uint16_t>(target_.port()),
                               "connectivity.example");
    address_ = "127.0.0.1:" + std::to_string(vx::testing::FreeLoopbackPort());
    auto options = ParseOptions(R"({
      "outbounds": [
        {"type": "selector", "tag": "proxy", "outbounds": ["direct", "block"]},
        {"type": "direct", "tag": "direct"},
        {"type": "block", "tag": "block"}],
      "experimental": {"clash_api": {"external_controller": ")" +
                                address_ + R"("}}})");
    ASSERT_TRUE(options.ok()) << options.error().text();
    auto instance = Instance::Create(*options);
    ASSERT_TRUE(instance.ok()) << instance.error().text();
    instance_ = std::move(*instance);
    Error err = instance_->Start();
    ASSERT_FALSE(err) << err.text();
    client_ = std::make_unique<httplib::Client>("http://" + address_);
    client_->set_read_timeout(30, 0);
    client_->set_tcp_nodelay(true);
  }

  std::pair<int, json> Get(const std::string& path) {
    auto res = client_->Get(path);
    if (!res) return {0, nullptr};
    return {res->status, res->body.empty() ? json() : json::parse(res->body, nullptr, false)};
  }

  Target target_;
  std::string address_;
  std::unique_ptr<Instance> instance_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ClashApiTest, SelectorReadAndSwitch) {
  auto [status, body] = Get("/proxies/proxy");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["type"], "Selector");
  EXPECT_EQ(body["name"], "proxy");
  EXPECT_EQ(body["now"], "direct");
  EXPECT_EQ(body["all"], json::array({"direct", "block"}));
  EXPECT_EQ(Get("/proxies/direct").second["type"], "Direct");
  EXPECT_EQ(Get("/proxies/nothing").first, 404);

  auto put = client_->Put("/proxies/proxy", R"({"name":"block"})", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 204);
  EXPECT_EQ(Get("/proxies/proxy").second["now"], "block");
  auto bad = client_->Put("/proxies/proxy", R"({"name":"elsewhere"})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  auto not_selector = client_->Put("/proxies/direct", R"({"name":"block"})", "application/json");
  ASSERT_TRUE(not_selector);
  EXPECT_EQ(not_selector->status, 400);

  auto [cs, connections] = Get("/connections");
  EXPECT_EQ(cs, 200);
  EXPECT_EQ(connections["uploadTotal"], 0);
  EXPECT_EQ(connections["downloadTotal"], 0);
}

TEST_F(ClashApiTest, DelayTestsAndTheirFailures) {
  auto [ok_status, ok] = Get(
      "/proxies/direct/delay?url=http%3A%2F%2Fconnectivity.example%2Fgenerate_204&timeout=5000");
  EXPECT_EQ(ok_status, 200);
  EXPECT_GE(ok["delay"].get<int>(), 1);

  auto [dns_status, dns] =
      Get("/proxies/direct/delay?url=http%3A%2F%2Fnowhere.example%2F&timeout=5000");
  EXPECT_EQ(dns_status, 503);
  EXPECT_EQ(dns["message"], "dns lookup nowhere.example: no such host");

  auto [slow_status, slow] =
      Get("/proxies/direct/delay?url=http%3A%2F%2Fconnectivity.example%2Fslow&timeout=200");
  EXPECT_EQ(slow_status, 504);
  EXPECT_EQ(slow["message"], "Timeout");

  auto [block_status, block] =
      Get("/proxies/block/delay?url=http%3A%2F%2Fconnectivity.example%2Fgenerate_204&timeout=5000");
  EXPECT_EQ(block_status, 503);
  EXPECT_FALSE(block["message"].get<std::string>().empty());

  // Delay tests are not the user's traffic.
  EXPECT_EQ(Get("/connections").second["downloadTotal"], 0);
}

TEST_F(ClashApiTest, ATakenPortFailsTheStartAsWritten) {
  auto options = ParseOptions(R"({"experimental": {"clash_api": {"external_controller": ")" +
                              address_ + R"("}}})");
  ASSERT_TRUE(options.ok());
  auto second = Instance::Create(*options);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ((*second)->Start().text(),
            "listen tcp " + address_ +
                ": bind: Only one usage of each socket address (protocol/network address/port) is "
                "normally permitted.");
  EXPECT_FALSE((*second)->Close());
}

TEST_F(ClashApiTest, OnlyLoopbackIsServed) {
  auto options =
      ParseOptions(R"({"experimental": {"clash_api": {"external_controller": "0.0.0.0:9090"}}})");
  ASSERT_TRUE(options.ok());
  auto other = Instance::Create(*options);
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE((*other)->Start().text().starts_with("start clash api: listen on 0.0.0.0:9090"));
}

}  // namespace
}  // namespace vx::proxyengine
