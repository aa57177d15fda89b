/*
 * Turns JSON text into nlohmann values, writes such values back as compact text, and reads single
 * objects field by field. On the way in, Parse refuses a byte order mark and raw NUL bytes, then
 * drives a DomBuilder, which grows the tree event by event and keeps its own error. On the way
 * out, Dump lets nlohmann write the text and PostEscape rewrites a few characters in it. The
 * object reader checks the object once in its constructor; its typed getters then go through Get,
 * which stops at an earlier error, looks the key up with Find and checks the type.
 */
#include "base/json.h"

#include <exception>
#include <new>
#include <utility>

#include "base/strcat.h"
#include "base/text.h"

namespace vx {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string_view StripExceptionPrefix(std::string_view what) {
  // The id inside the brackets varies, so the cut is made at the first "] ":
  // "[json.exception.out_of_range.406] number overflow" leaves "number overflow". Text of another
  // shape comes back whole. The result is a view into `what` and must not outlive it.
  if (what.starts_with("[json.exception.")) {
    size_t end = what.find("] ");
    if (end != std::string_view::npos) return what.substr(end + 2);
  }
  return what;
}

std::string Quote(std::string_view s) {
  // For messages: keys are shown as JSON strings, invalid bytes replaced.
  nlohmann::json j = std::string(s);
  // nlohmann's default handler throws on invalid UTF-8, which must not happen while an error
  // message is being built.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Builds the value through the SAX interface, which lets it refuse
// duplicate keys and deep nesting and tell trailing data from other errors.
template <class J>
class DomBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  // Both arguments are held by reference, so the root and the options must outlive the builder.
  DomBuilder(J& root, const JsonParseOptions& options) : root_(root), options_(options) {}

  // The scalar events never stop the parse, since Put returns the address of the stored value;
  // refusals come from key, Open and parse_error.
  bool null() { return Put(nullptr) != nullptr; }
  bool boolean(bool v) { return Put(v) != nullptr; }
  bool number_integer(number_integer_t v) { return Put(v) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return Put(v) != nullptr; }
  bool number_float(number_float_t v, const string_t& /*literal*/) { return Put(v) != nullptr; }
  bool string(string_t& v) { return Put(std::move(v)) != nullptr; }
  bool binary(binary_t& v) { return Put(J::binary(std::move(v))) != nullptr; }

  bool start_object(std::size_t /*size*/) { return Open(nlohmann::detail::value_t::object); }
  bool start_array(std::size_t /*size*/) { return Open(nlohmann::detail::value_t::array); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(string_t& k) {
    // A key event comes only inside an open object, so the stack is not empty and its top is that
    // object.
    J* obj = stack_.back();
    if (options_.reject_duplicate_keys && obj->contains(k)) {
      error_ = MakeError(kJsonDuplicateKey, StrCat("json: duplicate key ", Quote(k)));
      return false;
    }
    // operator[] finds the member or creates a null one, and Put then overwrites it, so the last
    // of repeated keys wins. In an ordered_json the repeated key keeps its first place.
    member_ = &(*obj)[k];
    return true;
  }

  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) {
    // Once the root is complete, an error can only concern what follows it. `position` counts the
    // characters read, so one is taken off to get an offset: for "1 x" the parser stops after 3
    // characters and the message says offset 2.
    if (done_) {
      error_ = MakeError(kJsonTrailingData, StrCat("json: data after the value at offset ",
                                                   position > 0 ? position - 1 : 0));
    } else {
      error_ = MakeError(kJsonSyntax, StrCat("json: ", StripExceptionPrefix(ex.what())));
    }
    return false;
  }

  const Error& error() const { return error_; }

 private:
  // Stores a value where the parse now stands: as the root, at the end of the open array, or in
  // the member chosen by the last key event. For {"a":[1]} the array goes into member a, and 1 is
  // then appended to that array.
  template <class V>
  J* Put(V&& v) {
    if (stack_.empty()) {
      root_ = J(std::forward<V>(v));
      // A scalar root is complete at once, while an array or object is complete only when Close
      // empties the stack.
      if (!root_.is_structured()) done_ = true;
      return &root_;
    }
    J* top = stack_.back();
    if (top->is_array()) {
      top->emplace_back(std::forward<V>(v));
      return &top->back();
    }
    *member_ = J(std::forward<V>(v));
    return member_;
  }

  bool Open(nlohmann::detail::value_t type) {
    // The size is the number of containers already open, so with max_depth 2 "[[1]]" passes and
    // the third bracket of "[[[1]]]" is refused. With 0 only scalars pass.
    if (stack_.size() >= options_.max_depth) {
      error_ = MakeError(kJsonTooDeep,
                         StrCat("json: nesting deeper than ", options_.max_depth, " levels"));
      return false;
    }
    // The container is stored in its parent first and then filled in place. Its address stays
    // valid while it is open, because the parent receives nothing more until Close has popped the
    // child.
    stack_.push_back(Put(type));
    return true;
  }

  bool Close() {
    stack_.pop_back();
    if (stack_.empty()) done_ = true;
    return true;
  }

  J& root_;
  const JsonParseOptions& options_;
  std::vector<J*> stack_;
  // The slot for the value after the latest key. Nested objects overwrite it, which does no harm
  // because the outer object gets a new key event before its next value.
  J* member_ = nullptr;
  bool done_ = false;
  Error error_;
};

template <class J>
Result<J> Parse(std::string_view text, const JsonParseOptions& options) {
  // nlohmann skips a leading byte order mark by itself, so it has to be caught before the parser
  // sees the text.
  if (text.starts_with(kBom)) {
    return MakeError(kJsonSyntax, "json: byte order mark before the value");
  }
  // The parser takes a NUL byte for the end of its input even inside the
  // range it is given, so "123\0abc" or a file with a zero-filled tail
  // would read as whole. JSON has no place for a raw NUL (inside a string
  // a control character must be escaped), so any one is damage.
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return MakeError(kJsonSyntax, StrCat("json: NUL byte at offset ", nul));
  }
  try {
    J root;
    DomBuilder<J> builder(root, options);
    bool ok = J::sax_parse(text.data(), text.data() + text.size(), &builder,
                           nlohmann::json::input_format_t::json, /*strict=*/true,
                           /*ignore_comments=*/false);
    // The builder's error goes first: when key or Open refuses, sax_parse merely returns false,
    // and the generic message below would hide the duplicate key or depth code.
    if (builder.error()) return builder.error();
    if (!ok) return MakeError(kJsonSyntax, "json: syntax error");
    return root;
  } catch (const std::bad_alloc&) {
    return MakeError(kJsonSyntax, "json: out of memory");
  } catch (const std::exception& e) {
    return MakeError(kJsonSyntax, StrCat("json: ", StripExceptionPrefix(e.what())));
  }
}

