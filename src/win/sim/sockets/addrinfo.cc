// Name lookups: numeric addresses, "localhost" and the names of the
// machine's outside world; nothing else is known, and no query leaves.
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/core/text.h"
#include "win/sim/network/ip_address.h"
#include "win/sim/sockets/outside_state.h"
#include "win/sim/sockets/sockets_testing.h"
#include "win/winsock.h"

namespace vx::win {
namespace {

// One lookup's answers and the name they carry, freed together.
struct AnswerBlock {
  // The first answer's ai_canonname points into this string, so it has to live as long as the
  // answers do.
  std::string canonical;
  // Linked through ai_next pointers to its own elements, so it must not grow once the links are
  // set.
  std::vector<ADDRINFOW> answers;
};

// The results this process holds, by their first answer.
struct Results {
  std::mutex mu;
  // The key is the pointer the caller was given, which is how FreeAddrInfoW gets from a bare
  // ADDRINFOW back to the whole block.
  std::map<const ADDRINFOW*, std::unique_ptr<AnswerBlock>> blocks;
};

Results& TheResults() {
  static Results r;
  return r;
}

}  // namespace

int sim::OpenAddrInfoResults() {
  Results& r = TheResults();
  std::lock_guard lock(r.mu);
  return static_cast<int>(r.blocks.size());
}

DWORD GetAddrInfoW(std::string_view node, std::string_view service, const ADDRINFOW* hints,
                   ADDRINFOW** result) {
  if (result == nullptr) return WSAEINVAL;
  sim::Session call = sim::BeginCall("GetAddrInfoW", node);
  if (call.error()) return call.error();
  const int family = hints != nullptr ? hints->ai_family : AF_UNSPEC;
  if (family != AF_UNSPEC && family != AF_INET) return WSAEAFNOSUPPORT;
  const int flags = hints != nullptr ? hints->ai_flags : 0;
  std::uint16_t port = 0;
  if (!service.empty()) {
    auto [end, ec] = std::from_chars(service.data(), service.data() + service.size(), port);
    // The whole text must be a number that fits 16 bits: "443" passes, while "https", "443x" and
    // "65536" are all refused. An empty service skips this and leaves port 0.
    if (ec != std::errc() || end != service.data() + service.size()) return WSATYPE_NOT_FOUND;
  }
  if (node.empty()) return WSAHOST_NOT_FOUND;

  std::vector<SOCKADDR_INET> found;
  if (auto literal = sim::ParseIp(node); literal && literal->si_family == AF_INET) {
    // An address that is not IPv4, or a name when only numeric hosts are allowed, ends here
    // without being noted as unanswered.
    found.push_back(*literal);
  } else if (literal || (flags & AI_NUMERICHOST) != 0) {
    return WSAHOST_NOT_FOUND;
  } else if (sim::OutsideNameKey(node) == "localhost") {
    found.push_back(Ipv4SocketAddress({127, 0, 0, 1}, 0));
  } else {
    sim::OutsideState outside;
    if (std::string err = sim::LoadOutside(call.machine(), &outside); !err.empty()) {
      return sim::StateFileStatus(err);
    }
    const sim::OutsideName* name = sim::FindOutsideName(outside, node);
    // A name declared without addresses counts as unknown. The miss is noted before the call
    // fails, and a failure to write that note is returned in place of WSAHOST_NOT_FOUND.
    if (name == nullptr || name->addresses.empty()) {
      std::string err = sim::NoteUnanswered(call.machine(), "name " + sim::OutsideNameKey(node));
      if (!err.empty()) return sim::StateFileStatus(err);
      return WSAHOST_NOT_FOUND;
    }
    found = name->addresses;
  }

  // Each address once per socket type asked for (both when none was).
  std::vector<std::pair<int, int>> kinds;
  const int socktype = hints != nullptr ? hints->ai_socktype : 0;
  if (socktype == 0 || socktype == SOCK_STREAM) kinds.emplace_back(SOCK_STREAM, IPPROTO_TCP);
  if (socktype == 0 || socktype == SOCK_DGRAM) kinds.emplace_back(SOCK_DGRAM, IPPROTO_UDP);
  // Past this point both found and kinds have an entry, so the front() calls below have an answer
  // to work on.
  if (kinds.empty()) return WSAESOCKTNOSUPPORT;

  auto block = std::make_unique<AnswerBlock>();
  block->canonical = std::string(node);
  for (const SOCKADDR_INET& a : found) {
    for (auto [type, protocol] : kinds) {
      ADDRINFOW info;
      info.ai_family = AF_INET;
      info.ai_socktype = type;
      info.ai_protocol = protocol;
      info.ai_addr = Ipv4SocketAddress(a.sin_addr, port);
      block->answers.push_back(info);
    }
  }
  // Linking waits until all answers are in, because push_back may move the earlier ones. Two
  // addresses with no socket type asked for give four answers: first TCP, first UDP, second TCP,
  // second UDP.
  for (std::size_t i = 0; i + 1 < block->answers.size(); ++i) {
    block->answers[i].ai_next = &block->answers[i + 1];
  }
  if ((flags & AI_CANONNAME) != 0) block->answers.front().ai_canonname = block->canonical.c_str();
  block->answers.front().ai_flags = flags;
  *result = block->answers.data();
  Results& r = TheResults();
  std::lock_guard lock(r.mu);
  // Moving the unique_ptr leaves the block where it is, so *result stays valid.
  r.blocks.emplace(*result, std::move(block));
  return 0;
}

void FreeAddrInfoW(ADDRINFOW* result) {
  // Declared before the lock, so it is destroyed after the unlock and the block's memory is
  // released outside the mutex. A pointer that is not in the map, null included, changes nothing.
  std::unique_ptr<AnswerBlock> doomed;
  Results& r = TheResults();
  std::lock_guard lock(r.mu);
  if (auto it = r.blocks.find(result); it != r.blocks.end()) {
    doomed = std::move(it->second);
    r.blocks.erase(it);
  }
}

}  // namespace vx::win
