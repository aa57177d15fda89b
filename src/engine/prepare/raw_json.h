// Where the parts of a JSON text are, byte for byte, so that a value can
// be taken or replaced without touching any other byte. Only for text
// already known to be one valid JSON value (ParseJson it first).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vx::engine {

struct RawSpan {
  size_t begin = 0;
  size_t end = 0;  // one past the last byte
  std::string_view In(std::string_view text) const { return text.substr(begin, end - begin); }
};

struct RawMember {
  std::string key;  // decoded
  RawSpan value;
};

size_t SkipJsonSpace(std::string_view text, size_t pos);
// The value that begins at `pos`, white space before it skipped.
RawSpan RawValueAt(std::string_view text, size_t pos);
// The members of the object spanning `object`, in order (duplicates kept).
std::vector<RawMember> RawObjectMembers(std::string_view text, RawSpan object);
// The value of the last member named `key`, as readers take it; nullptr-like
// (begin == end) when there is none.
RawSpan RawMemberValue(std::string_view text, RawSpan object, std::string_view key);

}  // namespace vx::engine
