#include "win/sim/core/handle_table.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace vx::win::sim {
namespace {

struct Table {
  std::mutex mu;
  std::uintptr_t next = 4;
  std::map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
};

Table& TheTable() {
  static Table t;
  return t;
}

std::uintptr_t Key(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h); }

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  Table& t = TheTable();
  std::lock_guard lock(t.mu);
  std::uintptr_t id = t.next;
  t.next += 4;
  t.objects.emplace(id, std::move(object));
  return reinterpret_cast<HANDLE>(id);
}

std::shared_ptr<KernelObject> FindHandle(HANDLE h) {
  Table& t = TheTable();
  std::lock_guard lock(t.mu);
  auto it = t.objects.find(Key(h));
  return it == t.objects.end() ? nullptr : it->second;
}

bool AnyHandle(const std::function<bool(const KernelObject&)>& pred) {
  Table& t = TheTable();
  std::lock_guard lock(t.mu);
  for (const auto& [id, object] : t.objects) {
    if (pred(*object)) return true;
  }
  return false;
}

bool RemoveHandle(HANDLE h) {
  std::shared_ptr<KernelObject> doomed;  // destroyed outside the table lock
  Table& t = TheTable();
  std::lock_guard lock(t.mu);
  auto it = t.objects.find(Key(h));
  if (it == t.objects.end()) return false;
  doomed = std::move(it->second);
  t.objects.erase(it);
  return true;
}

void ForgetHandles() {
  std::map<std::uintptr_t, std::shared_ptr<KernelObject>> doomed;
  Table& t = TheTable();
  std::lock_guard lock(t.mu);
  doomed.swap(t.objects);
}

}  // namespace vx::win::sim
