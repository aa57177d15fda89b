// The class of the free-text message Windows adds to a tethering result;
// only the class is kept, never the message.
#pragma once

#include <string_view>

#include "modernhotspot/enums.h"

namespace vx::modernhotspot::winrt {

// Trimmed and lower-cased (letters of every script that have a case); ""
// is "none"; then the first class one of whose keywords occurs in it, byte
// for byte, in the order of the table; "other" when none does.
AdditionalErrorClass ClassifyAdditionalError(std::string_view message);

}  // namespace vx::modernhotspot::winrt
