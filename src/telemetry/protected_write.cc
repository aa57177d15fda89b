/*
 * Runs the steps of the protected write in order and returns at the first error. Protection errors
 * are wrapped with a text that tells folder, temporary file and published file apart; errors from
 * making the folder or writing come back as they are.
 */
#include "telemetry/protected_write.h"

#include <string>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "base/winpath.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::telemetry {

Error AtomicWriteFile(std::string_view path, std::string_view data) {
  const std::string dir = winpath::Dir(path);
  if (Error err = fs::MkdirAll(dir)) return err;
  if (Error err = winprivate::SecureAdminSystemPath(dir)) {
    return Wrap(err, "secure telemetry spool directory");
  }
  fs::AtomicWriteOptions options;
  options.replace = true;  // MoveFileExW with REPLACE_EXISTING | WRITE_THROUGH
  options.on_temp_created = [](std::string_view temp) -> Error {
    if (Error err = winprivate::SecureAdminSystemPath(temp)) {
      return Wrap(err, "secure telemetry spool temporary file");
    }
    return {};
  };
  if (Error err = fs::WriteFileAtomic(path, data, options)) return err;
  // The new data is already in place here, so an error means written but not protected, not that
  // the old content survived.
  if (Error err = winprivate::SecureAdminSystemPath(path)) {
    return Wrap(err, "secure published telemetry spool");
  }
  return {};
}

}  // namespace vx::telemetry
