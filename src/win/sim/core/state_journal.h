// A family's state kept as two files of the machine folder, so that a small
// change costs what it changes: the state file (a pretty-printed JSON
// document a person can read) as of its last rewrite, and its journal, one
// line per store since, each the JSON array of what that store changed. A
// store appends its line (no fsync: the machine does not model power loss);
// once the journal outgrows the state file (and a floor), the next store
// folds it into a rewritten state file and starts a new journal.
//
// A line counts once its line feed is there, so a store killed halfway
// leaves the state before it, and the next store cuts the fragment off. The
// journal's first line names the id the state file carries under "journal":
// the journal of another id (a state file rewritten since, or by hand) is
// not read. Each process keeps what it read (a process cache) and reads
// only the lines added since, known by the count of stores to the journal
// (store_counts.h); the state file's own stamp (state_cache.h) tells when
// to read everything again. Callers hold the machine session.
//
// A family describes its state by a codec:
//   using State = ...;
//   static constexpr std::string_view kFile, kJournal;  // names in the folder
//   static constexpr int kFormat;
//   static State Absent(const Machine&);          // the state without a file
//   static void Encode(const State&, nlohmann::json* doc);  // adds its keys
//   static State Decode(const nlohmann::json& doc);         // may throw
//   // What changed from `from` to `to`, as a JSON array; empty for nothing.
//   // Comparing may find changes where there are none (a field the file
//   // does not keep), never the other way round.
//   static nlohmann::json Diff(const State& from, const State& to);
//   static void Apply(const nlohmann::json& changes, State* state);  // may throw
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/sim/core/machine.h"
#include "win/sim/core/state_cache.h"

namespace vx::win::sim {

namespace journal_detail {

// A journal that grows past the larger of this and its state file is
// folded into the state file by the next store.
inline constexpr off_t kMinFoldBytes = off_t{64} << 10;

struct StateDocument {
  bool found = false;
  nlohmann::json doc;
  std::string id;  // its "journal"; "" when it has none
  std::string error;
};
// The state file of `format`; an absent file is no document and no error.
StateDocument ReadStateDocument(const std::string& path, int format);

struct JournalLines {
  std::vector<nlohmann::json> changes;  // one array per whole line, in order
  off_t end = 0;                        // after the last whole line
  std::string error;
};
// The lines of the journal at `path` after `offset`, which is 0 or the end
// of a whole line already read from the journal of `id`. From 0, a journal
// whose first line does not name `id` has no lines (end 0).
JournalLines ReadJournal(const std::string& path, std::string_view id, off_t offset);

// Writes `line` (one line, its line feed included) at `offset` of the
// journal, the end of its last whole line (0: a journal begun afresh for
// `id`), cutting off whatever a killed store left after it. The new end, or
// what went wrong.
struct Appended {
  off_t end = 0;
  std::string error;
};
Appended AppendJournal(const std::string& path, std::string_view id, off_t offset,
                       std::string_view line);

// A fresh id for a rewritten state file.
std::string NewJournalId();
// `doc` to the state file at `path`, then the journal at `journal_path`
// gone. "" or what went wrong.
std::string RewriteStateFile(const std::string& path, const std::string& journal_path,
                             const nlohmann::json& doc);
// `*value` as a read of the files gives it back: text that is not UTF-8 is
// written with U+FFFD in place of what cannot be read, so the writer keeps
// that too, not the bytes it was given.
void AsWritten(nlohmann::json* value);
// One line of changes; "" when they cannot be encoded.
std::string ChangesLine(const nlohmann::json& changes);

}  // namespace journal_detail

template <class Codec>
class JournaledState {
 public:
  using State = typename Codec::State;

  // The state as stored, brought up to date; `*found` tells whether the
  // state file exists (an absent one is Codec::Absent). The pointer is good
  // until the next call. "" or what went wrong.
  std::string Current(const Machine& m, const State** state, bool* found) {
    std::optional<StateStamp> file = StampStateFile(m, Codec::kFile);
    const std::uint64_t journal_stores = m.store_counts.Of(Codec::kJournal);
    if (kept_ && file && kept_->file && *kept_->file == *file) {
      if (kept_->journal_stores == journal_stores || CatchUp(m, journal_stores)) {
        *state = &kept_->state;
        *found = kept_->found;
        return {};
      }
    }
    kept_.reset();
    Kept read{.file = file, .journal_stores = journal_stores};
    if (std::string err = ReadAll(m, &read); !err.empty()) return err;
    kept_ = std::move(read);
    *state = &kept_->state;
    *found = kept_->found;
    return {};
  }

