// The entries of one folder, as the Windows layer lists them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vx::fs {

struct FolderEntry {
  std::string name;
  std::uint32_t attributes = 0;
  std::uint64_t size = 0;
  std::uint64_t last_write = 0;  // FILETIME ticks
  bool is_regular() const noexcept;
};

// Every entry of `dir` but "." and ".."; links are listed, not followed.
Result<std::vector<FolderEntry>> ListFolder(std::string_view dir);

}  // namespace vx::fs
