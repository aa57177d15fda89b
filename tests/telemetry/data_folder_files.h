// The files of the reporter's data folder on the simulated machine, as the
// spool load tests write and look at them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "base/strcat.h"
#include "win/sim/testing.h"

namespace vx::telemetry {

inline constexpr const char* kDataFolder = "C:\\ProgramData\\VivuZaruvuVeDa";

// Writes `bytes` as the whole file at `path`, making the data folder first.
inline void WriteRaw(const char* path, std::string_view bytes) {
  ASSERT_FALSE(fs::MkdirAll(kDataFolder));
  ASSERT_FALSE(fs::WriteFileAtomic(path, bytes));
}

// The file's bytes; nothing when it cannot be read.
inline std::optional<std::string> ReadFileIfAny(const char* path) {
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

// The names the file `of` was moved aside to.
inline std::vector<std::string> CorruptNames(std::string_view of) {
  std::vector<std::string> out;
  for (const std::string& n : DataFolderNames()) {
    if (n.starts_with(StrCat(of, ".corrupt-"))) out.push_back(n);
  }
  return out;
}

}  // namespace vx::telemetry
