/*
 * Keeps the Wintun adapter records in a JSON file of the machine and works out from them which
 * adapters are up. Loading and storing mirror each other field by field, so a change to one needs
 * the same change in the other. Liveness is not stored: it is asked of the host through the
 * session's lock file, and both the network update and the channel lookup load the records afresh
 * before asking.
 */
#include "win/sim/wintun/wintun_state.h"

#include <nlohmann/json.hpp>

#include "win/sim/core/guid_text.h"
#include "win/sim/core/state_file.h"
#include "win/sim/sockets/host_socket.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

constexpr int kFormat = 1;

}  // namespace

std::string LoadWintun(const Machine& m, WintunState* state) {
  return LoadStateFile(
      MachineFile(m, kWintunFile), kFormat, state, [](const json& doc, WintunState& out) {
        for (const json& a : doc.at("adapters")) {
          TunAdapterRecord r{.guid = GuidFromJson(a.at("guid")),
                             .name = a.at("name").get<std::string>(),
                             .tunnel_type = a.at("tunnel_type").get<std::string>()};
          // The key has to be there even without a session, since at() throws on a missing one;
          // null stands for no session.
          if (const json& s = a.at("session"); !s.is_null()) {
            r.session = TunSessionRecord{.id = s.at("id").get<std::string>(),
                                         .channel = s.at("channel").get<std::string>()};
          }
          out.adapters.push_back(std::move(r));
        }
      });
}

std::string StoreWintun(const Machine& m, const WintunState& state) {
  json adapters = json::array();
  for (const TunAdapterRecord& r : state.adapters) {
    json session = nullptr;
    if (r.session) session = {{"id", r.session->id}, {"channel", r.session->channel}};
    adapters.push_back({{"guid", BracedGuidText(r.guid)},
                        {"name", r.name},
                        {"tunnel_type", r.tunnel_type},
                        {"session", session}});
  }
  return WriteJsonFile(MachineFile(m, kWintunFile), {{"format", kFormat}, {"adapters", adapters}});
}

// The pointer leads into the vector, so it holds until adapters grows or goes away.
TunAdapterRecord* FindTunRecord(WintunState& state, const GUID& guid) {
  for (TunAdapterRecord& r : state.adapters) {
    if (r.guid == guid) return &r;
  }
  return nullptr;
}

std::string SessionLockPath(const Machine& m, std::string_view id) {
  return m.dir + "/wintun/" + std::string(id) + ".lock";
}

bool SessionLive(const Machine& m, const TunSessionRecord& session) {
  return HostLockHeld(SessionLockPath(m, session.id));
}

void SettleTunAdapters(const Machine& m, NetworkState& net) {
  WintunState tun;
  // Without readable records the network state stays as it was loaded.
  if (!LoadWintun(m, &tun).empty() || tun.adapters.empty()) return;
  for (AdapterState& a : net.adapters) {
    TunAdapterRecord* r = FindTunRecord(tun, a.guid);
    if (r == nullptr) continue;
    // A record whose owner died still has its session here; the lock no longer being held is what
    // turns the adapter down.
    bool up = r->session && SessionLive(m, *r->session);
    a.oper_status = up ? IfOperStatusUp : IfOperStatusDown;
    a.media_connect_state = up ? MediaConnectStateConnected : MediaConnectStateDisconnected;
  }
}

std::optional<std::string> LiveSessionChannel(const Machine& m, const GUID& adapter) {
  WintunState tun;
  if (!LoadWintun(m, &tun).empty()) return std::nullopt;
  TunAdapterRecord* r = FindTunRecord(tun, adapter);
  if (r == nullptr || !r->session || !SessionLive(m, *r->session)) return std::nullopt;
  return r->session->channel;
}

}  // namespace vx::win::sim
