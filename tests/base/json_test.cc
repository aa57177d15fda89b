/*
 * Tests JSON parsing, output and the field reader, which build on one another. Text is parsed into
 * a sorted or an insertion-ordered document, DumpJson turns a document back into text, and
 * JsonObjectReader copies declared fields into typed variables. Failures carry a code for programs
 * and a text for people, and both are checked. A reader checks the document's shape and its
 * unknown fields when it is built, then keeps its first error, so a caller can read several fields
 * and look at the error once.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/strcat.h"

namespace vx {
namespace {

// --- Parsing ---------------------------------------------------------------

struct ParseCase {
  // Becomes the test's name, so it must be unique within the table and use only letters, digits
  // and underscores.
  const char* name;
  // The table fills this from C strings, which end at the first NUL. Inputs with NUL bytes
  // therefore have their own test below.
  std::string text;
  bool reject_duplicates;
  std::string_view code;  // "" for success
};

class ParseJsonTest : public ::testing::TestWithParam<ParseCase> {};

// An expected code of "" means success. Otherwise the code must match exactly, and the text must
// start with "json: " so that a reader of the message knows where it came from.
TEST_P(ParseJsonTest, AcceptsOneValueAndNamesTheFailure) {
  const auto& tc = GetParam();
  auto got = ParseJson(tc.text, {.reject_duplicate_keys = tc.reject_duplicates});
  if (tc.code.empty()) {
    EXPECT_TRUE(got.ok()) << got.error().text();
  } else {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().code(), tc.code) << got.error().text();
    EXPECT_TRUE(got.error().text().starts_with("json: ")) << got.error().text();
  }
  // The ordered variant agrees.
  auto ordered = ParseOrderedJson(tc.text, {.reject_duplicate_keys = tc.reject_duplicates});
  EXPECT_EQ(ordered.ok(), got.ok());
  // The codes can be compared only when both parsers failed; a disagreement about success is
  // already reported by the line before.
  if (!ordered.ok() && !got.ok()) {
    EXPECT_EQ(ordered.error().code(), got.error().code());
  }
}

// Trailing data means that a whole value was read first: "1x" is the value 1 followed by x, while
// "[1,]" breaks inside its value and is a syntax error. Duplicate keys are counted per object, so
// the same key may appear in a parent and its child. The depth cases place the limit between 500
// and 600 levels without fixing the exact number.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseJsonTest,
    ::testing::Values(
        ParseCase{"object", R"({"a":1,"b":[true,null,"x"]})", false, ""},
        ParseCase{"scalar", "42", false, ""},
        ParseCase{"surrounding_space", " \t\r\n{\"a\":1} \n", false, ""},
        ParseCase{"empty", "", false, kJsonSyntax},
        ParseCase{"only_space", "   ", false, kJsonSyntax},
        ParseCase{"two_values", "1 2", false, kJsonTrailingData},
        ParseCase{"object_then_garbage", "{} x", false, kJsonTrailingData},
        ParseCase{"two_objects", "{}{}", false, kJsonTrailingData},
        ParseCase{"number_then_letter", "1x", false, kJsonTrailingData},
        ParseCase{"extra_bracket", "[1]]", false, kJsonTrailingData},
        ParseCase{"trailing_comma", "[1,]", false, kJsonSyntax},
        ParseCase{"unclosed", "{\"a\":1", false, kJsonSyntax},
        ParseCase{"single_quotes", "{'a':1}", false, kJsonSyntax},
        ParseCase{"comment", "/* c */ 1", false, kJsonSyntax},
        ParseCase{"nan", "NaN", false, kJsonSyntax},
        ParseCase{"huge_exponent", "1e400", false, kJsonSyntax},
        ParseCase{"invalid_utf8_in_string", "\"a\xff\"", false, kJsonSyntax},
        ParseCase{"byte_order_mark", "\xEF\xBB\xBF{}", false, kJsonSyntax},
        ParseCase{"duplicate_allowed", R"({"a":1,"a":2})", false, ""},
        ParseCase{"duplicate_refused", R"({"a":1,"a":2})", true, kJsonDuplicateKey},
        ParseCase{"nested_duplicate_refused", R"({"x":[{"b":1,"b":1}]})", true, kJsonDuplicateKey},
        ParseCase{"same_key_in_two_objects", R"({"a":{"a":1},"b":{"a":2}})", true, ""},
        ParseCase{"deep_but_allowed", std::string(500, '[') + std::string(500, ']'), false, ""},
        ParseCase{"too_deep", std::string(600, '[') + std::string(600, ']'), false, kJsonTooDeep}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ParseJsonTest, LastDuplicateWinsWhenAllowed) {
  auto got = ParseJson(R"({"a":1,"a":2})");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)["a"], 2);
}