// Escapes nlohmann leaves as they are (all valid JSON): U+2028, U+2029 and,
// on request, '<', '>', '&'. These bytes occur only inside strings.
std::string PostEscape(std::string s, const JsonDumpOptions& options) {
  // Gives the replacement for the character that starts at byte i, or an empty view when it stays
  // as it is.
  auto needs = [&](size_t i) -> std::string_view {
    char c = s[i];
    if (options.escape_html) {
      if (c == '<') return "\\u003c";
      if (c == '>') return "\\u003e";
      if (c == '&') return "\\u0026";
    }
    // In UTF-8 the two separators are E2 80 A8 and E2 80 A9. Many other characters share the lead
    // byte, so all three bytes must match, and the bound keeps the look-ahead inside the text.
    if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80') {
      if (s[i + 2] == '\xA8') return "\\u2028";
      if (s[i + 2] == '\xA9') return "\\u2029";
    }
    return {};
  };
  size_t first = 0;
  while (first < s.size() && needs(first).empty()) ++first;
  // Text with nothing to escape is handed back without building a second string.
  if (first == s.size()) return s;
  std::string out(s, 0, first);
  out.reserve(s.size() + 16);
  for (size_t i = first; i < s.size(); ++i) {
    std::string_view esc = needs(i);
    if (esc.empty()) {
      out.push_back(s[i]);
      continue;
    }
    out.append(esc);
    // The loop steps over the lead byte; the other two are skipped here, or they would follow the
    // escape as stray bytes.
    if (s[i] == '\xE2') i += 2;
  }
  return out;
}

