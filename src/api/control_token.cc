/*
 * Makes the control token, finds its place on disk and writes it there. PersistControlToken checks
 * the length and the path, then hands both to PersistControlTokenPlatform, which prepares the
 * folder and replaces the file. Nothing is kept between calls, and a failed step ends the work
 * with its error.
 */
#include "api/control_token.h"

#include "api/admin_only_acl.h"
#include "base/atomic_file.h"
#include "base/environment.h"
#include "base/fs.h"
#include "base/hex.h"
#include "base/product.h"
#include "base/random.h"
#include "base/winpath.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::api {

Result<std::string> NewControlToken() {
  // Each byte becomes two hex characters, so 32 bytes give the 64 that PersistControlToken
  // demands.
  auto bytes = RandomBytes(kControlTokenLength / 2);
  if (!bytes.ok()) return bytes.error();
  return HexEncode(*bytes);
}

Result<std::string> ControlTokenPath() {
  std::string base = EnvironmentValue("ProgramData");
  if (base.empty()) base = EnvironmentValue("LOCALAPPDATA");
  if (base.empty()) return MakeError("control token directory unavailable");
  return winpath::Join(base, kDataFolderName, kControlTokenFileName);
}

Error PersistControlToken(std::string_view token) {
  if (token.size() != kControlTokenLength) return MakeError("invalid control token");
  auto path = ControlTokenPath();
  if (!path.ok()) return path.error();
  return PersistControlTokenPlatform(*path, token);
}

Error PersistControlTokenPlatform(std::string_view path, std::string_view bytes) {
  const std::string dir = winpath::Dir(path);
  // The folder must exist before it can be secured, and is secured before any file with the token
  // is made in it.
  if (Error err = fs::MkdirAll(dir)) return err;
  // The folder check also refuses a folder that is a link.
  if (Error err = winprivate::SecureAdminSystemPath(dir)) {
    return Wrap(err, "secure control token directory");
  }
  // What a writer killed before its move left behind.
  (void)fs::RemoveStaleTemps(path);
  fs::AtomicWriteOptions options;
  // The last run's file is normally still there, so the write has to be allowed to replace it.
  options.replace = true;
  options.on_temp_created = [](std::string_view temp) -> Error {
    if (Error err = ApplyAdminOnlyAcl(temp)) return Wrap(err, "secure control token file");
    return {};
  };
  return fs::WriteFileAtomic(path, bytes, options);
}

}  // namespace vx::api
