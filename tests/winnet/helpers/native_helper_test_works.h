// What this test binary's helper children do. A child reads the play from
// VX_TEST_NATIVE_HELPER_PLAY, which a test sets before it starts one
// (ScopedHelperPlay); without it a child runs the real works.
//
// Plays, for every helper:
//   succeed  the work succeeds (tun: 2 removed; ics: active; firewall:
//            present and exact, not present after "remove")
//   fail     the work fails in a phase of its own (tun: "verify" with 1
//            removed and 1 remaining; ics: an error marked
//            "sharing_enabled"; firewall: "rule_property", present but not
//            exact; IPv6: "write")
//   fail_untagged  ics only: an unmarked error, the tracker at
//            "enum_connections"
//   fail_once the first run fails as "fail", later ones succeed (a marker
//            file in the machine counts)
//   slow     the work reaches a phase and never answers (tun "remove", ics
//            "manager_query", firewall "add", IPv6 "write")
//   freeze   the whole child stops: it writes nothing and never exits
//   noise    the work prints a JSON object of its own, then succeeds
//   flood    the work prints far more than any reply, then succeeds
//   die      the child exits with 70 before any reply
//   answer_then_freeze  the work prints the reply "fail" would give,
//            makes AnsweredMarker(helper) and then the whole child stops
//   v4_journal  IPv6 only: the real restore over a version-4 journal that
//            does not ask for it
// The tun-cleanup child's authority is TestTunAuthority().
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "winnet/tun/tun_cleanup_authority.h"

namespace vx::winnet::testing {

inline constexpr const char* kHelperPlayEnv = "VX_TEST_NATIVE_HELPER_PLAY";

TunCleanupAuthority TestTunAuthority();

// The file a child playing answer_then_freeze makes once it has answered;
// `helper` is "tun", "ics", "firewall" or "ipv6".
std::string AnsweredMarker(std::string_view helper);

// Sets the play for children started in its scope.
class ScopedHelperPlay {
 public:
  explicit ScopedHelperPlay(const std::string& play);
  ~ScopedHelperPlay();
  ScopedHelperPlay(const ScopedHelperPlay&) = delete;
  ScopedHelperPlay& operator=(const ScopedHelperPlay&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace vx::winnet::testing
