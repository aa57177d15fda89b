/*
 * Edits JSON as text so that bytes outside the edited value survive. The document is parsed once
 * merely to prove it valid; after that the raw scanner gives byte spans, and the walk descends one
 * object per path component. It ends in a single splice, replacing the last component's value or
 * inserting the missing rest of the path as one member.
 */
#include "engine/prepare/json_path_editor.h"

#include <vector>

#include "base/json.h"
#include "base/strcat.h"
#include "engine/prepare/raw_json.h"

namespace vx::engine {
namespace {

std::string Quoted(std::string_view s) { return DumpJson(nlohmann::json(std::string(s))); }

std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t dot = path.find('.', start);
    // "a..b" or an empty path yields an empty component, which the caller refuses.
    out.push_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// `"a":{"b":"value"}` for the components from `from` on.
std::string NewMember(const std::vector<std::string_view>& parts, size_t from,
                      std::string_view value) {
  std::string out = StrCat(Quoted(parts[from]), ":");
  for (size_t i = from + 1; i < parts.size(); ++i) out += StrCat("{", Quoted(parts[i]), ":");
  out += Quoted(value);
  // One brace for each object opened above: parts a, b, c from 1 give "b":{"c":"value"}, closed by
  // 3 - 1 - 1 = 1 brace.
  out.append(parts.size() - from - 1, '}');
  return out;
}

}  // namespace

Result<std::string> SetJsonStringAtPath(std::string_view doc, std::string_view path,
                                        std::string_view value) {
  // Comes before the raw scan, whose spans are then taken from a document known to be valid.
  if (Result<nlohmann::json> parsed = ParseJson(doc); !parsed.ok()) return parsed.error();
  const std::vector<std::string_view> parts = Components(path);
  for (std::string_view part : parts) {
    if (part.empty())
      return MakeError("json_path_invalid", StrCat("invalid JSON path ", Quoted(path)));
  }
  RawSpan object = RawValueAt(doc, 0);
  if (doc[object.begin] != '{') {
    return MakeError("json_path_not_object", "JSON document is not an object");
  }
  // Spans are offsets into `doc` and fit this copy just until its first change, so each edit
  // returns at once.
  std::string out(doc);
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::vector<RawMember> members = RawObjectMembers(doc, object);
    const RawMember* found = nullptr;
    // No break at a match: with equal keys the last one counts, and changing an earlier one would
    // have no effect on readers.
    for (const RawMember& m : members) {
      if (m.key == parts[i]) found = &m;
    }
    if (found == nullptr) {
      const std::string member = NewMember(parts, i, value);
      if (members.empty()) {
        out.insert(object.begin + 1, member);
      } else {
        // Placed right after the last value, so white space before the closing brace stays: {"a":1
        // } becomes {"a":1,"b":"v" }.
        out.insert(members.back().value.end, StrCat(",", member));
      }
      return out;
    }
    if (i + 1 == parts.size()) {
      out.replace(found->value.begin, found->value.end - found->value.begin, Quoted(value));
      return out;
    }
    if (doc[found->value.begin] != '{') {
      return MakeError("json_path_not_object",
                       StrCat("JSON path element ", Quoted(parts[i]), " is not an object"));
    }
    object = found->value;
  }
  return out;  // not reached: the last component always returns
}

}  // namespace vx::engine
