// The router journals' files in the data folder: where they live, how a
// whole journal is written in one write-through move, and how much of one
// is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace vx::winnet {

// A journal is a few hundred bytes; anything past this is not one.
inline constexpr std::uint64_t kJournalMaxBytes = 65536;

// The code of a blank ProgramData, whatever the text names it.
inline constexpr std::string_view kProgramDataNotSet = "program_data_not_set";

// The data folder under ProgramData (trimmed of white space); nothing when
// the variable is blank.
std::optional<std::string> ProductDataFolder();

// The journal's temporary name: the path, ".tmp-" and this process's id.
std::string JournalTempPath(std::string_view path);

// Writes `data` to the temporary name, created exclusively (a leftover of
// the same name fails the write and is left alone), flushes it and moves
// it onto `path` with write-through; without `replace` a journal that is
// there already, or appears meanwhile, fails the move. Any failure removes
// the temporary file and leaves `path` as it was; errors come unwrapped.
Error WriteJournalFile(std::string_view path, std::string_view data, bool replace);

// Makes the journal's folder and writes a new journal: `exists` when one is
// there already (it is not touched); a failed look-up comes as it is.
Error CreateJournalFile(std::string_view path, std::string_view data, const Error& exists);

// The whole file, refused past kJournalMaxBytes.
Result<std::string> ReadJournalFile(std::string_view path);

}  // namespace vx::winnet
