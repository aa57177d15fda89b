#include "base/journal_file.h"

#include "base/atomic_file.h"
#include "base/environment.h"
#include "base/fs.h"
#include "base/product.h"
#include "base/strcat.h"
#include "base/text.h"
#include "base/winpath.h"
#include "win/process.h"

namespace vx {
namespace {

std::string TempPrefix(const JournalFile& file) {
  return file.temp_prefix.empty() ? StrCat(file.file_name, ".tmp-") : std::string(file.temp_prefix);
}

Error ProgramDataNotSet(const JournalFile& file) {
  return MakeError(kProgramDataNotSet, std::string(file.texts.program_data_not_set));
}

}  // namespace

std::optional<std::string> ProductDataFolder() {
  std::string program_data(TrimSpace(EnvironmentValue("ProgramData")));
  if (program_data.empty()) return std::nullopt;
  return winpath::Join(program_data, kDataFolderName);
}

Result<std::string> JournalPath(const JournalFile& file) {
  auto folder = ProductDataFolder();
  if (!folder) return ProgramDataNotSet(file);
  return winpath::Join(*folder, file.file_name);
}

std::string JournalTempPath(std::string_view path) {
  return StrCat(path, ".tmp-", win::GetCurrentProcessId());
}

Error WriteJournalText(const JournalFile& file, std::string_view path, std::string_view data,
                       bool replace) {
  fs::AtomicWriteOptions options{.replace = replace};
  if (file.temp_name == JournalTempName::kProcessId) {
    options.temp_path = JournalTempPath(path);
  } else {
    options.temp_prefix = TempPrefix(file);
  }
  return fs::WriteFileAtomic(path, data, options);
}

Error CreateJournalText(const JournalFile& file, std::string_view path, std::string_view data) {
  if (Error err = fs::MkdirAll(winpath::Dir(path))) return err;
  auto there = fs::Stat(path);
  if (there.ok()) return MakeError(file.texts.exists_code, std::string(file.texts.exists));
  if (!fs::IsNotExist(there.error())) return there.error();
  return WriteJournalText(file, path, data, /*replace=*/false);
}

JournalText ReadJournalText(const JournalFile& file, std::string_view path) {
  // The journal is read whatever the sweep met: a temporary file is never
  // the journal itself.
  (void)fs::RemoveStaleTemps(winpath::Dir(path), TempPrefix(file));
  auto text = fs::ReadFile(path, kJournalMaxBytes);
  if (!text.ok()) {
    if (fs::IsNotExist(text.error())) return {};
    return {.error = text.error()};
  }
  return {.text = std::move(*text)};
}

Error RemoveJournalAt(const JournalFile& file, std::string_view path) {
  Error err = fs::RemoveIfExists(path);
  if (err && !file.texts.remove_failure.empty()) return Wrap(err, file.texts.remove_failure);
  return err;
}

Error ForceRemoveJournal(const JournalFile& file) {
  auto folder = ProductDataFolder();
  if (!folder) return MakeError(kProgramDataNotSet, "ProgramData is not set");
  return fs::RemoveIfExists(winpath::Join(*folder, file.file_name));
}

}  // namespace vx
