// MessageBoxW: the box is recorded as shown, then held open as long as a
// fault holds the call, then closed by the next scripted answer or by its
// default button. Its modal loop dispatches what is queued for the calling
// thread's windows, when it opens and when it closes.
#include <optional>
#include <string>
#include <vector>

#include "win/errors.h"
#include "win/process.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/desktop/local_windows.h"
#include "win/sim/desktop/message_box_state.h"
#include "win/winuser.h"

namespace vx::win {
namespace {

constexpr UINT kButtonsMask = 0x0000000F;
constexpr UINT kDefaultButtonMask = 0x00000F00;

// The box's buttons from left to right; empty for button bits this
// machine does not show.
std::vector<int> Buttons(UINT type) {
  switch (type & kButtonsMask) {
    case MB_OK:
      return {IDOK};
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    default:
      return {};
  }
}

int DefaultButton(UINT type, const std::vector<int>& buttons) {
  std::size_t index = (type & kDefaultButtonMask) >> 8;
  return index < buttons.size() ? buttons[index] : buttons.front();
}

std::optional<std::string> Copy(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

}  // namespace

WinResult<int> MessageBoxW(HWND owner, std::optional<std::string_view> text,
                           std::optional<std::string_view> caption, UINT type) {
  (void)owner;
  std::vector<int> buttons = Buttons(type);
  if (buttons.empty()) return {0, ERROR_INVALID_PARAMETER};
  std::size_t index = 0;
  {
    sim::Session s = sim::OpenSession();
    if (s.error()) return {0, s.error()};
    sim::MessageBoxState state;
    std::string err = sim::LoadMessageBoxes(s.machine(), &state);
    if (err.empty()) {
      index = state.shown.size();
      state.shown.push_back({.text = Copy(text),
                             .caption = Copy(caption),
                             .type = type,
                             .process = GetCurrentProcessId()});
      err = sim::StoreMessageBoxes(s.machine(), state);
    }
    if (DWORD status = sim::StateFileStatus(err)) return {0, status};
  }
  sim::PumpThisThreadsMessages();
  {
    sim::Session call = sim::BeginCall("MessageBoxW", text.value_or(""));
    if (call.error()) return {0, call.error()};
  }
  sim::PumpThisThreadsMessages();
  sim::Session s = sim::OpenSession();
  if (s.error()) return {0, s.error()};
  sim::MessageBoxState state;
  std::string err = sim::LoadMessageBoxes(s.machine(), &state);
  if (!err.empty()) return {0, sim::StateFileStatus(err)};
  int answer = DefaultButton(type, buttons);
  if (!state.answers.empty()) {
    answer = state.answers.front();
    state.answers.pop_front();
  }
  if (index < state.shown.size()) state.shown[index].answer = answer;
  if (DWORD status = sim::StateFileStatus(sim::StoreMessageBoxes(s.machine(), state))) {
    return {0, status};
  }
  return {answer, 0};
}

}  // namespace vx::win
