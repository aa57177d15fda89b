/*
 * Shows a message box or, when silent, answers IDYES before looking at the text. Text with a NUL
 * is passed as absent, not cut short.
 */
#include "vx-setup/message_box.h"

#include <optional>

#include "win/winuser.h"

namespace vx::setup {
namespace {

std::optional<std::string_view> Shown(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return text;
}

}  // namespace

int Prompter::MsgBox(std::string_view text, std::string_view title, win::UINT flags) const {
  if (silent) return win::IDYES;
  return win::MessageBoxW(nullptr, Shown(text), Shown(title), flags).value;
}

}  // namespace vx::setup
