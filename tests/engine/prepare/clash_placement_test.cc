// Where the proxy engine's local API goes: the version rule, the move to a
// free loopback port, and the address written into the document.
#include "engine/prepare/clash_placement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "prepare_fixture.h"

namespace vx::engine {
namespace {

// Checks which versions may move the local API and how a move is made. AlternateClashAPI reads the
// configured address, gets a free port from the ports object and returns the new address, which
// PatchClashAPI then writes into the JSON document. ScriptedPorts lets a test choose the port
// handed out, or the error met on listening or on releasing. Refusals are compared by their full
// text.
struct VersionCase {
  const char* version;
  bool relocates;
};

class RelocationVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(RelocationVersionTest, Decides) {
  // The rows have no names of their own, so the version is printed to tell which one failed.
  EXPECT_EQ(SupportsClashAPIRelocation(GetParam().version), GetParam().relocates)
      << GetParam().version;
}

// 1.9.9 is the lowest row that may move. Parts are compared as numbers: 1.9.12 passes although it
// sorts before 1.9.9 as text, and 1.8.99 fails in spite of its high last part. Outer spaces are
// ignored. Whatever is not three plain numbers, such as a "v" prefix, two or four parts or an
// empty string, counts as unable to move.
INSTANTIATE_TEST_SUITE_P(Versions, RelocationVersionTest,
                         ::testing::Values(VersionCase{"1.9.8", false}, VersionCase{"1.9.9", true},
                                           VersionCase{"1.9.12", true}, VersionCase{"1.10.0", true},
                                           VersionCase{"2.0.0", true}, VersionCase{" 1.9.9 ", true},
                                           VersionCase{"1.8.99", false},
                                           VersionCase{"0.99.99", false},
                                           VersionCase{"v1.9.9", false}, VersionCase{"1.9", false},
                                           VersionCase{"1.9.9.1", false},
                                           VersionCase{"1.9.x", false}, VersionCase{"1..9", false},
                                           VersionCase{"", false}));

// Only the port changes: 9090 becomes the scripted 50123 and the host stays as configured.
TEST(RelocateClashAPITest, TakesAFreePortOfTheSameLoopbackHost) {
  ScriptedPorts ports;
  ports.free_port = 50123;
  auto moved = AlternateClashAPI("127.0.0.1:9090", ports);
  ASSERT_TRUE(moved.ok()) << moved.error().text();
  EXPECT_EQ(*moved, "127.0.0.1:50123");
  auto patched =
      PatchClashAPI(R"({"experimental":{"clash_api":{"external_controller":"x"}}})", *moved);
  ASSERT_TRUE(patched.ok()) << patched.error().text();
  EXPECT_EQ(*patched,
            R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:50123"}}})");

  // The outer spaces are dropped but the brackets must stay, since without them the port could not
  // be told from the last group of the IPv6 address.
  auto v6 = AlternateClashAPI(" [::1]:9090 ", ports);
  ASSERT_TRUE(v6.ok()) << v6.error().text();
  EXPECT_EQ(*v6, "[::1]:50123");
}

struct RefusalCase {
  const char* name;
  const char* address;
  // An empty Error lets the step succeed. One that is set must show up in the refusal after a
  // prefix that names the step.
  Error listen_error;
  Error release_error;
  const char* text;
};

class RelocateRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RelocateRefusalTest, Refuses) {
  ScriptedPorts ports;
  ports.listen_error = GetParam().listen_error;
  ports.release_error = GetParam().release_error;
  auto moved = AlternateClashAPI(GetParam().address, ports);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().text(), GetParam().text);
}

// "localhost" is refused like an outside address, because the host must be a literal loopback
// address and a name is not looked up. "::1:9090" fails earlier, as an endpoint, since it has no
// brackets to mark where the address ends. A port that was found but could not be released is a
// refusal too.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelocateRefusalTest,
    ::testing::Values(RefusalCase{"HostName",
                                  "localhost:9090",
                                  {},
                                  {},
                                  "clash API relocation requires literal loopback host"},
                      RefusalCase{"NotLoopback",
                                  "192.0.2.1:9090",
                                  {},
                                  {},
                                  "clash API relocation requires literal loopback host"},
                      RefusalCase{"NoPort", "127.0.0.1", {}, {}, "invalid clash API endpoint"},
                      RefusalCase{"BareV6", "::1:9090", {}, {}, "invalid clash API endpoint"},
                      RefusalCase{"ListenFails",
                                  "127.0.0.1:9090",
                                  MakeError("bind: denied"),
                                  {},
                                  "reserve alternate clash API endpoint: bind: denied"},
                      RefusalCase{"ReleaseFails",
                                  "127.0.0.1:9090",
                                  {},
                                  MakeError("close: bad handle"),
                                  "release alternate clash API endpoint: close: bad handle"}),
    [](const auto& p) { return std::string(p.param.name); });

// A string stands where an object is needed. It is reported and not overwritten, and PatchClashAPI
// puts its own prefix before the path editor's message.
TEST(PatchClashAPITest, RefusesAPathThroughAValueThatIsNotAnObject) {
  auto patched = PatchClashAPI(R"({"experimental":"x"})", "127.0.0.1:9090");
  ASSERT_FALSE(patched.ok());
  EXPECT_EQ(patched.error().text(),
            "patch clash API endpoint: JSON path element \"experimental\" is not an object");
}

}  // namespace
}  // namespace vx::engine