template <class J>
std::string Dump(const J& value, const JsonDumpOptions& options) {
  // An indent of -1 gives the compact form. Non-ASCII characters are left raw (the `false`), which
  // is why PostEscape can look for the separators as bytes.
  return PostEscape(value.dump(-1, ' ', false, J::error_handler_t::replace), options);
}

template <class J>
std::string Describe(const J& v) {
  switch (v.type()) {
    case nlohmann::detail::value_t::null:
      return "null";
    case nlohmann::detail::value_t::boolean:
      return "boolean";
    case nlohmann::detail::value_t::string:
      return "string";
    case nlohmann::detail::value_t::number_integer:
    case nlohmann::detail::value_t::number_unsigned:
    case nlohmann::detail::value_t::number_float:
      // Numbers show their value because range errors need it, as in "got number 0"; the other
      // types give only their name.
      return StrCat("number ", v.dump());
    case nlohmann::detail::value_t::array:
      return "array";
    case nlohmann::detail::value_t::object:
      return "object";
    case nlohmann::detail::value_t::binary:
      return "binary";
    case nlohmann::detail::value_t::discarded:
      break;
  }
  return "invalid value";
}

}  // namespace

Result<nlohmann::json> ParseJson(std::string_view text, const JsonParseOptions& options) {
  return Parse<nlohmann::json>(text, options);
}

Result<nlohmann::ordered_json> ParseOrderedJson(std::string_view text,
                                                const JsonParseOptions& options) {
  return Parse<nlohmann::ordered_json>(text, options);
}

std::string DumpJson(const nlohmann::ordered_json& value, const JsonDumpOptions& options) {
  return Dump(value, options);
}

std::string DumpJson(const nlohmann::json& value, const JsonDumpOptions& options) {
  return Dump(value, options);
}

std::string DescribeJson(const nlohmann::json& value) { return Describe(value); }
std::string DescribeJson(const nlohmann::ordered_json& value) { return Describe(value); }

template <class J>
BasicJsonObjectReader<J>::BasicJsonObjectReader(const J& value,
                                                std::initializer_list<std::string_view> declared,
                                                std::string path, JsonReaderOptions options)
    : value_(&value), path_(std::move(path)), options_(options) {
  // The reader stays usable after this error: value_ is set, Get returns early and Find checks the
  // type itself.
  if (!value.is_object()) {
    std::string what = StrCat("want object, got ", Describe(value));
    error_ = MakeError(kJsonType, path_.empty() ? StrCat("json: ", what)
                                                : StrCat("field ", Quote(path_), ": ", what));
    return;
  }
  if (options_.ignore_unknown_fields) return;
  // `declared` is used only during construction and not kept. A getter for a key left out of the
  // list still compiles, but a document that carries this key is refused here. With several
  // unknown keys, the first in the object's own order is reported.
  for (const auto& [k, v] : value.items()) {
    bool known = false;
    for (std::string_view d : declared) {
      if (options_.fold_case ? EqualFoldAscii(k, d) : k == d) {
        known = true;
        break;
      }
    }
    if (!known) {
      error_ =
          MakeError(kJsonUnknownField, StrCat("field ", Quote(FieldPath(k)), ": unknown field"));
      return;
    }
  }
}

template <class J>
std::string BasicJsonObjectReader<J>::FieldPath(std::string_view key) const {
  return path_.empty() ? std::string(key) : StrCat(path_, ".", key);
}

template <class J>
void BasicJsonObjectReader<J>::Fail(std::string_view key, std::string_view code,
                                    std::string_view what) {
  if (error_) return;
  error_ = MakeError(code, StrCat("field ", Quote(FieldPath(key)), ": ", what));
}

