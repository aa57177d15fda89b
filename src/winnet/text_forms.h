// Text forms the network messages and comparisons need.
#pragma once

#include "base/quote.h"
#include "base/utf16.h"

namespace vx::winnet {

// "%q": the text in double quotes with Go's escapes.
using vx::QuoteText;
// UTF-16 as UTF-8 and back; what cannot be converted becomes U+FFFD.
using vx::Utf16ToUtf8;
using vx::Utf8ToUtf16;

}  // namespace vx::winnet
