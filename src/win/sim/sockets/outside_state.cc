/*
 * Keeps the declared outside world in a JSON file and searches it once loaded. LoadOutside and
 * StoreOutside mirror each other key by key, so a field added to one has to be added to the other.
 * The find functions scan the loaded state in order and return pointers into it. NoteUnanswered is
 * a whole load, append and store, which is why its caller must hold the machine session: two
 * interleaved calls would lose an entry.
 */
#include "win/sim/sockets/outside_state.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "win/sim/core/state_file.h"
#include "win/sim/core/text.h"
#include "win/sim/network/ip_address.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

constexpr int kFormat = 1;

// Throws for text that doesn't parse, so a bad address stops the load instead of becoming an empty
// one.
SOCKADDR_INET AddressFrom(const json& j) {
  auto a = ParseIp(j.get<std::string>());
  if (!a) throw std::invalid_argument("not an IP address: " + j.get<std::string>());
  return *a;
}

}  // namespace

std::string LoadOutside(const Machine& m, OutsideState* state) {
  return LoadStateFile(MachineFile(m, kOutsideFile), kFormat, state,
                       [](const json& doc, OutsideState& out) {
                         // at() throws on a missing key, so the three lists are required in a file
                         // that exists, even when they are empty.
                         for (const json& s : doc.at("services")) {
                           // Protocols become the IP protocol numbers: "udp" is 17 and any other
                           // text is read as 6, TCP.
                           out.services.push_back(
                               {.address = AddressFrom(s.at("address")),
                                .port = s.at("port").get<std::uint16_t>(),
                                .protocol = s.at("protocol").get<std::string>() == "udp" ? 17 : 6,
                                .answered_by = AddressFrom(s.at("answered_by")),
                                .answered_by_port = s.at("answered_by_port").get<std::uint16_t>()});
                         }
                         for (const json& n : doc.at("names")) {
                           // The name is taken as written, so it must already be in the form
                           // OutsideNameKey gives, or FindOutsideName won't match it.
                           OutsideName name{.name = n.at("name").get<std::string>()};
                           for (const json& a : n.at("addresses"))
                             name.addresses.push_back(AddressFrom(a));
                           out.names.push_back(std::move(name));
                         }
                         out.unanswered = doc.at("unanswered").get<std::vector<std::string>>();
                       });
}

std::string StoreOutside(const Machine& m, const OutsideState& state) {
  json services = json::array(), names = json::array();
  for (const OutsideService& s : state.services) {
    services.push_back({{"address", IpText(s.address)},
                        {"port", s.port},
                        {"protocol", s.protocol == 17 ? "udp" : "tcp"},
                        {"answered_by", IpText(s.answered_by)},
                        {"answered_by_port", s.answered_by_port}});
  }
  for (const OutsideName& n : state.names) {
    json addresses = json::array();
    for (const SOCKADDR_INET& a : n.addresses) addresses.push_back(IpText(a));
    names.push_back({{"name", n.name}, {"addresses", addresses}});
  }
  // The whole file is rewritten from the state given, so a caller that changes one entry must
  // start from a loaded state.
  return WriteJsonFile(MachineFile(m, kOutsideFile), {{"format", kFormat},
                                                      {"services", services},
                                                      {"names", names},
                                                      {"unanswered", state.unanswered}});
}

// "Example.COM." becomes "example.com". Only one dot goes, so "a.." becomes "a.".
std::string OutsideNameKey(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return LowerAscii(name);
}

// Address, port and protocol must all match, and the first entry wins among duplicates. The
// pointer is good only while the state lives and its services aren't changed.
const OutsideService* FindOutsideService(const OutsideState& state, const SOCKADDR_INET& address,
                                         std::uint16_t port, int protocol) {
  for (const OutsideService& s : state.services) {
    if (SameAddress(s.address, address) && s.port == port && s.protocol == protocol) return &s;
  }
  return nullptr;
}

// Only the name asked for is normalised here; the stored ones are compared as they are.
const OutsideName* FindOutsideName(const OutsideState& state, std::string_view name) {
  std::string key = OutsideNameKey(name);
  for (const OutsideName& n : state.names) {
    if (n.name == key) return &n;
  }
  return nullptr;
}

// Repeated misses are appended again, so the list keeps both their order and their number.
std::string NoteUnanswered(const Machine& m, std::string what) {
  OutsideState state;
  if (std::string err = LoadOutside(m, &state); !err.empty()) return err;
  state.unanswered.push_back(std::move(what));
  return StoreOutside(m, state);
}

}  // namespace vx::win::sim
