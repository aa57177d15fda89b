/*
 * Turns a journal into JSON text and back. Encoding writes the keys in a fixed order and leaves
 * out empty pins and an empty ssid_sha256. Decoding cuts the first bracketed value off the text,
 * parses it, folds its keys to their declared spelling and reads the fields, then examines what
 * follows that value. Only shape and types are checked here; the stage rules are left to
 * ValidateJournal, which the file store calls after decoding. Errors from DecodeJournal are
 * wrapped as a corrupt journal.
 */
#include "modernhotspot/journal_codec.h"

#include <initializer_list>
#include <optional>
#include <utility>

#include "base/json.h"
#include "base/strcat.h"
#include "base/text.h"
#include "base/time_format.h"

namespace vx::modernhotspot {
namespace {

using Json = nlohmann::ordered_json;

// Stands for a time that is not set, in both directions: TimeText writes it and ReadTime turns it
// back into an empty optional.
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

std::string TimeText(const std::optional<WallTime>& t) {
  return t ? FormatRfc3339Nano(*t) : std::string(kZeroTime);
}

Json PinsJson(const std::vector<RoutePin>& pins) {
  Json list = Json::array();
  for (const RoutePin& pin : pins) list.push_back(ToJson(pin));
  return list;
}

}  // namespace

std::string EncodeJournal(const Journal& journal) {
  // An ordered object keeps insertion order, so the order of these assignments is the order of
  // keys in the file.
  Json owned;
  owned["tun_adapter_guid"] = journal.owned.tun_adapter_guid;
  owned["public_profile_guid"] = journal.owned.public_profile_guid;
  owned["wifi_adapter_guid"] = journal.owned.wifi_adapter_guid;
  if (!journal.owned.pins.empty()) owned["pins"] = PinsJson(journal.owned.pins);
  Json j;
  j["version"] = journal.version;
  j["product"] = journal.product;
  j["backend"] = journal.backend;
  j["generation"] = journal.generation;
  j["attempt_id"] = journal.attempt_id;
  j["stage"] = journal.stage.str();
  j["owned"] = std::move(owned);
  if (!journal.ssid_sha256.empty()) j["ssid_sha256"] = journal.ssid_sha256;
  j["created_at"] = TimeText(journal.created_at);
  j["updated_at"] = TimeText(journal.updated_at);
  return DumpJson(j, {.escape_html = true});
}

namespace {

// The object with each key renamed to the declared key it matches without
// regard to case; a later key overwrites an earlier one of the same name.
// An undeclared key is refused.
Result<Json> FoldKeys(const Json& object, std::initializer_list<std::string_view> declared,
                      std::string_view where) {
  if (!object.is_object()) {
    return MakeError(StrCat("cannot decode ", DescribeJson(object), " into ", where));
  }
  Json folded = Json::object();
  for (const auto& [key, value] : object.items()) {
    std::string_view match;
    for (std::string_view d : declared) {
      if (EqualFoldAscii(key, d)) match = d;
    }
    // An empty match means that no declared key fitted, so a declared key must not itself be
    // empty.
    if (match.empty()) return MakeError(StrCat("unknown field \"", key, "\" in ", where));
    folded[std::string(match)] = value;
  }
  return folded;
}

Error ReadTime(OrderedJsonObjectReader& r, std::string_view key, std::optional<WallTime>* out) {
  std::string text;
  // When no string is read, *out keeps its value and the reader's own error state decides the
  // result.
  if (!r.OptionalString(key, &text)) return r.error();
  if (text == kZeroTime) {
    out->reset();
    return {};
  }
  auto t = ParseRfc3339(text);
  if (!t.ok()) return Wrap(t.error(), StrCat("field \"", key, "\""));
  *out = *t;
  return {};
}

// Shared by the journal, owned and pin readers, so that null is handled alike at each level.
constexpr JsonReaderOptions kReaderOptions{.null_is_absent = true};

Result<RoutePin> DecodePin(const Json& value, size_t index) {
  RoutePin pin;
  // A null element still yields a default pin, so the list keeps its length.
  if (value.is_null()) return pin;
  std::string where = StrCat("owned.pins[", index, "]");
  // This key list and the reader's below must stay the same: a key added only to the reader would
  // be refused here as unknown.
  auto folded = FoldKeys(
      value, {"ip", "interface_guid", "interface_luid", "interface_index", "gateway"}, where);
  if (!folded.ok()) return folded.error();
  OrderedJsonObjectReader r(
      *folded, {"ip", "interface_guid", "interface_luid", "interface_index", "gateway"}, where,
      kReaderOptions);
  r.OptionalString("ip", &pin.ip);
  r.OptionalString("interface_guid", &pin.interface_guid);
  r.OptionalInt("interface_luid", &pin.interface_luid);
  r.OptionalInt("interface_index", &pin.interface_index);
  r.OptionalString("gateway", &pin.gateway);
  // The reads above ignore their results; this one check after the last of them covers them all.
  if (!r.ok()) return r.error();
  return pin;
}

Error DecodeOwned(const Json& value, OwnedArtifacts* owned) {
  if (value.is_null()) return {};
  auto folded = FoldKeys(
      value, {"tun_adapter_guid", "public_profile_guid", "wifi_adapter_guid", "pins"}, "owned");
  if (!folded.ok()) return folded.error();
  OrderedJsonObjectReader r(
      *folded, {"tun_adapter_guid", "public_profile_guid", "wifi_adapter_guid", "pins"}, "owned",
      kReaderOptions);
  r.OptionalString("tun_adapter_guid", &owned->tun_adapter_guid);
  r.OptionalString("public_profile_guid", &owned->public_profile_guid);
  r.OptionalString("wifi_adapter_guid", &owned->wifi_adapter_guid);
  const Json* pins = nullptr;
  r.OptionalArray("pins", &pins);
  if (!r.ok()) return r.error();
  // The pointer stays null when the key is absent, which leaves the pins empty, the state
  // EncodeJournal expressed by leaving the key out.
  if (pins != nullptr) {
    for (size_t i = 0; i < pins->size(); ++i) {
      auto pin = DecodePin((*pins)[i], i);
      if (!pin.ok()) return pin.error();
      owned->pins.push_back(std::move(*pin));
    }
  }
  return {};
}

Result<Journal> DecodeObject(const Json& doc) {
  Journal j;
  // Cleared so that a file without these keys decodes to 0 and empty text, not to whatever a fresh
  // Journal holds; otherwise a missing version could pass for a valid one.
  j.version = 0;
  j.product.clear();
  j.backend.clear();
  auto folded = FoldKeys(doc,
                         {"version", "product", "backend", "generation", "attempt_id", "stage",
                          "owned", "ssid_sha256", "created_at", "updated_at"},
                         "journal");
  if (!folded.ok()) return folded.error();
  // Every key is declared by now: the folding refused the others.
  OrderedJsonObjectReader r(*folded,
                            {"version", "product", "backend", "generation", "attempt_id", "stage",
                             "owned", "ssid_sha256", "created_at", "updated_at"},
                            "", kReaderOptions);
  r.OptionalInt("version", &j.version);
  r.OptionalString("product", &j.product);
  r.OptionalString("backend", &j.backend);
  r.OptionalInt("generation", &j.generation);
  r.OptionalString("attempt_id", &j.attempt_id);
  std::string stage;
  if (r.OptionalString("stage", &stage)) j.stage = Stage(std::move(stage));
  const Json* owned = nullptr;
  r.OptionalValue("owned", &owned);
  r.OptionalString("ssid_sha256", &j.ssid_sha256);
  if (!r.ok()) return r.error();
  if (owned != nullptr) {
    if (Error err = DecodeOwned(*owned, &j.owned)) return err;
  }
  if (Error err = ReadTime(r, "created_at", &j.created_at)) return err;
  if (Error err = ReadTime(r, "updated_at", &j.updated_at)) return err;
  return j;
}

// JSON allows exactly these four; isspace would also accept characters such as a vertical tab.
bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool OnlyJsonSpace(std::string_view s) {
  for (char c : s) {
    if (!IsJsonSpace(c)) return false;
  }
  return true;
}

// Where the first value of `text` ends, for an object or an array: the
// offset after its closing bracket; nothing when it does not close (or is
// not a bracket), so that the whole text is parsed and its own error told.
std::optional<size_t> FirstValueEnd(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsJsonSpace(text[i])) ++i;
  if (i == text.size() || (text[i] != '{' && text[i] != '[')) return std::nullopt;
  // Both bracket kinds share one counter and are not matched against each other. For "{]" the end
  // is 2, and the parser then refuses that text.
  int depth = 0;
  bool in_string = false;
  // Brackets inside strings do not count: in {"a":"}"} x the brace at offset 6 is skipped, the one
  // at 8 brings depth to 0, and 9 is returned.
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" does not end the string. A backslash at the
        // very end moves i past the size, which ends the loop with no result.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::nullopt;
}

Error Corrupt(const Error& cause) { return Wrap(cause, "modern hotspot journal corrupt"); }

}  // namespace

// The first value is decoded before the rest is looked at, so an error in it is reported ahead of
// trailing data. When no end is found, rest stays empty and the parser judges the whole text; a
// bare number parses but is then refused by FoldKeys because it is not an object.
Result<Journal> DecodeJournal(std::string_view text) {
  std::string_view first = text;
  std::string_view rest;
  if (auto end = FirstValueEnd(text)) {
    first = text.substr(0, *end);
    rest = text.substr(*end);
  }
  auto doc = ParseOrderedJson(first);
  if (!doc.ok()) return Corrupt(doc.error());
  auto journal = DecodeObject(*doc);
  if (!journal.ok()) return Corrupt(journal.error());
  if (!OnlyJsonSpace(rest)) {
    // A second value that parses (alone, or with more after it) is a
    // second record; anything else is damage.
    auto second = ParseOrderedJson(rest);
    // After a complete object, a further {} is reported as multiple values, while a stray closing
    // brace does not parse and its own error is reported.
    if (second.ok() || second.error().code() == kJsonTrailingData) {
      return Corrupt(MakeError("multiple JSON values"));
    }
    return Corrupt(second.error());
  }
  return journal;
}

}  // namespace vx::modernhotspot
