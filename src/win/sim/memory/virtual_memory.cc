// Regions are the host's anonymous mappings; the sizes are kept here, as
// the system keeps them for a region's release.
#include <sys/mman.h>

#include <mutex>
#include <unordered_map>

#include "win/errors.h"
#include "win/memoryapi.h"

namespace vx::win {
namespace {

struct Regions {
  std::mutex mu;
  std::unordered_map<void*, std::size_t> sizes;  // guarded by mu
};

Regions& TheRegions() {
  static auto* regions = new Regions();  // outlives every static that frees
  return *regions;
}

}  // namespace

WinResult<void*> VirtualAlloc(void* address, std::size_t size, DWORD allocation_type,
                              DWORD protect) {
  if (address != nullptr || size == 0 || allocation_type != (MEM_COMMIT | MEM_RESERVE) ||
      protect != PAGE_READWRITE) {
    return {nullptr, ERROR_INVALID_PARAMETER};
  }
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return {nullptr, ERROR_NOT_ENOUGH_MEMORY};
  Regions& r = TheRegions();
  std::lock_guard lock(r.mu);
  r.sizes.emplace(p, size);
  return {p, 0};
}

DWORD VirtualFree(void* address, std::size_t size, DWORD free_type) {
  if (free_type != MEM_RELEASE || size != 0) return ERROR_INVALID_PARAMETER;
  std::size_t length;
  {
    Regions& r = TheRegions();
    std::lock_guard lock(r.mu);
    auto it = r.sizes.find(address);
    if (it == r.sizes.end()) return ERROR_INVALID_ADDRESS;
    length = it->second;
    r.sizes.erase(it);
  }
  ::munmap(address, length);
  return 0;
}

}  // namespace vx::win
