// The crash journal of a SharedAccess service the DHCP server holds
// stopped: written before a running SharedAccess is stopped, removed once
// its restart is proven, read by the next acquisition or offline recovery.
// One compact JSON object, keys in order, no line end; read leniently
// (unknown keys ignored, absent ones zero).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/journal_file.h"
#include "base/result.h"

namespace vx::wifi {

inline constexpr std::int64_t kDhcpAuthorityJournalVersion = 1;

struct DhcpAuthorityJournal {
  std::int64_t version = 0;
  bool restore_running = false;
  std::int64_t pid = 0;
  std::string created_at;  // RFC 3339, UTC
};

std::string EncodeDhcpAuthorityJournal(const DhcpAuthorityJournal& journal);
Result<DhcpAuthorityJournal> DecodeDhcpAuthorityJournal(std::string_view text);
// Only version 1 with restore_running is acted on.
Error ValidateDhcpAuthorityJournal(const DhcpAuthorityJournal& journal);

// The journal's life cycle (base/journal_file.h): in the data folder under
// ProgramData, trimmed and required to be absolute; the folder and each
// temporary file protected to SYSTEM and Administrators before anything
// is written into them; created only when none is there; loads refuse a
// link and stop at the size cap.
const Journal<DhcpAuthorityJournal>& DhcpAuthorityJournalFile();

// Writes a new journal for this process: version 1, restore_running,
// this process's id and `now` in UTC.
Error WriteDhcpAuthorityJournal(std::chrono::system_clock::time_point now);

// The recovery reset's step: removes the journal without reading it, and
// leaves SharedAccess alone.
Error ForceRemoveDhcpAuthorityJournal();

}  // namespace vx::wifi
