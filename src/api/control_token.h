// The per-run control token: 32 secure random bytes as 64 lower-case hex
// characters, held by the server, put in the page's address and written to
// the data folder for the installer. Every start of the API makes a new one
// and writes it over the last run's; the file is never deleted.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace vx::api {

inline constexpr size_t kControlTokenLength = 64;

// The random source's failure as it is.
Result<std::string> NewControlToken();

// ProgramData (or, when it is empty, the user's local application data
// folder), the data folder and "control-token"; "control token directory
// unavailable" when both are empty.
Result<std::string> ControlTokenPath();

// Refuses a token of another length ("invalid control token"), then writes
// it to ControlTokenPath.
Error PersistControlToken(std::string_view token);

// Makes the folder and secures it ("secure control token directory: ..."),
// then replaces the file with `bytes` exactly: a temporary file beside it,
// given the admin-only list before anything is written ("secure control
// token file: ..."), moved over it. So no reader sees half a token, the
// file never exists without its list, and a link planted at the path is
// replaced rather than written through.
Error PersistControlTokenPlatform(std::string_view path, std::string_view bytes);

}  // namespace vx::api
