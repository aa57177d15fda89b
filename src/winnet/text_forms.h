// Text forms the network messages and comparisons need.
#pragma once

#include "base/quote.h"
#include "base/utf16.h"

namespace vx::winnet {

// The text in double quotes with escapes (base/quote.h).
using vx::QuoteText;
// UTF-16 as UTF-8 and back; what cannot be converted becomes U+FFFD.
using vx::Utf16ToUtf8;
using vx::Utf8ToUtf16;

}  // namespace vx::winnet
