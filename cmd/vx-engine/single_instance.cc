/*
 * Claims a named mutex and, when another instance has it, shows the caller's notices and ends this
 * process before it goes further.
 */
#include "vx-engine/single_instance.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "win/errors.h"
#include "win/security.h"
#include "win/synch.h"

namespace vx::cmd {

InstanceGuard TakeSingleInstanceGuard() {
  auto sd = win::ConvertStringSecurityDescriptorToSecurityDescriptorW(kPermissiveMutexSDDL);
  std::optional<win::SECURITY_ATTRIBUTES> sa;
  // Points into sd, which must therefore outlive the CreateMutexW call.
  if (sd.ok()) sa = win::SECURITY_ATTRIBUTES{.lpSecurityDescriptor = &sd.value};
  const win::HandleResult m =
      win::CreateMutexW(sa ? &*sa : nullptr, /*initial_owner=*/true, kSingleInstanceMutexName);
  // Tested before the handle, because creating a mutex that already exists still returns a valid
  // handle.
  if (m.last_error == win::ERROR_ALREADY_EXISTS || m.last_error == win::ERROR_ACCESS_DENIED) {
    return InstanceGuard::kSecond;
  }
  // Held until the process ends: the handle is never closed.
  return m.handle != nullptr ? InstanceGuard::kFirst : InstanceGuard::kUnguarded;
}

void EnsureSingleInstance(const SecondInstanceActions& actions) {
  // An unguarded start returns here too, just like the first instance.
  if (TakeSingleInstanceGuard() != InstanceGuard::kSecond) return;
  if (actions.focus_existing_window) actions.focus_existing_window();
  if (actions.message_box) actions.message_box(kAlreadyRunningText, kAppCaption);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace vx::cmd
