// Unicode's simple lower-case mapping: one code point for one, as names are
// compared without regard to case in every script (adapter names) and keys
// are filtered by their lower-cased form, in every script too.
#pragma once

#include <string>
#include <string_view>

namespace vx {

// The lower-case form of `r`; `r` itself when it has none.
char32_t SimpleLower(char32_t r);

// Each code point in its simple lower-case form, in every script; those
// without case (CJK among them) and invalid bytes stay as they are.
std::string LowerText(std::string_view text);

}  // namespace vx
