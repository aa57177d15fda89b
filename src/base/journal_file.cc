/*
 * Finds a journal's place under ProgramData and creates, writes, reads and removes its text there;
 * encoding and validating the record is left to the callers. The JournalFile passed to each step
 * decides how temporary files are named and protected and which texts wrap the failures. Creation
 * ends in WriteJournalText, which hands the data to the atomic file write.
 */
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
  // The default also matches the names JournalTempPath builds for this file, so the sweep before a
  // read finds leftovers of both naming schemes.
  return file.temp_prefix.empty() ? StrCat(file.file_name, ".tmp-") : std::string(file.temp_prefix);
}

Error ProgramDataNotSet(const JournalFile& file) {
  return MakeError(kProgramDataNotSet, std::string(file.texts.program_data_not_set));
}

Error Wrapped(const Error& err, std::string_view text) {
  return text.empty() ? err : Wrap(err, text);
}

}  // namespace

std::optional<std::string> ProductDataFolder(bool require_absolute) {
  // Trimming comes first so that a value of blanks counts as not set.
  std::string program_data(TrimSpace(EnvironmentValue("ProgramData")));
  if (program_data.empty()) return std::nullopt;
  if (require_absolute && !winpath::IsAbs(program_data)) return std::nullopt;
  return winpath::Join(program_data, kDataFolderName);
}

Result<std::string> JournalPath(const JournalFile& file) {
  auto folder = ProductDataFolder(file.require_absolute_program_data);
  if (!folder) return ProgramDataNotSet(file);
  return winpath::Join(*folder, file.file_name);
}

std::string JournalTempPath(std::string_view path) {
  return StrCat(path, ".tmp-", win::GetCurrentProcessId());
}

Error WriteJournalText(const JournalFile& file, std::string_view path, std::string_view data,
                       bool replace) {
  fs::AtomicWriteOptions options{.replace = replace, .steps = file.steps};
  if (file.protect != nullptr) {
    // `file` is captured by reference; it outlives `options`, which is local to this call.
    options.on_temp_created = [&file](std::string_view temp) {
      return Wrapped(file.protect(temp), file.texts.protect_failure);
    };
  }
  if (file.temp_name == JournalTempName::kProcessId) {
    options.temp_path = JournalTempPath(path);
  } else {
    options.temp_prefix = TempPrefix(file);
  }
  return fs::WriteFileAtomic(path, data, options);
}

Error CreateJournalText(const JournalFile& file, std::string_view path, std::string_view data) {
  const std::string folder = winpath::Dir(path);
  if (Error err = fs::MkdirAll(folder)) return Wrapped(err, file.texts.folder_failure);
  if (file.protect != nullptr) {
    // The folder is protected before a temporary file is created in it.
    if (Error err = file.protect(folder)) return Wrapped(err, file.texts.folder_failure);
  }
  auto there = fs::Stat(path);
  // This look-up gives the caller the exact error code; a journal that appears after it is still
  // kept, since the write below does not replace.
  if (there.ok()) return MakeError(file.texts.exists_code, std::string(file.texts.exists));
  // Only a definite absence lets the write go ahead.
  if (!fs::IsNotExist(there.error())) return Wrapped(there.error(), file.texts.check_failure);
  return WriteJournalText(file, path, data, /*replace=*/false);
}

JournalText ReadJournalText(const JournalFile& file, std::string_view path) {
  // The journal is read whatever the sweep met: a temporary file is never
  // the journal itself.
  (void)fs::RemoveStaleTemps(winpath::Dir(path), TempPrefix(file));
  auto text = file.refuse_links ? fs::ReadRegularFile(path, kJournalMaxBytes)
                                : fs::ReadFile(path, kJournalMaxBytes);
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
  // JournalPath is not used because its error would carry the other ProgramData text.
  auto folder = ProductDataFolder(file.require_absolute_program_data);
  if (!folder) {
    const std::string_view text = file.texts.force_remove_program_data_not_set;
    return MakeError(kProgramDataNotSet,
                     text.empty() ? "ProgramData is not set" : std::string(text));
  }
  return fs::RemoveIfExists(winpath::Join(*folder, file.file_name));
}

}  // namespace vx
