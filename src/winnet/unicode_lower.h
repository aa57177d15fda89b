// Unicode's simple lower-case mapping: one code point for one, as adapter
// names are compared without regard to case in every script Windows may
// name an adapter in.
#pragma once

namespace vx::winnet {

// The lower-case form of `r`; `r` itself when it has none.
char32_t SimpleLower(char32_t r);

}  // namespace vx::winnet
