// The files of the reporter's data folder on the simulated machine, as the
// spool load tests write and look at them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/strcat.h"
#include "support/data_folder.h"

namespace vx::telemetry {

using vx::testing::DataFolderNames;
using vx::testing::kDataFolder;
using vx::testing::ReadFileIfAny;
using vx::testing::WriteRaw;

// The names the file `of` was moved aside to.
inline std::vector<std::string> CorruptNames(std::string_view of) {
  std::vector<std::string> out;
  for (const std::string& n : DataFolderNames()) {
    if (n.starts_with(StrCat(of, ".corrupt-"))) out.push_back(n);
  }
  return out;
}

}  // namespace vx::telemetry
