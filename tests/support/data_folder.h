// The product's data folder on the simulated machine, as tests plant files
// in it and look at what is there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "win/sim/core/testing.h"

namespace vx::testing {

inline constexpr const char* kDataFolder = "C:\\ProgramData\\VivuZaruvuVeDa";

// Writes `bytes` as the whole file at `path`, making the data folder first.
inline void WriteRaw(std::string_view path, std::string_view bytes) {
  ASSERT_FALSE(fs::MkdirAll(kDataFolder));
  ASSERT_FALSE(fs::WriteFileAtomic(path, bytes));
}

// The file's bytes; nothing when it cannot be read.
inline std::optional<std::string> ReadFileIfAny(std::string_view path) {
  auto bytes = fs::ReadFile(path);
  return bytes.ok() ? std::optional(*bytes) : std::nullopt;
}

// The names in the data folder.
inline std::set<std::string> DataFolderNames() {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(win::sim::HostPath(kDataFolder), ec)) {
    out.insert(e.path().filename().string());
  }
  return out;
}

}  // namespace vx::testing