  // Makes `next` the stored state: the changes from the stored one appended
  // to the journal, or the whole state file rewritten when there is none
  // yet, it cannot be read, or the journal has grown past the fold. What is
  // kept after is what a read of the files gives. "" or what went wrong.
  std::string Store(const Machine& m, const State& next) {
    const State* stored = nullptr;
    bool found = false;
    // A state file of no journal (made by hand) is rewritten with one.
    if (!Current(m, &stored, &found).empty() || !found || !kept_->file || kept_->id.empty()) {
      return Rewrite(m, next);
    }
    nlohmann::json changes = Codec::Diff(*stored, next);
    if (changes.empty()) return {};
    journal_detail::AsWritten(&changes);
    std::string line = journal_detail::ChangesLine(changes);
    if (line.empty()) return Rewrite(m, next);
    Kept& kept = *kept_;
    const off_t fold = std::max(journal_detail::kMinFoldBytes, kept.file->size);
    // Folded: the state written whole, as the journal would have given it.
    if (kept.end + static_cast<off_t>(line.size()) > fold) return Rewrite(m, next);
    // Raised first: a store killed halfway leaves no process trusting what
    // it kept.
    NoteStateStore(m, Codec::kJournal);
    journal_detail::Appended appended =
        journal_detail::AppendJournal(MachineFile(m, Codec::kJournal), kept.id, kept.end, line);
    if (!appended.error.empty()) {
      kept_.reset();
      return appended.error;
    }
    try {
      Codec::Apply(changes, &kept.state);
    } catch (const std::exception&) {
      // Stored, but not what this process can follow: read it afresh.
      kept_.reset();
      return {};
    }
    kept.end = appended.end;
    kept.journal_stores = m.store_counts.Of(Codec::kJournal);
    // The counts may share a slot: the state file's stamp moves with it.
    kept.file = StampStateFile(m, Codec::kFile);
    if (!kept.file) kept_.reset();
    return {};
  }

 private:
  struct Kept {
    std::optional<StateStamp> file;  // null: nothing to trust (a machine being made)
    std::uint64_t journal_stores = 0;
    bool found = false;
    std::string id;
    off_t end = 0;
    State state;
  };

  std::string ReadAll(const Machine& m, Kept* read) {
    std::string path = MachineFile(m, Codec::kFile);
    journal_detail::StateDocument file = journal_detail::ReadStateDocument(path, Codec::kFormat);
    if (!file.error.empty()) return file.error;
    read->found = file.found;
    if (!file.found) {
      read->state = Codec::Absent(m);
      return {};
    }
    read->id = file.id;
    try {
      read->state = Codec::Decode(file.doc);
    } catch (const std::exception& e) {
      return path + ": " + e.what();
    }
    if (read->id.empty()) return {};
    std::string journal = MachineFile(m, Codec::kJournal);
    journal_detail::JournalLines lines = journal_detail::ReadJournal(journal, read->id, 0);
    if (!lines.error.empty()) return lines.error;
    if (std::string err = ApplyLines(journal, lines, &read->state); !err.empty()) return err;
    read->end = lines.end;
    return {};
  }

  // The lines another process appended since; false when they cannot be
  // read or followed, and everything is read again.
  bool CatchUp(const Machine& m, std::uint64_t journal_stores) {
    std::string journal = MachineFile(m, Codec::kJournal);
    journal_detail::JournalLines lines =
        journal_detail::ReadJournal(journal, kept_->id, kept_->end);
    if (!lines.error.empty() || !ApplyLines(journal, lines, &kept_->state).empty()) return false;
    kept_->end = lines.end;
    kept_->journal_stores = journal_stores;
    return true;
  }

  static std::string ApplyLines(const std::string& journal,
                                const journal_detail::JournalLines& lines, State* state) {
    try {
      for (const nlohmann::json& changes : lines.changes) Codec::Apply(changes, state);
    } catch (const std::exception& e) {
      return journal + ": " + e.what();
    }
    return {};
  }

  std::string Rewrite(const Machine& m, const State& state) {
    kept_.reset();
    nlohmann::json doc = {{"format", Codec::kFormat}, {"journal", journal_detail::NewJournalId()}};
    try {
      Codec::Encode(state, &doc);
      journal_detail::AsWritten(&doc);
    } catch (const std::exception& e) {
      return std::string(Codec::kFile) + ": " + e.what();
    }
    NoteStateStore(m, Codec::kFile);
    NoteStateStore(m, Codec::kJournal);
    if (std::string err = journal_detail::RewriteStateFile(MachineFile(m, Codec::kFile),
                                                           MachineFile(m, Codec::kJournal), doc);
        !err.empty()) {
      return err;
    }
    // What a read of the file gives, not the caller's state: some of it may
    // not be kept.
    Kept kept{.file = StampStateFile(m, Codec::kFile),
              .journal_stores = m.store_counts.Of(Codec::kJournal),
              .found = true,
              .id = doc.at("journal").get<std::string>()};
    if (!kept.file) return {};
    try {
      kept.state = Codec::Decode(doc);
    } catch (const std::exception&) {
      return {};
    }
    kept_ = std::move(kept);
    return {};
  }

  std::optional<Kept> kept_;
};

// The family's journaled state of `m` in this process; the caller holds
// the session.
template <class Codec>
JournaledState<Codec>& JournaledStateOf(const Machine& m) {
  return MachineCache<JournaledState<Codec>>(m);
}

}  // namespace vx::win::sim