template <class J>
const J* BasicJsonObjectReader<J>::Find(std::string_view key) const {
  // Find is public and ignores error_, so it may run on a value the constructor refused; asking an
  // iterator for its key would throw there.
  if (!value_->is_object()) return nullptr;
  const J* found = nullptr;
  auto it = value_->find(key);
  if (it != value_->end()) {
    found = &*it;
  } else if (options_.fold_case) {
    // The first folded match wins. For "name" among "Name" and "NAME", a json object gives "NAME",
    // which sorts first, while an ordered_json gives whichever the text had first.
    for (auto i = value_->begin(); i != value_->end(); ++i) {
      if (EqualFoldAscii(i.key(), key)) {
        found = &*i;
        break;
      }
    }
  }
  // This comes after the match is chosen, so an exact key with null hides a folded one: with both
  // options on, {"name":null,"Name":"x"} has no "name".
  if (found != nullptr && options_.null_is_absent && found->is_null()) return nullptr;
  return found;
}

// The common path of the getters. A null result means an earlier error, an absent field or a wrong
// type; only an absent optional field leaves no error recorded, so callers must look at ok() and
// not just at the returned bool.
template <class J>
const J* BasicJsonObjectReader<J>::Get(std::string_view key, Kind kind, bool required) {
  if (error_) return nullptr;
  const J* v = Find(key);
  if (v == nullptr) {
    if (required) Fail(key, kJsonMissingField, "missing");
    return nullptr;
  }
  std::string_view want;
  bool match = false;
  switch (kind) {
    case Kind::kString:
      want = "string", match = v->is_string();
      break;
    case Kind::kBool:
      want = "boolean", match = v->is_boolean();
      break;
    case Kind::kNumber:
      want = "number", match = v->is_number();
      break;
    case Kind::kObject:
      want = "object", match = v->is_object();
      break;
    case Kind::kArray:
      want = "array", match = v->is_array();
      break;
    case Kind::kAny:
      match = true;
      break;
  }
  if (!match) {
    Fail(key, kJsonType, StrCat("want ", want, ", got ", Describe(*v)));
    return nullptr;
  }
  return v;
}

template <class J>
bool BasicJsonObjectReader<J>::String(std::string_view key, std::string* out) {
  // get_ref throws on any other type, so it relies on Get letting only strings through.
  const J* v = Get(key, Kind::kString, true);
  if (v == nullptr) return false;
  *out = v->template get_ref<const std::string&>();
  return true;
}

template <class J>
bool BasicJsonObjectReader<J>::OptionalString(std::string_view key, std::string* out) {
  const J* v = Get(key, Kind::kString, false);
  if (v == nullptr) return false;
  *out = v->template get_ref<const std::string&>();
  return true;
}

template <class J>
bool BasicJsonObjectReader<J>::Bool(std::string_view key, bool* out) {
  const J* v = Get(key, Kind::kBool, true);
  if (v == nullptr) return false;
  *out = v->template get<bool>();
  return true;
}

template <class J>
bool BasicJsonObjectReader<J>::OptionalBool(std::string_view key, bool* out) {
  const J* v = Get(key, Kind::kBool, false);
  if (v == nullptr) return false;
  *out = v->template get<bool>();
  return true;
}

template <class J>
bool BasicJsonObjectReader<J>::Number(std::string_view key, double* out) {
  // Integers are converted too, and beyond 2^53 they may be rounded: 9007199254740993 is stored as
  // 9007199254740992.
  const J* v = Get(key, Kind::kNumber, true);
  if (v == nullptr) return false;
  *out = v->template get<double>();
  return true;
}

template <class J>
bool BasicJsonObjectReader<J>::OptionalNumber(std::string_view key, double* out) {
  const J* v = Get(key, Kind::kNumber, false);
  if (v == nullptr) return false;
  *out = v->template get<double>();
  return true;
}

template <class J>
bool BasicJsonObjectReader<J>::Object(std::string_view key, const J** out) {
  const J* v = Get(key, Kind::kObject, true);
  if (v == nullptr) return false;
  *out = v;
  return true;
}

template <class J>
bool BasicJsonObjectReader<J>::OptionalObject(std::string_view key, const J** out) {
  const J* v = Get(key, Kind::kObject, false);
  if (v == nullptr) return false;
  *out = v;
  return true;
}

