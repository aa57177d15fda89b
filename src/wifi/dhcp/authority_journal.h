// The crash journal of a SharedAccess service the DHCP server holds
// stopped: written before a running SharedAccess is stopped, removed once
// its restart is proven, read by the next acquisition or offline recovery.
// One compact JSON object, keys in order, no line end; read leniently
// (unknown keys ignored, absent ones zero).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"

namespace vx::wifi {

inline constexpr std::int64_t kDhcpAuthorityJournalVersion = 1;
// A journal is a hundred bytes; anything past this is not one.
inline constexpr std::uint64_t kDhcpAuthorityJournalMaxBytes = 64 * 1024;

struct DhcpAuthorityJournal {
  std::int64_t version = 0;
  bool restore_running = false;
  std::int64_t pid = 0;
  std::string created_at;  // RFC 3339, UTC
};

// The journal in the data folder under ProgramData (trimmed, and required
// to be absolute).
Result<std::string> DhcpAuthorityJournalPath();

std::string EncodeDhcpAuthorityJournal(const DhcpAuthorityJournal& journal);
Result<DhcpAuthorityJournal> DecodeDhcpAuthorityJournal(std::string_view text);

// Writes a new journal for this process: version 1, restore_running,
// this process's id and `now` in UTC. Refuses to replace one that is
// there. The data folder and the temporary file are protected to SYSTEM
// and Administrators before anything is written into them.
Error WriteDhcpAuthorityJournal(std::chrono::system_clock::time_point now);

// The journal's bytes; nothing when there is none. Reads stop at
// kDhcpAuthorityJournalMaxBytes and refuse a reparse point.
Result<std::optional<std::string>> ReadDhcpAuthorityJournalFile(const std::string& path);

// Removes it; one already gone counts as removed.
Error RemoveDhcpAuthorityJournalFile(const std::string& path);

// The recovery reset's step: removes the journal without reading it, and
// leaves SharedAccess alone.
Error ForceRemoveDhcpAuthorityJournal();

}  // namespace vx::wifi
