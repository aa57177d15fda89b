// The folders above a credentials file, held open from just below the
// volume root down to the file's own, without sharing deletion: while they
// are held no process can rename, move or remove any of them, so the path
// keeps leading where it was checked.
#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"
#include "win/handles.h"

namespace vx::cmd {

// Closes the last opened first.
void CloseHandles(std::vector<win::UniqueHandle>& handles);

// Handles that CloseHandles closes when they go.
class HeldHandles {
 public:
  HeldHandles() = default;
  HeldHandles(HeldHandles&&) = default;
  HeldHandles& operator=(HeldHandles&&) = delete;
  ~HeldHandles() { CloseHandles(handles_); }

  void Add(win::UniqueHandle handle) { handles_.push_back(std::move(handle)); }
  // The last one added.
  win::HANDLE Last() const { return handles_.back().get(); }
  std::size_t size() const { return handles_.size(); }

 private:
  std::vector<win::UniqueHandle> handles_;
};

// Refuses a path without a volume or directly in the volume's root ("...
// must be inside a protected directory below the volume root"); holds each
// folder of the chain (a failed open is "lock credentials parent chain:
// <cause>", a failed inspection "inspect credentials parent chain:
// <cause>"), each a folder and no reparse point ("credentials parent chain
// must contain only non-reparse directories"); the file's own folder must
// carry the protected list (canonical_acl.h, label "credentials parent
// directory"). On any failure nothing stays held.
Result<HeldHandles> LockCredentialParentChain(std::string_view path);

}  // namespace vx::cmd
