#include "win/sim/core/handle_table.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace vx::win::sim {
namespace {

// Sockets look their handle up on every send and receive, from every
// relay thread at once: one lock for the whole table made those threads
// queue for it. Ids are handed out in turn, so consecutive handles fall
// into different shards.
constexpr std::size_t kShards = 16;

// A cache line each: shards side by side would make threads that use
// different ones still contend for the line their locks share.
struct alignas(64) Shard {
  std::mutex mu;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
};

struct Table {
  std::atomic<std::uintptr_t> next{4};
  std::array<Shard, kShards> shards;
};

Table& TheTable() {
  static Table t;
  return t;
}

std::uintptr_t Key(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h); }

Shard& ShardOf(std::uintptr_t key) { return TheTable().shards[(key >> 2) % kShards]; }

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  const std::uintptr_t id = TheTable().next.fetch_add(4, std::memory_order_relaxed);
  Shard& s = ShardOf(id);
  std::lock_guard lock(s.mu);
  s.objects.emplace(id, std::move(object));
  return reinterpret_cast<HANDLE>(id);
}

std::shared_ptr<KernelObject> FindHandle(HANDLE h) {
  Shard& s = ShardOf(Key(h));
  std::lock_guard lock(s.mu);
  auto it = s.objects.find(Key(h));
  return it == s.objects.end() ? nullptr : it->second;
}

bool AnyHandle(const std::function<bool(const KernelObject&)>& pred) {
  for (Shard& s : TheTable().shards) {
    std::lock_guard lock(s.mu);
    for (const auto& [id, object] : s.objects) {
      if (pred(*object)) return true;
    }
  }
  return false;
}

bool RemoveHandle(HANDLE h) {
  std::shared_ptr<KernelObject> doomed;  // destroyed outside the shard's lock
  Shard& s = ShardOf(Key(h));
  std::lock_guard lock(s.mu);
  auto it = s.objects.find(Key(h));
  if (it == s.objects.end()) return false;
  doomed = std::move(it->second);
  s.objects.erase(it);
  return true;
}

void ForgetHandles() {
  for (Shard& s : TheTable().shards) {
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> doomed;
    std::lock_guard lock(s.mu);
    doomed.swap(s.objects);
  }
}

}  // namespace vx::win::sim
