#include "winnet/diagnostics/diagnostic_string.h"

#include "base/text.h"

namespace vx::winnet {

std::string SanitizeDiagnosticString(std::string_view text, std::size_t max_bytes) {
  std::string kept;
  kept.reserve(text.size());
  while (!text.empty()) {
    DecodedRune r = DecodeRune(text);
    // An invalid byte decodes as U+FFFD of size 1: dropped like a real one.
    bool control = r.rune <= 0x1F || (r.rune >= 0x7F && r.rune <= 0x9F);
    if (r.rune != kReplacementChar && !control) kept.append(text.substr(0, r.size));
    text.remove_prefix(r.size);
  }
  std::string out(TrimSpace(kept));
  out.resize(CutBytes(out, max_bytes).size());
  return out;
}

}  // namespace vx::winnet
