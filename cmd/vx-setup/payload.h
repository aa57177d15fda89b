// What the installer carries inside itself: the engine program and its
// icon file.
#pragma once

#include <string_view>

namespace vx::setup {

struct Payload {
  std::string_view engine;
  std::string_view icon;
};

}  // namespace vx::setup
