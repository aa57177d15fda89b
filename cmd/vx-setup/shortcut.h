// Shortcuts (".lnk" files) made through the shell's automation object.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vx::setup {

struct Shortcut {
  std::string_view link;  // the ".lnk" file
  std::string_view target;
  std::string_view icon;
  std::string_view description;
};

// Runs in a single-threaded apartment on the calling thread (one it is
// already in counts); the working folder is the target's folder. Every
// object and variant is released on every way out.
Error CreateShortcut(const Shortcut& shortcut);

}  // namespace vx::setup
