/*
 * Queues a move or deletion for the next start: it reads the whole registry, adds a source and a
 * target to the list of strings and writes everything back, storing nothing if an earlier step
 * fails.
 */
#include "win/sim/files/pending_moves.h"

#include <string>

#include "win/errors.h"
#include "win/sim/registry/registry_state.h"
#include "win/sim/security/token_state.h"

namespace vx::win::sim {

DWORD AppendPendingMove(const Machine& m, std::string_view source, std::string_view target,
                        bool replace) {
  if (!ProcessToken(m).elevated) return ERROR_ACCESS_DENIED;
  RegistryState registry;
  if (DWORD err = ReadRegistry(m, &registry)) return err;
  RegistryKey* key = FindKeyByFullPath(registry, kSessionManagerKey, /*create=*/true);
  if (key == nullptr) return ERROR_GEN_FAILURE;
  std::vector<std::string> operations;
  if (const RegValue* old = key->Value(kPendingRenames); old && old->type == REG_MULTI_SZ) {
    operations = old->strings;
  }
  operations.push_back("\\??\\" + std::string(source));
  operations.push_back(target.empty()
                           ? std::string()
                           : (replace ? "!" : "") + std::string("\\??\\") + std::string(target));
  key->SetValue(kPendingRenames, RegValue::MultiSz(std::move(operations)));
  return WriteRegistry(m, registry);
}

}  // namespace vx::win::sim
