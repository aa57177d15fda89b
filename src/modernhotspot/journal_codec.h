// The journal's file form: one compact JSON object, keys in a fixed order,
// RFC 3339 UTC times with trimmed nanoseconds. Reading is strict: one
// value, unknown keys refused at every level, keys matched without regard
// to case, a repeated key keeping its last value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "modernhotspot/journal_store.h"

namespace vx::modernhotspot {

// A journal is a few hundred bytes; a longer file is not one.
inline constexpr uint64_t kJournalMaxBytes = 65536;

// The file's bytes. Times that are unset are written as the zero time.
std::string EncodeJournal(const Journal& journal);

// The record in `text`, not yet validated: "modern hotspot journal corrupt:
// <cause>" for anything that is not one journal object.
Result<Journal> DecodeJournal(std::string_view text);

}  // namespace vx::modernhotspot
