// Names every part of the product shares.
#pragma once

namespace vx {

// The data folder under the machine-wide ProgramData folder.
inline constexpr const char* kDataFolderName = "VivuZaruvuVeDa";

}  // namespace vx
