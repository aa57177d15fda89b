/*
 * Turns the UDP owner state into JSON and back. The two directions mirror each other: a key the
 * store writes is read with `at`, so a new field has to be added on both sides, and files without
 * it then fail to load. A socket row is a plain row with three more keys in the same object, which
 * lets both kinds share the basic converters.
 */
#include "win/sim/sockets/udp_owners_state.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "win/sim/core/state_file.h"
#include "win/sim/network/host_inet.h"
#include "win/sim/sockets/process_liveness.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

// Written as "format" by the store and passed to LoadStateFile by the load, so both sides have to
// use this one constant.
constexpr int kFormat = 1;

json RowJson(const UdpOwnerRow& r) {
  return {{"address", HostIpv4Text(r.address)}, {"port", r.port}, {"pid", r.pid}};
}

UdpOwnerRow RowFrom(const json& j) {
  auto address = HostParseIpv4(j.at("address").get<std::string>());
  // Throws as `at` and `get` do for a missing key or a wrong type, so one bad row ends the
  // parsing.
  if (!address) throw std::invalid_argument("bad address");
  return {.address = *address,
          .port = j.at("port").get<std::uint16_t>(),
          .pid = j.at("pid").get<DWORD>()};
}

json SocketJson(const SocketRow& s) {
  json j = RowJson(s.row);
  j["process_start"] = s.process_start;
  j["socket"] = s.socket;
  j["exclusive"] = s.exclusive;
  return j;
}

SocketRow SocketFrom(const json& j) {
  return {.row = RowFrom(j),
          .process_start = j.at("process_start").get<std::uint64_t>(),
          .socket = j.at("socket").get<std::uint64_t>(),
          .exclusive = j.at("exclusive").get<bool>()};
}

}  // namespace

std::string LoadUdpOwners(const Machine& m, UdpOwnersState* state) {
  return LoadStateFile(MachineFile(m, kUdpOwnersFile), kFormat, state,
                       [](const json& doc, UdpOwnersState& out) {
                         for (const json& r : doc.at("sockets")) {
                           SocketRow row = SocketFrom(r);
                           // Process ids are reused. A row saved for pid 1200 with start time 500
                           // is dropped if pid 1200 now has start time 900. The file itself loses
                           // the row only at the next store.
                           if (ProcessStartTime(row.row.pid) == row.process_start) {
                             out.sockets.push_back(row);
                           }
                         }
                         for (const json& r : doc.at("declared")) {
                           // Declared rows get no such check, so a test may name a pid that no
                           // process has.
                           out.declared.push_back(RowFrom(r));
                         }
                         // The counters live in the file, so processes that share the machine draw
                         // on the same growth.
                         out.growth_calls = doc.at("growth_calls").get<int>();
                         out.growth_rows = doc.at("growth_rows").get<int>();
                         out.grown_rows = doc.at("grown_rows").get<int>();
                         out.table_calls = doc.at("table_calls").get<int>();
                       });
}

std::string StoreUdpOwners(const Machine& m, const UdpOwnersState& state) {
  // Starting from an array makes an empty list come out as [] and not as null.
  json sockets = json::array();
  for (const SocketRow& r : state.sockets) sockets.push_back(SocketJson(r));
  json declared = json::array();
  for (const UdpOwnerRow& r : state.declared) declared.push_back(RowJson(r));
  return WriteJsonFile(MachineFile(m, kUdpOwnersFile), {{"format", kFormat},
                                                        {"sockets", sockets},
                                                        {"declared", declared},
                                                        {"growth_calls", state.growth_calls},
                                                        {"growth_rows", state.growth_rows},
                                                        {"grown_rows", state.grown_rows},
                                                        {"table_calls", state.table_calls}});
}

}  // namespace vx::win::sim
