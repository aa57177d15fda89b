// The machine's message boxes, kept in <machine>/message_boxes.json
// (absent: none shown, none scripted): every box any process showed, in
// order, and the answers a test scripted for the boxes still to come.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "win/sim/core/machine.h"
#include "win/types.h"

namespace vx::win::sim {

struct MessageBoxRecord {
  std::optional<std::string> text;  // null: shown without a text
  std::optional<std::string> caption;
  UINT type = 0;
  DWORD process = 0;
  // The button that closed it; null while it is open (or when the call
  // failed before it was answered).
  std::optional<int> answer;
};

struct MessageBoxState {
  std::vector<MessageBoxRecord> shown;
  // Taken one per box, first first; when none is left a box is closed by
  // its default button.
  std::deque<int> answers;
};

inline constexpr std::string_view kMessageBoxesFile = "message_boxes.json";
// "" or what went wrong.
std::string LoadMessageBoxes(const Machine& m, MessageBoxState* state);
std::string StoreMessageBoxes(const Machine& m, const MessageBoxState& state);

}  // namespace vx::win::sim
