// Memory the filtering engine's enumerations hand out: one block per Enum0
// call, this process's until FwpmFreeMemory0 gives it back. Blocks are
// kept by the address handed out, so a release finds its block whatever
// the caller's pointer type.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/fwpm.h"
#include "win/sim/core/utf16.h"

namespace vx::win::sim {

class FwpmBlock {
 public:
  virtual ~FwpmBlock() = default;
};

// The entries of one Enum0 call with the texts and keys they point into;
// `pointers` is the array handed out.
template <class Entry>
class FwpmEntryBlock final : public FwpmBlock {
 public:
  std::vector<Entry> entries;
  std::vector<Entry*> pointers;

  // UTF-16 copies that stay put while the block lives (null for absent).
  const char16_t* Text(const std::optional<std::string>& utf8);
  const GUID* Key(const GUID& guid) { return &keys_.emplace_back(guid); }

 private:
  std::deque<std::u16string> texts_;
  std::deque<GUID> keys_;
};

template <class Entry>
const char16_t* FwpmEntryBlock<Entry>::Text(const std::optional<std::string>& utf8) {
  if (!utf8) return nullptr;
  return texts_.emplace_back(Utf8ToUtf16(*utf8)).c_str();
}

// Keeps `block` until `handed_out` is released.
void KeepFwpmBlock(const void* handed_out, std::unique_ptr<FwpmBlock> block);
// False when `handed_out` names no block.
bool ReleaseFwpmBlock(const void* handed_out);

}  // namespace vx::win::sim