TEST(ParseJsonTest, NumberKinds) {
  auto got = ParseJson(R"([1, -1, 1.0, 1e2, 18446744073709551615])");
  ASSERT_TRUE(got.ok());
  const auto& a = *got;
  // The parser picks the kind from the spelling: no sign gives unsigned, a minus gives signed, and
  // a point or an exponent gives floating point even for whole values such as 1.0 and 1e2. The
  // last number is the largest uint64_t and must not be rounded through a double.
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_TRUE(a[1].is_number_integer());
  EXPECT_FALSE(a[1].is_number_unsigned());
  EXPECT_TRUE(a[2].is_number_float());
  EXPECT_TRUE(a[3].is_number_float());
  EXPECT_EQ(a[4].get<uint64_t>(), UINT64_MAX);
}

TEST(ParseJsonTest, OrderedKeepsTheDocumentsKeyOrder) {
  auto got = ParseOrderedJson(R"({"z":1,"a":2,"m":3})");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(DumpJson(*got), R"({"z":1,"a":2,"m":3})");
  // The plain document type stores its keys sorted, so the order of the text is lost. Callers that
  // must keep it need the ordered parser.
  auto sorted = ParseJson(R"({"z":1,"a":2,"m":3})");
  ASSERT_TRUE(sorted.ok());
  EXPECT_EQ(DumpJson(*sorted), R"({"a":2,"m":3,"z":1})");
}

TEST(ParseJsonTest, TrailingDataNamesTheOffset) {
  auto got = ParseJson("{} x");
  ASSERT_FALSE(got.ok());
  // Offsets count bytes from 0: the braces are at 0 and 1, the space at 2 and the x at 3.
  EXPECT_EQ(got.error().text(), "json: data after the value at offset 3");
}

TEST(ParseJsonTest, ANulByteAnywhereIsASyntaxError) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    size_t offset;
  };
  // The s suffix keeps the bytes after a NUL, where a plain literal would be cut short. The offset
  // is that of the first NUL, so the case with four of them after 14 bytes wants 14. A NUL after a
  // complete value is still a syntax error and not trailing data, as in {"a":1} followed by a NUL
  // at offset 7.
  const Case cases[] = {
      {"\0"s, 0},
      {"\0{}"s, 0},
      {"123\0"s, 3},
      {"123\0abc"s, 3},
      {"{\"a\":1}\0{\"b\":2}"s, 7},
      {"[1,\0 2]"s, 3},
      {"{\"a\0\":1}"s, 3},
      {"\"x\0y\""s, 2},
      {"{\"a\":1} \0"s, 8},
      {"[{\"step\":\"a\"}]\0\0\0\0"s, 14},
  };
  for (const Case& c : cases) {
    // Both parsers must give the same code and offset.
    for (bool ordered : {false, true}) {
      Error err = ordered ? ParseOrderedJson(c.text).error() : ParseJson(c.text).error();
      EXPECT_EQ(err.code(), kJsonSyntax) << c.offset;
      EXPECT_EQ(err.text(), StrCat("json: NUL byte at offset ", c.offset));
    }
  }
  // Escaped, a NUL is an ordinary character of a string.
  auto escaped = ParseJson(R"("x\u0000y")");
  ASSERT_TRUE(escaped.ok()) << escaped.error().text();
  EXPECT_EQ(escaped->get<std::string>(), "x\0y"s);
}

