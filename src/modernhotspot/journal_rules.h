// What a journal record may hold at each stage, and which stage changes
// are allowed. Every record read and every record about to be written is
// checked here.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "modernhotspot/journal_store.h"

namespace vx::modernhotspot {

// One of the ten stages.
bool ValidStage(const Stage& stage);

// The identity (fixed texts, generation, attempt identifier, times), the
// stage, then the stage's rule for the owned identity, the SSID hash and
// the pins. Plain errors with the journal's messages.
Error ValidateJournal(const Journal& journal);

// Whether `from` may move to `to` (a stage to itself is no change and is
// not asked here).
bool ValidTransition(const Stage& from, const Stage& to);

// SHA-256 of the SSID's bytes, 64 lower-case hexadecimal digits. Empty
// only if the digest itself fails, which no journal rule accepts.
std::string HashSSID(std::string_view ssid);

}  // namespace vx::modernhotspot
