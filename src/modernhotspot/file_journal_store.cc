/*
 * Keeps one attempt's journal in a file and guards each change to it. A change reads and validates
 * the file, checks generation and stage, edits the copy in memory, validates it again and writes
 * it through a temporary file in the same folder. Public operations take mu_ once and then call
 * the Locked helpers, which expect it held; since std::mutex is not recursive, a public operation
 * must not call another one. The mutex covers this object alone, not a second store or process on
 * the same path.
 */
#include "modernhotspot/file_journal_store.h"

#include <algorithm>
#include <cstring>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "base/random.h"
#include "base/strcat.h"
#include "base/text.h"
#include "base/winpath.h"
#include "modernhotspot/identity.h"
#include "modernhotspot/journal_codec.h"
#include "modernhotspot/journal_rules.h"
#include "win/errors.h"
#include "win/security.h"

namespace vx::modernhotspot {
namespace {

constexpr std::string_view kJournalSddl = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";
// Shared by TempPath and the sweep in Load: a temporary file named in any other way would not be
// found by the sweep.
constexpr std::string_view kTempPrefix = ".modern-hotspot.tmp-";

Error Oversized() { return MakeError("modern hotspot journal is oversized"); }

// Puts the temporary file in the journal's own folder, where Load sweeps and where the final move
// stays within one folder. The name ends in eight random bytes read as a decimal number, for
// example ".modern-hotspot.tmp-42" for 42.
Result<std::string> TempPath(std::string_view journal_path) {
  auto bytes = RandomBytes(sizeof(uint64_t));
  if (!bytes.ok()) return bytes.error();
  uint64_t n = 0;
  std::memcpy(&n, bytes->data(), sizeof n);
  return winpath::Join(winpath::Dir(journal_path), StrCat(kTempPrefix, n));
}

}  // namespace

Error SecureJournalPath(std::string_view path) {
  auto sd = win::ConvertStringSecurityDescriptorToSecurityDescriptorW(kJournalSddl);
  if (!sd.ok()) return Wrap(Win32Error(sd.error), "parse journal SDDL");
  // The DACL pointer refers into the descriptor, so sd must stay alive until SetNamedSecurityInfoW
  // has returned.
  auto dacl = win::GetSecurityDescriptorDacl(sd.value);
  if (!dacl.ok()) return Wrap(Win32Error(dacl.error), "journal SDDL DACL");
  // Windows reads a null DACL as full access for everyone, so applying one would open the journal
  // instead of closing it.
  if (!dacl.value.present || dacl.value.dacl == nullptr) {
    return Wrap(Win32Error(win::ERROR_OBJECT_NOT_FOUND), "journal SDDL DACL");
  }
  // The error comes back as the return value, not through GetLastError. Owner, group and audit
  // list are passed as null because the flags do not name them.
  win::DWORD code = win::SetNamedSecurityInfoW(
      path, win::SE_FILE_OBJECT,
      win::DACL_SECURITY_INFORMATION | win::PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
      dacl.value.dacl, nullptr);
  if (code != 0) return Wrap(Win32Error(code), "set protected journal DACL");
  return {};
}

Result<std::shared_ptr<FileJournalStore>> FileJournalStore::New(std::string_view path) {
  std::string_view trimmed = TrimSpace(path);
  if (trimmed.empty()) return MakeError("empty journal path");
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<FileJournalStore>(new FileJournalStore(winpath::Clean(trimmed)));
}

// Needs mu_ held. A file that does not exist is an empty optional, not an error; a file that is
// too large, does not decode or breaks the stage rules is an error.
Result<std::optional<Journal>> FileJournalStore::ReadLocked() const {
  auto text = fs::ReadFile(path_, kJournalMaxBytes);
  if (!text.ok()) {
    if (fs::IsNotExist(text.error())) return std::optional<Journal>();
    if (text.error().code() == "file_too_large") return Oversized();
    return text.error();
  }
  auto journal = DecodeJournal(*text);
  if (!journal.ok()) return journal.error();
  if (Error err = ValidateJournal(*journal)) return err;
  return std::optional<Journal>(std::move(*journal));
}

Result<Journal> FileJournalStore::ReadForChangeLocked(uint64_t generation) const {
  auto current = ReadLocked();
  if (!current.ok()) return current.error();
  if (!current->has_value()) return MakeError("modern hotspot journal missing");
  // Keeps a caller that still holds an earlier attempt's generation from changing the record of
  // another attempt.
  if ((*current)->generation != generation) {
    return MakeError("modern hotspot journal generation mismatch");
  }
  return std::move(**current);
}

Error FileJournalStore::WriteLocked(const Journal& journal, bool replace,
                                    std::string_view commit) const {
  std::string data = EncodeJournal(journal);
  // Checked before writing too: a journal no reader accepts would strand
  // the attempt it records.
  if (data.size() > kJournalMaxBytes) return Oversized();
  // Runs on every write, before the temporary file is created, so the folder has its access list
  // before new content enters it.
  if (Error err = SecureJournalPath(winpath::Dir(path_))) {
    return Wrap(err, "secure journal directory");
  }
  auto temp = TempPath(path_);
  if (!temp.ok()) return temp.error();
  fs::AtomicWriteOptions options{
      .replace = replace,
      .temp_path = *temp,
      .on_temp_created =
          [](std::string_view temp_path) {
            // Windows has no mode bits to narrow: the access list is what
            // keeps others out.
            Error err = SecureJournalPath(temp_path);
            return err ? Wrap(err, "secure journal temporary file") : Error();
          },
      .steps = {.publish = commit},
  };
  if (Error err = fs::WriteFileAtomic(path_, data, options)) return err;
  (void)fs::RemoveIfExists(*temp);
  return {};
}

Result<std::optional<Journal>> FileJournalStore::Load() {
  std::lock_guard lk(mu_);
  // A writer killed before its move leaves its temporary file behind; a
  // live writer holds its own open, so the sweep leaves that one alone.
  (void)fs::RemoveStaleTemps(winpath::Dir(path_), kTempPrefix);
  // The result of the sweep is dropped, so a failed cleanup does not keep the journal from being
  // read.
  return ReadLocked();
}

Error FileJournalStore::Create(const Journal& journal) {
  std::lock_guard lk(mu_);
  if (Error err = ValidateJournal(journal)) return err;
  // The existing file is not read, so even a corrupt journal blocks a create until it is removed.
  auto there = fs::Stat(path_);
  if (there.ok()) return MakeError("modern hotspot journal already exists");
  // Any other failure leaves it unknown whether a journal is there, so it is not taken as a free
  // path.
  if (!fs::IsNotExist(there.error())) return there.error();
  std::string dir = winpath::Dir(path_);
  if (Error err = fs::MkdirAll(dir)) return err;
  if (Error err = SecureJournalPath(dir)) return Wrap(err, "secure journal directory");
  return WriteLocked(journal, /*replace=*/false, "commit journal create");
}

Result<Journal> FileJournalStore::Transition(uint64_t generation, const Stage& stage,
                                             WallTime now) {
  std::lock_guard lk(mu_);
  auto journal = ReadForChangeLocked(generation);
  if (!journal.ok()) return journal.error();
  // Repeating a transition succeeds without a write and leaves updated_at as it was.
  if (journal->stage == stage) return std::move(*journal);
  if (!ValidTransition(journal->stage, stage)) {
    return MakeError(
        StrCat("invalid journal transition ", journal->stage.str(), " -> ", stage.str()));
  }
  journal->stage = stage;
  // A wall clock set back must not make the record unreadable.
  journal->updated_at = std::max(now, journal->updated_at.value_or(now));
  if (Error err = ValidateJournal(*journal)) return err;
  if (Error err = WriteLocked(*journal, /*replace=*/true, "commit journal transition")) return err;
  return std::move(*journal);
}

Result<Journal> FileJournalStore::ResolveProfile(uint64_t generation, const OwnedArtifacts& owned,
                                                 const std::string& ssid_sha256, WallTime now) {
  std::lock_guard lk(mu_);
  auto journal = ReadForChangeLocked(generation);
  if (!journal.ok()) return journal.error();
  // Unlike Transition, a repeat is refused, because the first success has already moved the stage
  // on.
  if (journal->stage != kStagePinsActive) {
    return MakeError(StrCat("profile resolution requires ", Stage(kStagePinsActive).str(), ", got ",
                            journal->stage.str()));
  }
  // The comparison ignores order, so the same pins in another order pass, and the caller's order
  // is what gets stored.
  if (!SamePinSet(owned.pins, journal->owned.pins)) {
    return MakeError("profile resolution attempted to change owned pins");
  }
  journal->owned = owned;
  journal->ssid_sha256 = ssid_sha256;
  journal->stage = kStageProfileResolved;
  // With 12:00 stored and a now of 11:58, 12:00 stays; with no time stored, now is used.
  journal->updated_at = std::max(now, journal->updated_at.value_or(now));
  if (Error err = ValidateJournal(*journal)) return err;
  if (Error err = WriteLocked(*journal, /*replace=*/true, "commit journal profile resolution")) {
    return err;
  }
  return std::move(*journal);
}

Error FileJournalStore::DeleteStopped(uint64_t generation) {
  std::lock_guard lk(mu_);
  auto journal = ReadLocked();
  if (!journal.ok()) return journal.error();
  // Nothing to delete counts as success, so the call can be repeated.
  if (!journal->has_value()) return {};
  if ((*journal)->generation != generation || (*journal)->stage != kStageStopped) {
    return MakeError("refusing to delete live or foreign modern hotspot journal");
  }
  return fs::RemoveIfExists(path_);
}

// Skips reading and all checks, so it can also remove a journal that DeleteStopped cannot decode.
Error FileJournalStore::ForceDelete() {
  std::lock_guard lk(mu_);
  return fs::RemoveIfExists(path_);
}

}  // namespace vx::modernhotspot
