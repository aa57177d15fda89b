// Strict JSON, as read from servers and from journals a crash may have cut
// short. The first byte picks the options, the rest is the text. Beyond "no
// crash": no exception leaves the parser or the readers, every refusal has
// one of the documented codes, nesting stays within the limit, and what
// DumpJson writes parses back to the same value.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/journal_json.h"
#include "base/json.h"
#include "base/time_format.h"
#include "fuzz_check.h"

namespace {

// Counts nested containers. A scalar is 0 and an empty array is 1, so [[1]] gives 0 for the
// number, 1 for the inner array and 2 in all.
template <class J>
size_t Depth(const J& v) {
  if (!v.is_structured()) return 0;
  size_t deepest = 0;
  for (const auto& child : v) {
    const size_t d = Depth(child);
    if (d > deepest) deepest = d;
  }
  return deepest + 1;
}

// Parser codes and reader codes are kept as separate sets, so a parser that returns a reader's
// code fails the check.
bool ParseCode(std::string_view code) {
  return code == vx::kJsonSyntax || code == vx::kJsonTrailingData ||
         code == vx::kJsonDuplicateKey || code == vx::kJsonTooDeep;
}

bool ReaderCode(std::string_view code) {
  return code == vx::kJsonUnknownField || code == vx::kJsonMissingField || code == vx::kJsonType ||
         code == vx::kJsonRange;
}

// Declared without a body, so only the two specializations below can be used. They let one harness
// body run both parsers.
template <class J>
vx::Result<J> ParseAs(std::string_view text, const vx::JsonParseOptions& options);
template <>
vx::Result<nlohmann::json> ParseAs(std::string_view text, const vx::JsonParseOptions& options) {
  return vx::ParseJson(text, options);
}
template <>
vx::Result<nlohmann::ordered_json> ParseAs(std::string_view text,
                                           const vx::JsonParseOptions& options) {
  return vx::ParseOrderedJson(text, options);
}

// The document can be any accepted JSON value, not just an object, so the reader must report a
// wrong type as an error. The reads carry on after a failure and the outcome is looked at once, at
// the end.
template <class J>
void ReadFields(const J& doc, uint8_t flags) {
  vx::JsonReaderOptions options{.null_is_absent = (flags & 1) != 0,
                                .fold_case = (flags & 2) != 0,
                                .ignore_unknown_fields = (flags & 4) != 0};
  vx::BasicJsonObjectReader<J> r(doc, {"s", "b", "n", "i", "u", "o", "a", "v"}, "top", options);
  std::string s;
  bool b = false;
  double n = 0;
  int32_t i = 0;
  uint16_t u = 0;
  const J* nested = nullptr;
  r.OptionalString("s", &s);
  r.OptionalBool("b", &b);
  r.OptionalNumber("n", &n);
  // i starts at 0, inside the range, so the bounds check below also holds when the field is
  // absent.
  r.OptionalInt("i", &i, -5, 5);
  r.OptionalInt("u", &u);
  if (r.OptionalObject("o", &nested)) {
    // The inner reader keeps its own error, which is checked here because the outer reader's check
    // does not look at it.
    vx::BasicJsonObjectReader<J> inner(*nested, {"x"}, r.FieldPath("o"), options);
    int64_t x = 0;
    inner.Int("x", &x);
    FUZZ_CHECK(inner.ok() || ReaderCode(inner.error().code()));
  }
  if (r.OptionalArray("a", &nested)) FUZZ_CHECK(nested->is_array());
  r.OptionalValue("v", &nested);
  // The range is promised only when the whole read succeeded.
  if (r.ok()) FUZZ_CHECK(i >= -5 && i <= 5);
  if (!r.ok()) FUZZ_CHECK(ReaderCode(r.error().code()));
  (void)vx::DescribeJson(doc);
}

template <class J>
void FuzzDocument(std::string_view text, uint8_t flags) {
  // The low two bits set the parser and bits 3 to 5 go to ReadFields. For a first byte of 75, 75 %
  // 3 = 0 picks plain json and 75 / 3 = 25, binary 11001: duplicates are rejected, the depth limit
  // is 512, and 25 >> 3 = 3 turns on null_is_absent and fold_case.
  vx::JsonParseOptions options{.reject_duplicate_keys = (flags & 1) != 0,
                               .max_depth = (flags & 2) != 0 ? size_t{6} : size_t{512}};
  auto doc = ParseAs<J>(text, options);
  if (!doc.ok()) {
    FUZZ_CHECK(ParseCode(doc.error().code()));
    return;
  }
  FUZZ_CHECK(Depth(*doc) <= options.max_depth);
  for (bool html : {false, true}) {
    const std::string dumped = vx::DumpJson(*doc, {.escape_html = html});
    // The same options apply again, so the written text must also respect the depth limit and the
    // duplicate rule.
    auto again = ParseAs<J>(dumped, options);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *doc);
    // The text is compared as well as the value, because the library's equality treats 1 and 1.0
    // as equal. A number that changed kind can show up here.
    FUZZ_CHECK(vx::DumpJson(*again, {.escape_html = html}) == dumped);
  }
  ReadFields(*doc, static_cast<uint8_t>(flags >> 3));
}

void FuzzJournal(std::string_view text) {
  vx::JournalTime at;
  std::string name;
  // The callback fills at and name by reference. The value of n is dropped, as it is read only to
  // exercise the range check.
  vx::Error err = vx::ReadJournalObject(text, {"at", "name", "n"}, [&](vx::JsonObjectReader& r) {
    vx::ReadJournalTime(r, "at", &at);
    r.OptionalString("name", &name);
    int n = 0;
    r.OptionalInt("n", &n, 0, 100);
    return vx::Error();
  });
  // A refused journal ends the run, since only an accepted one gives a time worth writing back.
  if (err) return;
  // A time read back from its own text is the same time.
  const std::string written = vx::FormatJournalTime(at);
  vx::JournalTime again;
  nlohmann::json doc = {{"at", written}};
  // The new document holds just "at", so that is the only name allowed.
  vx::Error reread = vx::ReadJournalObject(vx::DumpJson(doc), {"at"}, [&](vx::JsonObjectReader& r) {
    vx::ReadJournalTime(r, "at", &again);
    return vx::Error();
  });
  FUZZ_CHECK(!reread);
  FUZZ_CHECK(again == at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const uint8_t flags = data[0];
  try {
    // The remainder picks the target and the quotient, at most 85, carries the option bits. The
    // journal case has no use for them.
    switch (flags % 3) {
      case 0:
        FuzzDocument<nlohmann::json>(text, static_cast<uint8_t>(flags / 3));
        break;
      case 1:
        FuzzDocument<nlohmann::ordered_json>(text, static_cast<uint8_t>(flags / 3));
        break;
      case 2:
        FuzzJournal(text);
        break;
    }
  } catch (...) {
    // An exception from any of the three targets becomes a trap, so the fuzzer records the input
    // as a crash.
    __builtin_trap();
  }
  return 0;
}
