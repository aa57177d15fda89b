/*
 * Pairs each step of token and server start-up with a Fatal call that names it.
 */
#include "vx-engine/control_api.h"

#include "api/control_token.h"
#include "vx-engine/entry.h"

namespace vx::cmd {

std::string NewControlTokenOrFatal() {
  Result<std::string> token = api::NewControlToken();
  if (!token.ok()) Fatal("生成本地控制凭证: " + token.error().text());
  // Relies on Fatal not returning, since a failed result has no token to give.
  return *token;
}

void BindThenPersistToken(api::Server& server) {
  if (Error err = server.Bind()) Fatal("控制 API: " + err.text());
  if (Error err = api::PersistControlToken(server.secret())) {
    Fatal("保护本地控制凭证: " + err.text());
  }
}

}  // namespace vx::cmd
