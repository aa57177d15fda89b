/*
 * Finds where values and object members lie in a JSON text, so that callers can copy or replace
 * exact bytes. The scan follows quotes and brackets and checks no grammar, which is why the text
 * must have parsed as valid JSON first. Spans are offsets, so they fit only the text they were
 * taken from, and only until it is edited.
 */
#include "engine/prepare/raw_json.h"

#include <nlohmann/json.hpp>

namespace vx::engine {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One past the closing quote of the string that opens at `pos`.
size_t SkipString(std::string_view text, size_t pos) {
  for (size_t i = pos + 1; i < text.size(); ++i) {
    // An escape takes the next byte with it: in "a\"b" the inner quote does not end the string.
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

size_t SkipValue(std::string_view text, size_t pos) {
  if (pos >= text.size()) return pos;
  const char c = text[pos];
  if (c == '"') return SkipString(text, pos);
  if (c == '{' || c == '[') {
    int depth = 0;
    for (size_t i = pos; i < text.size(); ++i) {
      const char d = text[i];
      if (d == '"') {
        // Brackets inside strings must not count; the minus one makes up for the loop's own ++i.
        i = SkipString(text, i) - 1;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        // For {"a":[1]} the depth goes 1, 2, 1, 0 and the result is 9, the text's length.
        if (--depth == 0) return i + 1;
      }
    }
    return text.size();
  }
  size_t i = pos;
  while (i < text.size() && !IsSpace(text[i]) && text[i] != ',' && text[i] != '}' &&
         text[i] != ']') {
    ++i;
  }
  return i;
}

}  // namespace

size_t SkipJsonSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  return pos;
}

RawSpan RawValueAt(std::string_view text, size_t pos) {
  const size_t begin = SkipJsonSpace(text, pos);
  return {begin, SkipValue(text, begin)};
}

std::vector<RawMember> RawObjectMembers(std::string_view text, RawSpan object) {
  std::vector<RawMember> out;
  if (object.end <= object.begin || text[object.begin] != '{') return out;
  size_t pos = SkipJsonSpace(text, object.begin + 1);
  while (pos < object.end && text[pos] == '"') {
    const size_t key_end = SkipString(text, pos);
    RawMember m;
    const nlohmann::json key =
        nlohmann::json::parse(text.substr(pos, key_end - pos), nullptr, /*allow_exceptions=*/false);
    if (key.is_string()) m.key = key.get<std::string>();
    pos = SkipJsonSpace(text, key_end);  // at ':'
    m.value = RawValueAt(text, pos + 1);
    out.push_back(std::move(m));
    pos = SkipJsonSpace(text, out.back().value.end);
    if (pos < object.end && text[pos] == ',') pos = SkipJsonSpace(text, pos + 1);
  }
  return out;
}

RawSpan RawMemberValue(std::string_view text, RawSpan object, std::string_view key) {
  RawSpan found;
  for (const RawMember& m : RawObjectMembers(text, object)) {
    // No early exit: with {"a":1,"a":2} the later span overwrites the earlier one.
    if (m.key == key) found = m.value;
  }
  return found;
}

}  // namespace vx::engine
