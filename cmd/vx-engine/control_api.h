// The control API as the app and serve modes start it: a fresh token, the
// server bound to its address, and only then the token saved for the
// installer. An instance that cannot listen (another one runs) must not
// replace the running one's token, which the installer's "/down" needs;
// nothing is served before the token is saved. Each failure is fatal.
#pragma once

#include <string>

#include "api/server.h"

namespace vx::cmd {

// The new token; fatal "生成本地控制凭证: ..." when none can be made.
std::string NewControlTokenOrFatal();

// Binds `server` (fatal "控制 API: ...") and then saves its token (fatal
// "保护本地控制凭证: ...").
void BindThenPersistToken(api::Server& server);

}  // namespace vx::cmd
