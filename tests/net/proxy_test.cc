/*
 * Checks when the HTTP client uses a proxy and which one. Two tests send real requests to fake
 * services and see where they arrive; the third asks ProxyFor directly with a table of
 * environments. All of them change process-wide variables, so a scoped helper saves the old values
 * and puts them back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/strcat.h"
#include "net/http_client.h"
#include "net/proxy_environment.h"
#include "net/service_fixture.h"
#include "support/sim_machine.h"

namespace vx::net {
namespace {

using namespace std::chrono_literals;

// Sets every proxy variable libcurl reads; restores them when it ends.
class ScopedProxyEnvironment {
 public:
  // Points the proxy variables in the list at `proxy`, or clears them when it is empty. The two
  // exception variables are cleared in either case, so that an inherited exception cannot bypass
  // the proxy under test. HTTP_PROXY in capitals is not in the list and is neither saved nor
  // changed.
  explicit ScopedProxyEnvironment(const std::string& proxy) {
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy"}) {
      const char* old = ::getenv(name);
      // The value is copied at once, because the pointer from getenv may no longer hold after the
      // variable is changed. An unset variable is saved as nullopt, so that it is later unset
      // again and not set to an empty string.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (proxy.empty() || std::string_view(name).find("no") != std::string_view::npos ||
          std::string_view(name).find("NO") != std::string_view::npos) {
        ::unsetenv(name);
      } else {
        ::setenv(name, proxy.c_str(), 1);
      }
    }
  }
  ~ScopedProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The environment is the machine's process environment, read through the
// Windows layer.
using ProxyTest = vx::testing::SimMachineTest;

TEST_F(ProxyTest, LoopbackIsReachedDirectlyWhateverTheEnvironmentSays) {
  auto plain = StartServiceOrFail();
  auto tls = StartServiceOrFail({.tls = FakeServiceTls::kTrusted});
  ASSERT_TRUE(plain && tls);
  // Nothing answers on the proxy's port, so a request that went to the proxy would fail instead of
  // reaching the service.
  ScopedProxyEnvironment env(StrCat("http://127.0.0.1:", DeadPort()));
  // The TLS service's own CA is added so that its certificate verifies; the https request then
  // tests only the routing.
  HttpClient client({.timeout = 5s, .extra_ca_pem = tls->ca_pem()});

  for (const std::string& url :
       {plain->Url("/status"), StrCat("http://localhost:", plain->port(), "/status"),
        StrCat("http://127.1:", plain->port(), "/status"), tls->Url("/status")}) {
    auto res = client.Do(Context(), {.url = url});
    ASSERT_TRUE(res.ok()) << url << ": " << res.error().text();
    EXPECT_EQ(res->status, 404) << url;
  }
  // Three of the four URLs are spellings of the plain service's address, "127.1" being short for
  // 127.0.0.1. The fourth goes to the TLS service.
  EXPECT_EQ(plain->RequestCount(), 3u);
  EXPECT_EQ(tls->RequestCount(), 1u);
}

TEST_F(ProxyTest, OtherHostsGoThroughTheEnvironmentsProxy) {
  auto proxy = StartServiceOrFail();
  ASSERT_NE(proxy, nullptr);
  ScopedProxyEnvironment env(proxy->base_url());

  auto res =
      HttpClient({.timeout = 5s})
          .Do(Context(), {.method = "POST", .url = "http://service.example.test/log/engine"});
  ASSERT_TRUE(res.ok()) << res.error().text();
  auto got = proxy->Requests();
  ASSERT_EQ(got.size(), 1u);
  // A client sends a proxy the full URL as the request target, where a server reached directly
  // would get only the path. That shows the request was meant for the proxy.
  EXPECT_EQ(got[0].target, "http://service.example.test/log/engine");
}

TEST_F(ProxyTest, TheProxyComesFromTheEnvironmentAsTheLayerReadsIt) {
  // Clears what the test process inherited and restores it after the last case.
  ScopedProxyEnvironment cleared("");
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    const char* scheme;
    const char* host;
    bool from_environment;
    ProxySetting want;
  };
  // The scheme's own variable comes before ALL_PROXY, and lower case before upper case. HTTP_PROXY
  // in capitals is ignored: under CGI a request's Proxy header arrives under that name. Loopback
  // hosts and a switched-off environment give no proxy, whatever is set.
  const Case cases[] = {
      {"nothing set", {}, "https", "service.example.test", true, {}},
      {"https", {{"HTTPS_PROXY", "http://p:1"}}, "https", "a.test", true, {"http://p:1", ""}},
      {"lower case first",
       {{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:1"}},
       "https",
       "a.test",
       true,
       {"http://low:1", ""}},
      {"http", {{"http_proxy", "http://p:2"}}, "http", "a.test", true, {"http://p:2", ""}},
      {"upper-case HTTP_PROXY is not read",
       {{"HTTP_PROXY", "http://p:3"}},
       "http",
       "a.test",
       true,
       {}},
      {"all_proxy after the scheme's",
       {{"ALL_PROXY", "http://all:4"}},
       "http",
       "a.test",
       true,
       {"http://all:4", ""}},
      {"exceptions come along",
       {{"https_proxy", "http://p:5"}, {"NO_PROXY", "internal.test"}},
       "https",
       "a.test",
       true,
       {"http://p:5", "internal.test"}},
      {"turned off", {{"https_proxy", "http://p:6"}}, "https", "a.test", false, {}},
      {"loopback", {{"http_proxy", "http://p:7"}}, "http", "127.0.0.1", true, {}},
  };
  for (const Case& c : cases) {
    // Starts each case from a clean set and, when the case ends, undoes the variables that the
    // next line sets.
    ScopedProxyEnvironment reset("");
    for (const auto& [name, value] : c.env) ::setenv(name, value, 1);
    ProxySetting got = ProxyFor(c.scheme, c.host, c.from_environment);
    ::unsetenv("HTTP_PROXY");
    // Both halves are compared, so a case without a proxy must also come back without exceptions.
    EXPECT_EQ(got.proxy, c.want.proxy) << c.name;
    EXPECT_EQ(got.no_proxy, c.want.no_proxy) << c.name;
  }
}

}  // namespace
}  // namespace vx::net
