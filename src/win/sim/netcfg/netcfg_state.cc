/*
 * Converts the configuration objects' state to and from the machine's netcfg.json. Loading
 * requires each key that storing writes, so a new field has to be added to both functions. Errors
 * travel as text, which callers turn into a status. Neither function opens a session; the caller
 * brings the machine from its own.
 */
#include "win/sim/netcfg/netcfg_state.h"

#include <nlohmann/json.hpp>

#include "win/sim/core/state_file.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

// Written to the file and handed to the loader as the expected format.
constexpr int kFormat = 1;

}  // namespace

std::string LoadNetCfg(const Machine& m, NetCfgState* state) {
  return LoadStateFile(MachineFile(m, kNetCfgFile), kFormat, state,
                       [](const json& doc, NetCfgState& out) {
                         const json& lock = doc.at("lock");
                         out.lock = {.held = lock.at("held").get<bool>(),
                                     .holder = lock.at("holder").get<std::string>(),
                                     .pid = lock.at("pid").get<DWORD>(),
                                     .object = lock.at("object").get<std::uint64_t>()};
                         out.tcpip6_installed = doc.at("tcpip6_installed").get<bool>();
                         out.unbindable = doc.at("unbindable").get<std::vector<std::string>>();
                         out.applies = doc.at("applies").get<int>();
                       });
}

// Writes the whole document from the given state, so a caller that wants to change one field must
// load the state first, as a default one would reset the rest.
std::string StoreNetCfg(const Machine& m, const NetCfgState& state) {
  return WriteJsonFile(MachineFile(m, kNetCfgFile), {{"format", kFormat},
                                                     {"lock",
                                                      {{"held", state.lock.held},
                                                       {"holder", state.lock.holder},
                                                       {"pid", state.lock.pid},
                                                       {"object", state.lock.object}}},
                                                     {"tcpip6_installed", state.tcpip6_installed},
                                                     {"unbindable", state.unbindable},
                                                     {"applies", state.applies}});
}

}  // namespace vx::win::sim
