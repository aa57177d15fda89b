/*
 * Frames a text as one console line and hands it to the sink in a single call.
 */
#include "engine/console.h"

#include "base/strcat.h"

namespace vx::engine {

void PrintLine(const ConsoleSink& sink, std::string_view text) {
  if (sink) sink(StrCat(kConsolePrefix, text, "\n"));
}

}  // namespace vx::engine
