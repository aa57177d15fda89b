// What a record must look like before it may be written.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "clientlog/record.h"

namespace vx::clientlog {

inline constexpr int64_t kMaxDurationMs = 604800000;  // seven days
inline constexpr int64_t kMaxActiveMs = 604800000;
inline constexpr int64_t kMaxAttrInteger = 1000000;
inline constexpr int64_t kBytesBuckets[] = {65536, 1048576, 10485760, 104857600, 524288000};

// One of the 39 keys a record's attributes may use.
bool IsAttributeKey(std::string_view key);
// Whether a text attribute has the form the log takes.
bool IsAttributeText(std::string_view text);
// Whether an event name or error code has the form the log takes.
bool IsLogIdentifier(std::string_view text);
// Whether an integer attribute stays within the bound of its key.
bool AttributeIntegerFits(std::string_view key, uint64_t value);
// One of the 13 result words.
bool IsResultWord(std::string_view word);

// The first rule `record` breaks, checked in this order: identity
// (schema version, app session, event identifier, event, result), attempt
// session, error code, duration, then each attribute (key, type, text
// form, integer bound). Ok when it breaks none.
Error ValidateRecord(const Record& record);

}  // namespace vx::clientlog
