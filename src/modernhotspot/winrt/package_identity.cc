/*
 * Asks Windows twice for the full name of the process's package, first for its length and then for
 * its text, and returns it as UTF-8.
 */
#include "modernhotspot/winrt/package_identity.h"

#include <vector>

#include "base/utf16.h"
#include "win/appmodel.h"
#include "win/errors.h"

namespace vx::modernhotspot::winrt {

Result<PackageIdentity> ReadPackageIdentity() {
  std::uint32_t length = 0;
  win::LONG rc = win::GetCurrentPackageFullName(&length, nullptr);
  if (rc == win::APPMODEL_ERROR_NO_PACKAGE) return PackageIdentity{};
  if (rc != static_cast<win::LONG>(win::ERROR_INSUFFICIENT_BUFFER)) {
    return Wrap(Win32Error(static_cast<std::uint32_t>(rc)), "GetCurrentPackageFullName(size)");
  }
  // One unit more than Windows asked for, all zero at first, so a terminator follows the text.
  std::vector<char16_t> buffer(length + 1);
  rc = win::GetCurrentPackageFullName(&length, buffer.data());
  if (rc != static_cast<win::LONG>(win::ERROR_SUCCESS)) {
    return Wrap(Win32Error(static_cast<std::uint32_t>(rc)), "GetCurrentPackageFullName");
  }
  std::u16string_view name(buffer.data(), buffer.size());
  // Cuts at the first zero, since the buffer is longer than the name.
  return PackageIdentity{true, Utf16ToUtf8(name.substr(0, name.find(u'\0')))};
}

}  // namespace vx::modernhotspot::winrt
