/*
 * Loads and stores the one setting the machine's sockets share, the host namespace's name, as a
 * small JSON file.
 */
#include "win/sim/sockets/sockets_state.h"

#include <nlohmann/json.hpp>

#include "win/sim/core/state_file.h"

namespace vx::win::sim {
namespace {

constexpr int kFormat = 1;

}  // namespace

std::string LoadSockets(const Machine& m, SocketsState* state) {
  return LoadStateFile(MachineFile(m, kSocketsFile), kFormat, state,
                       [](const nlohmann::json& doc, SocketsState& out) {
                         // The key is required: at() throws when it is absent, though an empty
                         // string is accepted.
                         out.host_namespace = doc.at("host_namespace").get<std::string>();
                       });
}

// Must write the same key and format number that LoadSockets reads.
std::string StoreSockets(const Machine& m, const SocketsState& state) {
  return WriteJsonFile(MachineFile(m, kSocketsFile),
                       {{"format", kFormat}, {"host_namespace", state.host_namespace}});
}

}  // namespace vx::win::sim
