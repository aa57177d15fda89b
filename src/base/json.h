// Strict JSON on nlohmann-json: whole-document parsing that refuses
// trailing data (and, on request, duplicate keys), an object reader that
// refuses undeclared fields and reads fields with exact types, and compact
// output that never throws. Nothing here throws; failures are vx::Error
// values with the codes below.
//
// This is the only base header that includes nlohmann; include it only
// where JSON is handled.
//
//   auto doc = vx::ParseJson(body);
//   if (!doc) return doc.error();
//   vx::JsonObjectReader r(*doc, {"name", "timeout_ms"});
//   std::string name;
//   int timeout_ms = 5000;
//   r.String("name", &name);
//   r.OptionalInt("timeout_ms", &timeout_ms, 1, 60000);
//   if (!r.ok()) return r.error();
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace vx {

// Error codes (Error::code()).
inline constexpr std::string_view kJsonSyntax = "json_syntax";
inline constexpr std::string_view kJsonTrailingData = "json_trailing_data";
inline constexpr std::string_view kJsonDuplicateKey = "json_duplicate_key";
inline constexpr std::string_view kJsonTooDeep = "json_too_deep";
inline constexpr std::string_view kJsonUnknownField = "json_unknown_field";
inline constexpr std::string_view kJsonMissingField = "json_missing_field";
inline constexpr std::string_view kJsonType = "json_type";
inline constexpr std::string_view kJsonRange = "json_range";

struct JsonParseOptions {
  // Refuse an object that names one key twice (json_duplicate_key). When
  // false, the last value of a repeated key wins.
  bool reject_duplicate_keys = false;
  // Deeper nesting of arrays and objects is refused (json_too_deep), which
  // also bounds the recursion of everything that walks the value later.
  size_t max_depth = 512;
};

// Parses `text` as exactly one JSON value (RFC 8259): surrounding white
// space is allowed, anything else after the value is json_trailing_data.
// Other failures are json_syntax, including invalid UTF-8 inside strings,
// comments and a leading byte order mark (all refused).
// Non-negative integer literals become number_unsigned, negative ones
// number_integer, anything with a fraction or exponent number_float.
Result<nlohmann::json> ParseJson(std::string_view text, const JsonParseOptions& options = {});
Result<nlohmann::ordered_json> ParseOrderedJson(std::string_view text,
                                                const JsonParseOptions& options = {});

struct JsonDumpOptions {
  // Write '<', '>' and '&' as \u003c, \u003e and \u0026, so the text
  // can be embedded in HTML.
  bool escape_html = false;
};

// Compact JSON text (no spaces), objects in the value's own key order
// (insertion order for ordered_json, sorted for json). Never throws on
// strings: each invalid UTF-8 byte becomes U+FFFD. U+2028 and U+2029 are
// always written as \u2028 and \u2029 (script-safe). Numbers are written as
// nlohmann writes them (a double 1.0 as "1.0", NaN and infinities as null).
std::string DumpJson(const nlohmann::ordered_json& value, const JsonDumpOptions& options = {});
std::string DumpJson(const nlohmann::json& value, const JsonDumpOptions& options = {});

struct JsonReaderOptions {
  // Treat a field whose value is null as absent (the field keeps its
  // default). When false, null is a json_type error like any wrong type.
  bool null_is_absent = false;
  // Match keys without regard to ASCII case; an exact match wins over a
  // folded one.
  bool fold_case = false;
  // Skip keys that are not declared instead of refusing them (an older or
  // newer writer may add some).
  bool ignore_unknown_fields = false;
};

// Reads the fields of one JSON object. Construction checks that the value
// is an object whose keys are all in `declared` (json_type,
// json_unknown_field; the second unless ignore_unknown_fields). Each getter then reads one field
// with its exact type:
//   - a required getter records json_missing_field when the field is
//     absent; an optional one leaves *out untouched and returns false;
//   - a present field of another type is json_type (an integer getter takes
//     only integer literals: 1.9, 1.0, 1e2, true and "1" are all refused);
//   - an integer outside [min, max] is json_range.
// Errors are sticky: only the first is kept, and after it every getter
// does nothing and returns false; check ok()/error() once at the end. Error
// texts name the field by its path: field "timeout_ms": want integer in
// [1, 60000], got number 0.
//
// The reader keeps a pointer to `value`, which must outlive it.
template <class J>
class BasicJsonObjectReader {
 public:
  // `path` names the object in messages ("" for the document itself,
  // "inbounds[0]" for an element, ...); fields are then "path.key".
  BasicJsonObjectReader(const J& value, std::initializer_list<std::string_view> declared,
                        std::string path = {}, JsonReaderOptions options = {});

  bool ok() const { return error_.ok(); }
  const Error& error() const { return error_; }

  // The field's value when present (null counts as absent when
  // null_is_absent), else nullptr. Does not record anything.
  const J* Find(std::string_view key) const;
  bool Has(std::string_view key) const { return Find(key) != nullptr; }

  // Each returns true when it stored a value in *out.
  bool String(std::string_view key, std::string* out);
  bool OptionalString(std::string_view key, std::string* out);
  bool Bool(std::string_view key, bool* out);
  bool OptionalBool(std::string_view key, bool* out);
  // Any JSON number (integer or not), as a double.
  bool Number(std::string_view key, double* out);
  bool OptionalNumber(std::string_view key, double* out);

  template <class I>
  requires(std::integral<I> &&
           !std::same_as<I, bool>) bool Int(std::string_view key, I* out,
                                            I min = std::numeric_limits<I>::min(),
                                            I max = std::numeric_limits<I>::max()) {
    return ReadInt(key, out, min, max, /*required=*/true);
  }
  template <class I>
  requires(std::integral<I> &&
           !std::same_as<I, bool>) bool OptionalInt(std::string_view key, I* out,
                                                    I min = std::numeric_limits<I>::min(),
                                                    I max = std::numeric_limits<I>::max()) {
    return ReadInt(key, out, min, max, /*required=*/false);
  }

  // Nested values, by pointer into the document (read them with a reader
  // of their own, path FieldPath(key)).
  bool Object(std::string_view key, const J** out);
  bool OptionalObject(std::string_view key, const J** out);
  bool Array(std::string_view key, const J** out);
  bool OptionalArray(std::string_view key, const J** out);
  bool Value(std::string_view key, const J** out);  // any type, null included
  bool OptionalValue(std::string_view key, const J** out);

  // Records a failure of the caller's own check on a field, in the same
  // shape: field "<path>": <what>. Ignored if an error is already recorded.
  void Fail(std::string_view key, std::string_view code, std::string_view what);

  // "path.key" (or "key" at the top).
  std::string FieldPath(std::string_view key) const;

 private:
  enum class Kind { kString, kBool, kNumber, kObject, kArray, kAny };

  const J* Get(std::string_view key, Kind kind, bool required);
  bool ReadSigned(std::string_view key, int64_t* out, int64_t min, int64_t max, bool required);
  bool ReadUnsigned(std::string_view key, uint64_t* out, uint64_t min, uint64_t max, bool required);

  template <class I>
  bool ReadInt(std::string_view key, I* out, I min, I max, bool required) {
    if constexpr (std::is_signed_v<I>) {
      int64_t v = 0;
      if (!ReadSigned(key, &v, min, max, required)) return false;
      *out = static_cast<I>(v);
    } else {
      uint64_t v = 0;
      if (!ReadUnsigned(key, &v, min, max, required)) return false;
      *out = static_cast<I>(v);
    }
    return true;
  }

  const J* value_;
  std::string path_;
  JsonReaderOptions options_;
  Error error_;
};

extern template class BasicJsonObjectReader<nlohmann::json>;
extern template class BasicJsonObjectReader<nlohmann::ordered_json>;
using JsonObjectReader = BasicJsonObjectReader<nlohmann::json>;
using OrderedJsonObjectReader = BasicJsonObjectReader<nlohmann::ordered_json>;

// A short description of a value's type for messages: "null", "boolean",
// "string", "number 1.9", "array", "object".
std::string DescribeJson(const nlohmann::json& value);
std::string DescribeJson(const nlohmann::ordered_json& value);

}  // namespace vx
