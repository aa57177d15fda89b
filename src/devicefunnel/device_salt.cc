/*
 * Supplies a hasher built on a salt that is kept in a DPAPI-protected file. LoadOrCreateHasher
 * ties the steps together: an existing file is secured along with its folder, read and decoded;
 * for a missing one a random salt is drawn, protected and published behind kSaltMagic. Either way
 * ends in Hasher::New, and what goes to disk is the protected form of the salt.
 */
#include "devicefunnel/device_salt.h"

#include <mutex>

#include "base/atomic_file.h"
#include "base/environment.h"
#include "base/fs.h"
#include "base/product.h"
#include "base/random.h"
#include "base/strcat.h"
#include "base/text.h"
#include "base/winpath.h"
#include "win/dpapi.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::devicefunnel {
namespace {

using CryptFunction = win::WinResult<std::string> (*)(std::string_view, win::DWORD);

// Empty input and empty output are errors even when the call itself succeeds, so no empty salt or
// blob goes further.
Result<std::string> CryptSalt(CryptFunction fn, std::string_view input, win::DWORD flags) {
  if (input.empty()) return MakeError("empty DPAPI input");
  auto out = fn(input, flags);
  if (!out.ok()) return Win32Error(out.error);
  if (out.value.empty()) return MakeError("DPAPI returned empty output");
  return std::move(out.value);
}

Result<std::string> ProtectSalt(std::string_view salt) {
  // LOCAL_MACHINE ties the blob to the computer instead of the user, so the salt can be read back
  // under another account there. UI_FORBIDDEN makes the call fail where it would have to prompt.
  return CryptSalt(&win::CryptProtectData, salt,
                   win::CRYPTPROTECT_LOCAL_MACHINE | win::CRYPTPROTECT_UI_FORBIDDEN);
}

Result<std::string> UnprotectSalt(std::string_view blob) {
  return CryptSalt(&win::CryptUnprotectData, blob, win::CRYPTPROTECT_UI_FORBIDDEN);
}

Error SecureSaltPath(std::string_view path) { return winprivate::SecureAdminSystemPath(path); }

Error WriteSaltFile(std::string_view path, std::string_view bytes) {
  std::string dir = winpath::Dir(path);
  if (Error err = fs::MkdirAll(dir)) return Wrap(err, "create device salt directory");
  if (Error err = SecureSaltPath(dir)) return Wrap(err, "secure device salt directory");

  // Published without replace: a salt that another process published
  // meanwhile is never overwritten.
  Error err = fs::WriteFileAtomic(path, bytes,
                                  {.replace = false,
                                   .on_temp_created =
                                       [](std::string_view temp) {
                                         return Wrap(SecureSaltPath(temp),
                                                     "secure device salt temporary file");
                                       },
                                   .steps = {.create_temp = "create device salt temporary file",
                                             .write = "write device salt",
                                             .sync = "sync device salt",
                                             .close = "close device salt",
                                             .publish = "publish device salt"}});
  if (err) {
    // Another process won the race. This call reports an error and does not load the other salt; a
    // later call finds the file and takes the reading path.
    if (fs::IsExist(err)) return WrapText(err, "device salt appeared during creation");
    return err;
  }
  // A published file that cannot be secured is removed again, so that a later call can begin with
  // a new salt.
  if (Error secured = SecureSaltPath(path)) {
    (void)fs::Remove(path);
    return Wrap(secured, "secure published device salt");
  }
  return {};
}

Result<std::shared_ptr<const Hasher>> CreateSalt(std::string_view path) {
  auto salt = RandomBytes(kSaltSize);
  if (!salt.ok()) return Wrap(salt.error(), "generate device salt");
  auto blob = ProtectSalt(*salt);
  if (!blob.ok()) return Wrap(blob.error(), "protect device salt");
  // The hasher is made only once the file is in place, so nothing is hashed with a salt that the
  // next start could not load.
  if (Error err = WriteSaltFile(path, StrCat(kSaltMagic, *blob))) return err;
  return Hasher::New(*salt);
}

// Keeps two threads of this process from both finding no file and creating one; between processes,
// publishing without replace does that.
std::mutex salt_mu;

}  // namespace

Result<std::string> DefaultSaltPath() {
  std::string program_data(TrimSpace(EnvironmentValue("ProgramData")));
  if (program_data.empty() || !winpath::IsAbs(program_data)) {
    return MakeError("system ProgramData is unavailable");
  }
  return winpath::Join(program_data, kDataFolderName, kSaltFileName);
}

Result<std::shared_ptr<const Hasher>> DecodeSaltFile(std::string_view file) {
  // A file holding just the magic is refused too: at least one byte of blob must follow it.
  if (file.size() <= kSaltMagic.size() || !file.starts_with(kSaltMagic)) {
    return MakeError("invalid device salt file");
  }
  auto salt = UnprotectSalt(file.substr(kSaltMagic.size()));
  if (!salt.ok()) return Wrap(salt.error(), "unprotect device salt");
  return Hasher::New(*salt);
}

Result<std::shared_ptr<const Hasher>> LoadOrCreateHasher(std::string_view path) {
  std::string_view trimmed = TrimSpace(path);
  if (trimmed.empty() || !winpath::IsAbs(trimmed)) {
    return MakeError("device salt path must be absolute");
  }
  std::lock_guard lock(salt_mu);
  // A creation cut short by a crash left its temporary file.
  (void)fs::RemoveStaleTemps(path);

  auto info = fs::Stat(path);
  if (!info.ok()) {
    // Only a missing file leads to a new salt. Other failures are returned, because a new salt
    // would give known devices different hashes.
    if (fs::IsNotExist(info.error())) return CreateSalt(path);
    return Wrap(info.error(), "stat device salt");
  }
  // Protected before it is read: a salt someone else could have planted or
  // read is never used.
  if (Error err = SecureSaltPath(winpath::Dir(path))) {
    return Wrap(err, "secure device salt directory");
  }
  if (Error err = SecureSaltPath(path)) return Wrap(err, "secure device salt file");

  auto bytes = fs::ReadFile(path);
  if (!bytes.ok()) {
    // The file can vanish between Stat and this read; that is treated like a file that was missing
    // from the start.
    if (fs::IsNotExist(bytes.error())) return CreateSalt(path);
    return Wrap(bytes.error(), "read device salt");
  }
  return DecodeSaltFile(*bytes);
}

}  // namespace vx::devicefunnel
