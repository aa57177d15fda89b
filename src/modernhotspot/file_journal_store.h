// The attempt journal on disk: one small JSON file, checked against the
// stage rules on every read and before every write, replaced atomically
// with a write-through move, readable and writable by the system and
// administrators only. The file on disk is always the truth: nothing is
// cached between operations, and a journal handed out is a copy.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "modernhotspot/journal_store.h"

namespace vx::modernhotspot {

// The two files of this form, in the data folder.
inline constexpr std::string_view kModernHotspotJournalFile = "modern-hotspot-v2.json";
inline constexpr std::string_view kGatewayRoutePinsJournalFile = "gateway-route-pins-v1.json";

class FileJournalStore final : public JournalStore {
 public:
  // The path trimmed and cleaned; "empty journal path" when blank. Nothing
  // is read or created yet.
  static Result<std::shared_ptr<FileJournalStore>> New(std::string_view path);

  const std::string& path() const { return path_; }

  Error Create(const Journal& journal) override;
  Error DeleteStopped(uint64_t generation) override;
  // Sweeps the temporary files killed writers left beside the journal
  // first (never one a live writer holds open).
  Result<std::optional<Journal>> Load() override;
  Result<Journal> ResolveProfile(uint64_t generation, const OwnedArtifacts& owned,
                                 const std::string& ssid_sha256, WallTime now) override;
  Result<Journal> Transition(uint64_t generation, const Stage& stage, WallTime now) override;
  Error ForceDelete() override;

 private:
  explicit FileJournalStore(std::string path) : path_(std::move(path)) {}

  Result<std::optional<Journal>> ReadLocked() const;
  // The journal of `generation`, for a change: missing and mismatched
  // journals refused.
  Result<Journal> ReadForChangeLocked(uint64_t generation) const;
  Error WriteLocked(const Journal& journal, bool replace, std::string_view commit) const;

  const std::string path_;
  std::mutex mu_;
};

inline Result<std::shared_ptr<FileJournalStore>> NewFileJournalStore(std::string_view path) {
  return FileJournalStore::New(path);
}

// Gives the file or folder the protected access list "D:P(A;;FA;;;SY)
// (A;;FA;;;BA)": full access for the system and the Administrators group,
// nothing inherited; owner, group and audit list unchanged.
Error SecureJournalPath(std::string_view path);

}  // namespace vx::modernhotspot
