// The life cycle of a journal: one small JSON record in the product's data
// folder, written before the change it records and read back to undo it.
// Every journal has the same steps: its path; create (never over an
// existing journal, not even one that appears meanwhile); replace; load
// (a size cap, decoding, validation); remove; a forced removal that reads
// nothing. Writes go through the write-through atomic replace, and a load
// first sweeps the temporary files a killed writer left beside the journal.
//
// A new journal:
//   1. Write its record and three functions: Encode (compact JSON, keys in
//      the file's order), Decode (journal_json.h reads the known keys) and
//      Validate (refuses a record this program must not act on).
//   2. Describe it once, beside the record:
//        inline const Journal<MyRecord> kMyJournal(
//            {.file_name = "my-state.json",
//             .texts = {.exists_code = "my_journal_exists",
//                       .exists = "my journal already exists",
//                       .corrupt_code = "my_journal_corrupt",
//                       .corrupt = "my journal is corrupt"}},
//            {EncodeMy, DecodeMy, ValidateMy});
//   3. Call kMyJournal.Create(record), Replace, Load, Remove; Path() where
//      the path itself is needed. A store whose path is given (not in the
//      data folder) uses the *At forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/result.h"

namespace vx {

// A journal is a few hundred bytes; anything past this is not one.
inline constexpr std::uint64_t kJournalMaxBytes = 65536;

// The code of a blank ProgramData, whatever the text names it.
inline constexpr std::string_view kProgramDataNotSet = "program_data_not_set";

// The data folder under ProgramData (trimmed of white space); nothing when
// the variable is blank, or (with `require_absolute`) not absolute.
std::optional<std::string> ProductDataFolder(bool require_absolute = false);

// How the temporary file of a write is named.
enum class JournalTempName {
  kProcessId,  // the path, ".tmp-" and this process's id
  kRandom,     // `temp_prefix` (or the file name and ".tmp-") and random digits
};

// The texts a journal's failures carry, with their stable codes.
struct JournalTexts {
  std::string_view program_data_not_set = "ProgramData is not set";
  std::string_view exists_code;
  std::string_view exists;
  std::string_view corrupt_code;
  std::string_view corrupt;         // "<corrupt>: <decoder's text>"
  std::string_view remove_failure;  // wraps a failed delete; empty: as it is
  // The forced removal's own text for a ProgramData not set; empty: "ProgramData
  // is not set".
  std::string_view force_remove_program_data_not_set;
  // Wrap Create's failures to make (or protect) the folder and to look
  // for a journal already there; empty: as they are.
  std::string_view folder_failure;
  std::string_view check_failure;
  // Wraps a failure to protect the temporary file; empty: as it is.
  std::string_view protect_failure;
};

struct JournalFile {
  std::string_view file_name;
  JournalTempName temp_name = JournalTempName::kProcessId;
  std::string_view temp_prefix;  // for kRandom; empty: the file name and ".tmp-"
  // Create resolves the path before validating (otherwise after).
  bool path_before_validation = false;
  // A ProgramData that is not absolute counts as not set: a relative one
  // would put the journal wherever the process happens to run.
  bool require_absolute_program_data = false;
  // Loads open the journal itself, never what a link there points to, and
  // refuse one that is a link or a folder.
  bool refuse_links = false;
  // Protects the data folder once it is made and each temporary file right
  // after its creation, before anything is written into them; its error
  // abandons the write. Null: the inherited access list, which a later
  // protection of the data folder (one that passes nothing on) takes away,
  // shutting the journal to every reader; a journal another run must read
  // sets it.
  Error (*protect)(std::string_view path) = nullptr;
  // What each step of a write wraps its failure in.
  fs::AtomicWriteSteps steps;
  JournalTexts texts;
};

// The steps every journal shares, on its text.
Result<std::string> JournalPath(const JournalFile& file);
// The temporary name a write of this process uses (kProcessId).
std::string JournalTempPath(std::string_view path);
// Exclusive temporary file, flush, write-through move (replacing only with
// `replace`); any failure removes the temporary file and leaves `path` as
// it was. Errors come unwrapped.
Error WriteJournalText(const JournalFile& file, std::string_view path, std::string_view data,
                       bool replace);
// Makes the folder; `exists` when a journal is there (it is not touched), a
// failed look-up as it is; then writes without replace.
Error CreateJournalText(const JournalFile& file, std::string_view path, std::string_view data);

struct JournalText {
  std::optional<std::string> text;  // none when the file is absent
  Error error;                      // a read failure other than absence
};
// Sweeps the stale temporary files, then reads at most kJournalMaxBytes.
JournalText ReadJournalText(const JournalFile& file, std::string_view path);
// A journal already gone counts as removed.
Error RemoveJournalAt(const JournalFile& file, std::string_view path);
// Deletes the file in the data folder without reading it ("ProgramData is
// not set", or the file's own text, when the variable is blank).
Error ForceRemoveJournal(const JournalFile& file);

template <class Record>
struct JournalCodec {
  std::string (*encode)(const Record&);
  Result<Record> (*decode)(std::string_view);
  Error (*validate)(const Record&);
};

template <class Record>
struct LoadedJournal {
  std::optional<Record> journal;  // none when the file is absent
  std::string path;               // empty only when the path failed
  Error error;
};

template <class Record>
class Journal {
 public:
  Journal(JournalFile file, JournalCodec<Record> codec) : file_(file), codec_(codec) {}

  const JournalFile& file() const { return file_; }
  Result<std::string> Path() const { return JournalPath(file_); }

  // Validates, makes the data folder, and writes only when no journal is
  // there.
  Error Create(const Record& r) const {
    if (!file_.path_before_validation) {
      if (Error err = codec_.validate(r)) return err;
    }
    auto path = Path();
    if (!path.ok()) return path.error();
    if (file_.path_before_validation) {
      if (Error err = codec_.validate(r)) return err;
    }
    return CreateJournalText(file_, *path, codec_.encode(r));
  }
  // Validates and overwrites; the folder must exist.
  Error Replace(const Record& r) const {
    if (Error err = codec_.validate(r)) return err;
    auto path = Path();
    if (!path.ok()) return path.error();
    return Write(*path, /*replace=*/true, r);
  }
  Error Write(std::string_view path, bool replace, const Record& r) const {
    return WriteJournalText(file_, path, codec_.encode(r), replace);
  }
  // The corrupt text for a file that is not a journal, the validation
  // error for one that is not valid.
  LoadedJournal<Record> Load() const {
    auto path = Path();
    if (!path.ok()) return {.error = path.error()};
    return LoadAt(*path);
  }
  LoadedJournal<Record> LoadAt(std::string_view path) const {
    LoadedJournal<Record> out{.path = std::string(path)};
    JournalText read = ReadJournalText(file_, path);
    if (!read.text) {
      out.error = read.error;
      return out;
    }
    auto journal = codec_.decode(*read.text);
    if (!journal.ok()) {
      out.error = WrapCode(file_.texts.corrupt_code, journal.error(), file_.texts.corrupt);
      return out;
    }
    if (Error err = codec_.validate(*journal)) {
      out.error = err;
      return out;
    }
    out.journal = std::move(*journal);
    return out;
  }
  Error Remove() const {
    auto path = Path();
    if (!path.ok()) return path.error();
    return RemoveJournalAt(file_, *path);
  }
  Error ForceRemove() const { return ForceRemoveJournal(file_); }

 private:
  JournalFile file_;
  JournalCodec<Record> codec_;
};

}  // namespace vx