template <class J>
bool BasicJsonObjectReader<J>::Array(std::string_view key, const J** out) {
  const J* v = Get(key, Kind::kArray, true);
  if (v == nullptr) return false;
  *out = v;
  return true;
}

template <class J>
bool BasicJsonObjectReader<J>::OptionalArray(std::string_view key, const J** out) {
  const J* v = Get(key, Kind::kArray, false);
  if (v == nullptr) return false;
  *out = v;
  return true;
}

template <class J>
bool BasicJsonObjectReader<J>::Value(std::string_view key, const J** out) {
  // With null_is_absent set, a null here is reported as missing rather than returned.
  const J* v = Get(key, Kind::kAny, true);
  if (v == nullptr) return false;
  *out = v;
  return true;
}

template <class J>
bool BasicJsonObjectReader<J>::OptionalValue(std::string_view key, const J** out) {
  const J* v = Get(key, Kind::kAny, false);
  if (v == nullptr) return false;
  *out = v;
  return true;
}

template <class J>
bool BasicJsonObjectReader<J>::ReadSigned(std::string_view key, int64_t* out, int64_t min,
                                          int64_t max, bool required) {
  // Asks for any type and checks it below, so that a type error can also state the allowed range.
  const J* v = Get(key, Kind::kAny, required);
  if (v == nullptr) return false;
  const std::string want = StrCat("want integer in [", min, ", ", max, "]");
  // The unsigned test must come first, because is_number_integer is also true for unsigned values.
  // Read as int64_t, 9223372036854775808 would turn negative.
  if (v->is_number_unsigned()) {
    uint64_t u = v->template get<uint64_t>();
    // A negative max must be caught before its cast, since -1 would become the largest uint64_t
    // and let everything through. The cast of u is reached only when u fits. For 0 in [1, 60000]
    // the last test fails and the field is out of range.
    if (max < 0 || u > static_cast<uint64_t>(max) || static_cast<int64_t>(u) < min) {
      Fail(key, kJsonRange, StrCat(want, ", got ", Describe(*v)));
      return false;
    }
    *out = static_cast<int64_t>(u);
    return true;
  }
  if (v->is_number_integer()) {
    int64_t i = v->template get<int64_t>();
    if (i < min || i > max) {
      Fail(key, kJsonRange, StrCat(want, ", got ", Describe(*v)));
      return false;
    }
    *out = i;
    return true;
  }
  // Floats end up here, including integer literals too large for 64 bits, which nlohmann stores as
  // floats; 18446744073709551616 is therefore a type error, not a range error.
  Fail(key, kJsonType, StrCat(want, ", got ", Describe(*v)));
  return false;
}

template <class J>
bool BasicJsonObjectReader<J>::ReadUnsigned(std::string_view key, uint64_t* out, uint64_t min,
                                            uint64_t max, bool required) {
  const J* v = Get(key, Kind::kAny, required);
  if (v == nullptr) return false;
  const std::string want = StrCat("want integer in [", min, ", ", max, "]");
  uint64_t u = 0;
  if (v->is_number_unsigned()) {
    u = v->template get<uint64_t>();
  } else if (v->is_number_integer()) {
    int64_t i = v->template get<int64_t>();
    // Without this test -1 would be cast to 18446744073709551615 and could pass the default
    // limits. Signed values that are not negative do occur, such as the literal -0 or a number set
    // from an int in code.
    if (i < 0) {
      Fail(key, kJsonRange, StrCat(want, ", got ", Describe(*v)));
      return false;
    }
    u = static_cast<uint64_t>(i);
  } else {
    Fail(key, kJsonType, StrCat(want, ", got ", Describe(*v)));
    return false;
  }
  if (u < min || u > max) {
    Fail(key, kJsonRange, StrCat(want, ", got ", Describe(*v)));
    return false;
  }
  *out = u;
  return true;
}

// The header declares these two instantiations extern, and the member bodies are visible only
// here, so a reader over another JSON type needs its own line.
template class BasicJsonObjectReader<nlohmann::json>;
template class BasicJsonObjectReader<nlohmann::ordered_json>;

}  // namespace vx
