/*
 * Owns the memory handed out to callers, in one process-wide map from the address a caller was
 * given to its block. Keeping a block moves its ownership into the map, releasing it erases the
 * entry and destroys the block, and the outstanding count is the map's size. One mutex guards all
 * three.
 */
#include "win/sim/filtering/fwpm_memory.h"

#include <map>
#include <mutex>

#include "win/sim/filtering/fwpm_testing.h"

namespace vx::win::sim {
namespace {

struct Blocks {
  std::mutex mu;
  std::map<const void*, std::unique_ptr<FwpmBlock>> by_address;
};

Blocks& AllBlocks() {
  // Never deleted, so calls made while static objects are destroyed at exit still find the map.
  static Blocks* const blocks = new Blocks;
  return *blocks;
}

}  // namespace

void KeepFwpmBlock(const void* handed_out, std::unique_ptr<FwpmBlock> block) {
  Blocks& blocks = AllBlocks();
  std::lock_guard lock(blocks.mu);
  blocks.by_address[handed_out] = std::move(block);
}

bool ReleaseFwpmBlock(const void* handed_out) {
  Blocks& blocks = AllBlocks();
  // Declared before the lock because locals are destroyed in reverse order.
  std::unique_ptr<FwpmBlock> gone;  // destroyed outside the lock
  std::lock_guard lock(blocks.mu);
  auto it = blocks.by_address.find(handed_out);
  if (it == blocks.by_address.end()) return false;
  gone = std::move(it->second);
  blocks.by_address.erase(it);
  return true;
}

int OutstandingFwpmMemory() {
  Blocks& blocks = AllBlocks();
  std::lock_guard lock(blocks.mu);
  return static_cast<int>(blocks.by_address.size());
}

}  // namespace vx::win::sim
