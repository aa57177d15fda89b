// Sets one string at a dotted path of a JSON document given as text, and
// leaves every other byte as it was: the proxy engine's document is the
// service's, and only its local API address is ours to write.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vx::engine {

// The document must be one JSON object. Each component of `path` names a
// member of the object before it (the last member of that name, as
// readers take it); missing ones are created as objects, the last holds
// `value`. A component that names a value other than an object is refused.
Result<std::string> SetJsonStringAtPath(std::string_view doc, std::string_view path,
                                        std::string_view value);

}  // namespace vx::engine
