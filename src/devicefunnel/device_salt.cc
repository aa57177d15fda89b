#include "devicefunnel/device_salt.h"

#include <mutex>

#include "base/fs.h"
#include "base/product.h"
#include "base/random.h"
#include "base/strcat.h"
#include "base/text.h"
#include "base/winpath.h"
#include "win/dpapi.h"
#include "win/environment.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::devicefunnel {
namespace {

using CryptFunction = win::WinResult<std::string> (*)(std::string_view, win::DWORD);

Result<std::string> CryptSalt(CryptFunction fn, std::string_view input, win::DWORD flags) {
  if (input.empty()) return MakeError("empty DPAPI input");
  auto out = fn(input, flags);
  if (!out.ok()) return Win32Error(out.error);
  if (out.value.empty()) return MakeError("DPAPI returned empty output");
  return std::move(out.value);
}

Result<std::string> ProtectSalt(std::string_view salt) {
  return CryptSalt(&win::CryptProtectData, salt,
                   win::CRYPTPROTECT_LOCAL_MACHINE | win::CRYPTPROTECT_UI_FORBIDDEN);
}

Result<std::string> UnprotectSalt(std::string_view blob) {
  return CryptSalt(&win::CryptUnprotectData, blob, win::CRYPTPROTECT_UI_FORBIDDEN);
}

Error SecureSaltPath(std::string_view path) { return winprivate::SecureAdminSystemPath(path); }

// Removes the temporary file on every way out but publication.
class TempFile {
 public:
  explicit TempFile(fs::File file) : file_(std::move(file)), path_(file_.path()) {}
  ~TempFile() {
    if (!path_.empty()) {
      (void)file_.Close();
      (void)fs::Remove(path_);
    }
  }
  fs::File& file() { return file_; }
  const std::string& path() const { return path_; }
  void Published() { path_.clear(); }

 private:
  fs::File file_;
  std::string path_;
};

Error WriteSaltFile(std::string_view path, std::string_view bytes) {
  std::string dir = winpath::Dir(path);
  if (Error err = fs::MkdirAll(dir)) return Wrap(err, "create device salt directory");
  if (Error err = SecureSaltPath(dir)) return Wrap(err, "secure device salt directory");

  auto created = fs::CreateTemp(dir, StrCat(winpath::Base(path), ".tmp-"));
  if (!created.ok()) return Wrap(created.error(), "create device salt temporary file");
  TempFile temp(std::move(*created));
  if (Error err = SecureSaltPath(temp.path()))
    return Wrap(err, "secure device salt temporary file");
  if (Error err = temp.file().Write(bytes)) return Wrap(err, "write device salt");
  if (Error err = temp.file().Sync()) return Wrap(err, "sync device salt");
  if (Error err = temp.file().Close()) return Wrap(err, "close device salt");

  auto existing = fs::Stat(path);
  if (existing.ok()) return MakeError("device salt appeared during creation");
  if (!fs::IsNotExist(existing.error())) {
    return Wrap(existing.error(), "stat device salt destination");
  }
  // No-replace: another process may publish between the look-up and here.
  if (Error err = fs::Rename(temp.path(), path, /*replace=*/false)) {
    if (fs::IsExist(err)) return WrapText(err, "device salt appeared during creation");
    return Wrap(err, "publish device salt");
  }
  temp.Published();
  if (Error err = SecureSaltPath(path)) {
    (void)fs::Remove(path);
    return Wrap(err, "secure published device salt");
  }
  return {};
}

Result<std::shared_ptr<const Hasher>> CreateSalt(std::string_view path) {
  auto salt = RandomBytes(kSaltSize);
  if (!salt.ok()) return Wrap(salt.error(), "generate device salt");
  auto blob = ProtectSalt(*salt);
  if (!blob.ok()) return Wrap(blob.error(), "protect device salt");
  if (Error err = WriteSaltFile(path, StrCat(kSaltMagic, *blob))) return err;
  return Hasher::New(*salt);
}

std::mutex salt_mu;

}  // namespace

Result<std::string> DefaultSaltPath() {
  auto env = win::GetEnvironmentVariableW("ProgramData");
  std::string program_data = env.ok() ? std::string(TrimSpace(env.value)) : std::string();
  if (program_data.empty() || !winpath::IsAbs(program_data)) {
    return MakeError("system ProgramData is unavailable");
  }
  return winpath::Join(program_data, kDataFolderName, kSaltFileName);
}

Result<std::shared_ptr<const Hasher>> DecodeSaltFile(std::string_view file) {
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

  auto info = fs::Stat(path);
  if (!info.ok() && !fs::IsNotExist(info.error())) return Wrap(info.error(), "stat device salt");
  if (info.ok()) {
    if (Error err = SecureSaltPath(winpath::Dir(path))) {
      return Wrap(err, "secure device salt directory");
    }
    if (Error err = SecureSaltPath(path)) return Wrap(err, "secure device salt file");
  }

  auto bytes = fs::ReadFile(path);
  if (!bytes.ok()) {
    if (fs::IsNotExist(bytes.error())) return CreateSalt(path);
    return Wrap(bytes.error(), "read device salt");
  }
  return DecodeSaltFile(*bytes);
}

}  // namespace vx::devicefunnel
