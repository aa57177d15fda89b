/*
 * Answers the package identity query from the machine's stored runtime state, in the two-call
 * pattern where the caller first learns the buffer size and then passes a buffer.
 */
#include "win/appmodel.h"
#include "win/errors.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/core/utf16.h"
#include "win/sim/winrt/winrt_state.h"

namespace vx::win {

LONG GetCurrentPackageFullName(std::uint32_t* length, char16_t* package_full_name) {
  sim::Session call = sim::BeginCall("GetCurrentPackageFullName", "");
  if (call.error()) return static_cast<LONG>(call.error());
  if (length == nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  sim::WinrtState state;
  if (DWORD err = sim::StateFileStatus(sim::LoadWinrt(call.machine(), &state))) {
    return static_cast<LONG>(err);
  }
  if (!state.package_full_name) return APPMODEL_ERROR_NO_PACKAGE;
  std::u16string name = sim::Utf8ToUtf16(*state.package_full_name);
  // Counted in UTF-16 units with the terminating null: a name of 10 units needs 11. The caller's
  // length gets this value on success as well.
  auto needed = static_cast<std::uint32_t>(name.size() + 1);
  if (package_full_name == nullptr || *length < needed) {
    *length = needed;
    return static_cast<LONG>(ERROR_INSUFFICIENT_BUFFER);
  }
  name.copy(package_full_name, name.size());
  package_full_name[name.size()] = 0;
  *length = needed;
  return static_cast<LONG>(ERROR_SUCCESS);
}

}  // namespace vx::win
