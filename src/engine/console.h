// The engine's console lines: "[engine] ", the text, a line feed.
#pragma once

#include <string_view>

#include "engine/options.h"

namespace vx::engine {

inline constexpr std::string_view kConsolePrefix = "[engine] ";

// Hands one whole line to `sink` (nothing when it is absent).
void PrintLine(const ConsoleSink& sink, std::string_view text);

}  // namespace vx::engine