// --- Output ----------------------------------------------------------------

TEST(DumpJsonTest, CompactInInsertionOrder) {
  nlohmann::ordered_json j;
  j["name"] = "x";
  j["count"] = 3;
  j["list"] = {1, 2};
  j["nested"]["b"] = true;
  j["nested"]["a"] = nullptr;
  // The keys come out as they were added, b before a in the nested object, and without spaces.
  EXPECT_EQ(DumpJson(j), R"({"name":"x","count":3,"list":[1,2],"nested":{"b":true,"a":null}})");
}

TEST(DumpJsonTest, InvalidUtf8IsReplacedNotThrown) {
  nlohmann::ordered_json j;
  // The literal is split because the hex escape would otherwise take the following b as another
  // digit.
  j["s"] =
      "a\xff"
      "b";
  j["bad\xfe"] = "\xe6\x97";  // a cut-off three-byte sequence
  std::string out;
  ASSERT_NO_THROW(out = DumpJson(j));
  // The bytes EF BF BD are the replacement character U+FFFD. The lone ff becomes one of them, and
  // so do the two bytes of the cut-off sequence together. Keys are repaired in the same way as
  // values.
  EXPECT_EQ(out,
            "{\"s\":\"a\xEF\xBF\xBD"
            "b\",\"bad\xEF\xBF\xBD\":\"\xEF\xBF\xBD\"}");
  EXPECT_TRUE(ParseJson(out).ok());  // valid JSON again
}

struct EscapeCase {
  const char* name;
  std::string value;
  bool escape_html;
  std::string want;
};

class DumpEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(DumpEscapeTest, Escapes) {
  const auto& tc = GetParam();
  EXPECT_EQ(DumpJson(nlohmann::ordered_json(tc.value), {.escape_html = tc.escape_html}), tc.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DumpEscapeTest,
    ::testing::Values(
        EscapeCase{"html_kept", "<a href=\"x\">&</a>", false, R"("<a href=\"x\">&</a>")"},
        EscapeCase{"html_escaped", "<a href=\"x\">&</a>", true,
                   R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
        EscapeCase{"line_separators", "a\u2028b\u2029c", false, R"("a\u2028b\u2029c")"},
        EscapeCase{"controls", "\n\t\x01", false, R"("\n\t\u0001")"},
        EscapeCase{"non_ascii_kept", "日本", true, "\"日本\""}),
    [](const auto& p) { return std::string(p.param.name); });

// --- Object reader ---------------------------------------------------------

nlohmann::json Doc(std::string_view text) {
  // A document that does not parse is reported here, and null is returned so that the calling test
  // can continue.
  auto got = ParseJson(text);
  EXPECT_TRUE(got.ok()) << got.error().text();
  return got.ok() ? *got : nlohmann::json();
}

struct IntCase {
  const char* name;
  std::string doc;
  std::string_view code;  // "" when it reads
  // Compared only when the read should succeed; the failing rows put 0 here as filler.
  int want;
  std::string text;  // expected error text, when given
};

class ReaderIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(ReaderIntTest, ReadsOnlyIntegersInRange) {
  const auto& tc = GetParam();
  nlohmann::json doc = Doc(tc.doc);
  JsonObjectReader r(doc, {"timeout_ms"});
  // Starts outside the allowed range of 1 to 60000, so a failed read that still wrote a value
  // would show.
  int v = -1;
  // When the document has an unknown field or is no object, the reader already holds an error at
  // this point. The read must then fail even if timeout_ms itself is fine.
  bool read = r.Int("timeout_ms", &v, 1, 60000);
  if (tc.code.empty()) {
    EXPECT_TRUE(read);
    EXPECT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(v, tc.want);
    return;
  }
  EXPECT_FALSE(read);
  EXPECT_EQ(v, -1);  // untouched
  EXPECT_EQ(r.error().code(), tc.code) << r.error().text();
  if (!tc.text.empty()) {
    EXPECT_EQ(r.error().text(), tc.text);
  }
}

// Type and range are separate failures. 1.0 and 1e2 are whole numbers but parse as floating point,
// so they get the type code. 0 and 60001 are integers just outside the bounds and get the range
// code. The largest uint64_t must also be out of range: squeezed into a signed 64-bit integer it
// would turn into -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderIntTest,
    ::testing::Values(
        IntCase{"in_range", R"({"timeout_ms":5000})", "", 5000, ""},
        IntCase{"lower_bound", R"({"timeout_ms":1})", "", 1, ""},
        IntCase{"upper_bound", R"({"timeout_ms":60000})", "", 60000, ""},
        IntCase{"fraction", R"({"timeout_ms":1.9})", kJsonType, 0,
                R"(field "timeout_ms": want integer in [1, 60000], got number 1.9)"},
        IntCase{"integral_float", R"({"timeout_ms":1.0})", kJsonType, 0, ""},
        IntCase{"exponent", R"({"timeout_ms":1e2})", kJsonType, 0, ""},
        IntCase{"boolean", R"({"timeout_ms":true})", kJsonType, 0,
                R"(field "timeout_ms": want integer in [1, 60000], got boolean)"},
        IntCase{"string", R"({"timeout_ms":"5"})", kJsonType, 0, ""},
        IntCase{"null", R"({"timeout_ms":null})", kJsonType, 0, ""},
        IntCase{"zero", R"({"timeout_ms":0})", kJsonRange, 0,
                R"(field "timeout_ms": want integer in [1, 60000], got number 0)"},
        IntCase{"negative", R"({"timeout_ms":-5})", kJsonRange, 0, ""},
        IntCase{"too_big", R"({"timeout_ms":60001})", kJsonRange, 0, ""},
        IntCase{"beyond_int64", R"({"timeout_ms":18446744073709551615})", kJsonRange, 0, ""},
        IntCase{"missing", R"({})", kJsonMissingField, 0, R"(field "timeout_ms": missing)"},
        IntCase{"unknown_field", R"({"timeout_ms":5,"timeout":5})", kJsonUnknownField, 0,
                R"(field "timeout": unknown field)"},
        IntCase{"not_an_object", R"([5])", kJsonType, 0, "json: want object, got array"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(JsonObjectReaderTest, TypedGetters) {
  // The integers are the extremes of their types, the largest uint64_t and the smallest int64_t,
  // so a detour through a narrower type or a double would spoil them.
  nlohmann::json doc = Doc(R"({"s":"x","b":false,"u":18446744073709551615,"i":-9223372036854775808,
      "d":1.5,"o":{"k":1},"a":[1],"n":null})");
  JsonObjectReader r(doc, {"s", "b", "u", "i", "d", "o", "a", "n"});
  std::string s;
  // Starts as true because the document holds false; otherwise a read that wrote nothing would go
  // unnoticed.
  bool b = true;
  uint64_t u = 0;
  int64_t i = 0;
  double d = 0;
  const nlohmann::json* o = nullptr;
  const nlohmann::json* a = nullptr;
  const nlohmann::json* n = nullptr;
  EXPECT_TRUE(r.String("s", &s));
  EXPECT_TRUE(r.Bool("b", &b));
  EXPECT_TRUE(r.Int("u", &u));
  EXPECT_TRUE(r.Int("i", &i));
  EXPECT_TRUE(r.Number("d", &d));
  EXPECT_TRUE(r.Object("o", &o));
  EXPECT_TRUE(r.Array("a", &a));
  // Value takes a field of whatever type, so a null that is present counts as read.
  EXPECT_TRUE(r.Value("n", &n));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(s, "x");
  EXPECT_FALSE(b);
  EXPECT_EQ(u, UINT64_MAX);
  EXPECT_EQ(i, INT64_MIN);
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ((*o)["k"], 1);
  EXPECT_EQ(a->size(), 1u);
  EXPECT_TRUE(n->is_null());
}

struct TypeCase {
  const char* name;
  std::string doc;
  std::string text;
};

class ReaderTypeTest : public ::testing::TestWithParam<TypeCase> {};

// The getters run in a row, but each document holds just one of the fields. The absent ones record
// no error, so the one kept at the end belongs to the wrong field.
TEST_P(ReaderTypeTest, WrongTypesAreRefused) {
  const auto& tc = GetParam();
  nlohmann::json doc = Doc(tc.doc);
  JsonObjectReader r(doc, {"s", "b", "u", "small"});
  std::string s;
  bool b = false;
  unsigned u = 0;
  int8_t small = 0;
  r.OptionalString("s", &s);
  r.OptionalBool("b", &b);
  // Without explicit bounds the target type sets the range: unsigned allows 0 to 4294967295 and
  // int8_t allows -128 to 127. That is why 200 is refused for small instead of wrapping to -56.
  r.OptionalInt("u", &u);
  r.OptionalInt("small", &small);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), tc.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderTypeTest,
    ::testing::Values(
        TypeCase{"string_as_number", R"({"s":1})", R"(field "s": want string, got number 1)"},
        TypeCase{"bool_as_number", R"({"b":1})", R"(field "b": want boolean, got number 1)"},
        TypeCase{"bool_as_string", R"({"b":"true"})", R"(field "b": want boolean, got string)"},
        TypeCase{"unsigned_negative", R"({"u":-1})",
                 R"(field "u": want integer in [0, 4294967295], got number -1)"},
        TypeCase{"int8_range", R"({"small":200})",
                 R"(field "small": want integer in [-128, 127], got number 200)"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(JsonObjectReaderTest, OptionalFieldsLeaveDefaults) {
  nlohmann::json doc = Doc(R"({})");
  JsonObjectReader r(doc, {"name", "port"});
  std::string name = "default";
  int port = 80;
  // False from an optional getter means that nothing was written, which is no error by itself.
  // Only ok() tells an absent field from a bad one.
  EXPECT_FALSE(r.OptionalString("name", &name));
  EXPECT_FALSE(r.OptionalInt("port", &port, 1, 65535));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(name, "default");
  EXPECT_EQ(port, 80);
}

TEST(JsonObjectReaderTest, NullAsAbsentOnRequest) {
  nlohmann::json doc = Doc(R"({"name":null})");
  // By default null is a value of the wrong type, even for an optional field.
  JsonObjectReader strict(doc, {"name"});
  std::string name = "default";
  EXPECT_FALSE(strict.OptionalString("name", &name));
  EXPECT_EQ(strict.error().code(), kJsonType);

  JsonObjectReader lenient(doc, {"name"}, "", {.null_is_absent = true});
  EXPECT_FALSE(lenient.OptionalString("name", &name));
  EXPECT_TRUE(lenient.ok());
  EXPECT_EQ(name, "default");
  // The option turns null into absence, not into a pass: a required field then fails as missing
  // rather than as a wrong type.
  EXPECT_FALSE(lenient.String("name", &name));
  EXPECT_EQ(lenient.error().code(), kJsonMissingField);
}

TEST(JsonObjectReaderTest, ErrorsAreStickyAndKeepTheFirst) {
  nlohmann::json doc = Doc(R"({"a":"x","b":2})");
  JsonObjectReader r(doc, {"a", "b"});
  int a = 0, b = 0;
  EXPECT_FALSE(r.Int("a", &a));
  EXPECT_FALSE(r.Int("b", &b));  // would read, but an error is recorded
  EXPECT_EQ(b, 0);
  EXPECT_EQ(r.error().code(), kJsonType);
  // The text must still name a, since the later call for b may not replace the first error.
  EXPECT_NE(r.error().text().find("\"a\""), std::string::npos);
}

TEST(JsonObjectReaderTest, NestedPathsNameTheField) {
  nlohmann::json doc = Doc(R"({"engine":{"timeout_ms":0}})");
  JsonObjectReader top(doc, {"engine"});
  const nlohmann::json* engine = nullptr;
  ASSERT_TRUE(top.Object("engine", &engine));
  // The third argument is put before the field names in messages. With "engine" from FieldPath, a
  // bad timeout_ms is reported as engine.timeout_ms, so nested errors show the full way to the
  // field.
  JsonObjectReader inner(*engine, {"timeout_ms"}, top.FieldPath("engine"));
  int t = 0;
  EXPECT_FALSE(inner.Int("timeout_ms", &t, 1, 60000));
  EXPECT_EQ(inner.error().text(),
            R"(field "engine.timeout_ms": want integer in [1, 60000], got number 0)");

  nlohmann::json bad = Doc(R"({"engine":{"extra":1}})");
  const nlohmann::json* e2 = nullptr;
  JsonObjectReader top2(bad, {"engine"});
  ASSERT_TRUE(top2.Object("engine", &e2));
  JsonObjectReader inner2(*e2, {"timeout_ms"}, "engine");
  EXPECT_EQ(inner2.error().code(), kJsonUnknownField);
  EXPECT_EQ(inner2.error().text(), R"(field "engine.extra": unknown field)");
  // When the value itself is no object there is no field to add, so the message names the given
  // path alone.
  JsonObjectReader not_object(doc["engine"]["timeout_ms"], {}, "engine.timeout_ms");
  EXPECT_EQ(not_object.error().text(), R"(field "engine.timeout_ms": want object, got number 0)");
}

TEST(JsonObjectReaderTest, FoldCaseMatchesKeysWithoutRegardToCase) {
  nlohmann::json doc = Doc(R"({"MachineID":"m1"})");
  JsonObjectReader exact(doc, {"machineId"});
  // The spelling differs only in case, yet an exact reader takes MachineID for an unknown field
  // and fails before anything is read.
  EXPECT_EQ(exact.error().code(), kJsonUnknownField);

  JsonObjectReader folded(doc, {"machineId"}, "", {.fold_case = true});
  std::string id;
  // The getter is called with the declared spelling, and the reader finds the document's own
  // variant.
  EXPECT_TRUE(folded.String("machineId", &id));
  EXPECT_EQ(id, "m1");
}

TEST(JsonObjectReaderTest, IgnoringUnknownFieldsStillReadsDeclaredOnesStrictly) {
  nlohmann::json doc = Doc(R"({"extra":[1],"schema_version":1.5})");
  JsonObjectReader r(doc, {"schema_version"}, "", {.ignore_unknown_fields = true});
  ASSERT_TRUE(r.ok()) << r.error().text();
  int v = 0;
  // The option excuses extra alone; the declared field is still refused for its fraction, not cut
  // down to 1.
  EXPECT_FALSE(r.Int("schema_version", &v));
  EXPECT_EQ(r.error().code(), kJsonType);
  nlohmann::json array = Doc("[]");
  // Ignoring unknown fields does not lift the demand for an object.
  JsonObjectReader not_object(array, {}, "", {.ignore_unknown_fields = true});
  EXPECT_EQ(not_object.error().code(), kJsonType);
}

TEST(JsonObjectReaderTest, CallerChecksFailInTheSameShape) {
  nlohmann::json doc = Doc(R"({"guid":"nope"})");
  JsonObjectReader r(doc, {"guid"});
  std::string guid;
  ASSERT_TRUE(r.String("guid", &guid));
  // Lets a caller add a check of its own after a successful read. The code is passed through as
  // given, while the text gets the same field prefix as the built-in errors.
  r.Fail("guid", "bad_guid", "want a GUID");
  EXPECT_EQ(r.error().code(), "bad_guid");
  EXPECT_EQ(r.error().text(), R"(field "guid": want a GUID)");
}

TEST(JsonObjectReaderTest, OrderedDocuments) {
  auto doc = ParseOrderedJson(R"({"b":1,"a":true})");
  ASSERT_TRUE(doc.ok());
  // The field list and the calls need not follow the document's order: b comes first in the text,
  // a in the list.
  OrderedJsonObjectReader r(*doc, {"a", "b"});
  int b = 0;
  bool a = false;
  EXPECT_TRUE(r.Int("b", &b));
  EXPECT_TRUE(r.Bool("a", &a));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(b, 1);
  EXPECT_TRUE(a);
}

}  // namespace
}  // namespace vx
