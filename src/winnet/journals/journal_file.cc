/*
 * Handles a journal as plain text on disk, with no knowledge of its fields. Creation makes the
 * folder, looks for an existing file and then passes on to the same atomic write that a
 * replacement uses.
 */
#include "winnet/journals/journal_file.h"

#include "base/atomic_file.h"
#include "base/environment.h"
#include "base/fs.h"
#include "base/product.h"
#include "base/strcat.h"
#include "base/text.h"
#include "base/winpath.h"
#include "win/process.h"

namespace vx::winnet {

std::optional<std::string> ProductDataFolder() {
  std::string program_data(TrimSpace(EnvironmentValue("ProgramData")));
  if (program_data.empty()) return std::nullopt;
  return winpath::Join(program_data, kDataFolderName);
}

std::string JournalTempPath(std::string_view path) {
  // The name stays in the journal's own folder: "a.json" in process 1234 becomes
  // "a.json.tmp-1234".
  return StrCat(path, ".tmp-", win::GetCurrentProcessId());
}

Error WriteJournalFile(std::string_view path, std::string_view data, bool replace) {
  return fs::WriteFileAtomic(path, data, {.replace = replace, .temp_path = JournalTempPath(path)});
}

Error CreateJournalFile(std::string_view path, std::string_view data, const Error& exists) {
  if (Error err = fs::MkdirAll(winpath::Dir(path))) return err;
  auto there = fs::Stat(path);
  if (there.ok()) return exists;
  // Only a definite "not found" lets the write proceed; any other look-up error leaves it unknown
  // whether a journal exists.
  if (!fs::IsNotExist(there.error())) return there.error();
  return WriteJournalFile(path, data, /*replace=*/false);
}

Result<std::string> ReadJournalFile(std::string_view path) {
  return fs::ReadFile(path, kJournalMaxBytes);
}

}  // namespace vx::winnet
