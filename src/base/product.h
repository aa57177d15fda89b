// Names every part of the product shares.
#pragma once

namespace vx {

// The data folder under the machine-wide ProgramData folder.
inline constexpr const char* kDataFolderName = "VivuZaruvuVeDa";

// In the data folder: the engine's control token of its current run, which
// the installer reads to ask it to disconnect.
inline constexpr const char* kControlTokenFileName = "control-token";

// In the data folder: the crash journal of a SharedAccess service the DHCP
// server holds stopped.
inline constexpr const char* kDhcpAuthorityJournalName = "sharedaccess-dhcp-authority.json";

}  // namespace vx
