/*
 * Keeps a table of counters in a shared file mapping, so that a raise in one process is seen by
 * the others that mapped the same file. Map must succeed before counts mean anything: until then
 * Of gives 0 and Raise does nothing. The object owns its mapping, which a move hands over and the
 * destructor releases.
 */
#include "win/sim/core/store_counts.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace vx::win::sim {
namespace {

constexpr std::size_t kBytes = 512 * sizeof(std::uint64_t);

}  // namespace

StoreCounts::StoreCounts(StoreCounts&& o) noexcept : slots_(std::exchange(o.slots_, nullptr)) {}

StoreCounts& StoreCounts::operator=(StoreCounts&& o) noexcept {
  if (this != &o) {
    Unmap();
    slots_ = std::exchange(o.slots_, nullptr);
  }
  return *this;
}

StoreCounts::~StoreCounts() { Unmap(); }

void StoreCounts::Unmap() {
  // The pointer is nulled as it is released, so a second call does nothing.
  if (slots_ != nullptr) ::munmap(std::exchange(slots_, nullptr), kBytes);
}

std::string StoreCounts::Map(int fd) {
  static_assert(kSlots * sizeof(std::uint64_t) == kBytes);
  Unmap();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::string("stat the lock: ") + std::strerror(errno);
  // Grown with zeros: a new machine has stored nothing yet.
  if (static_cast<std::size_t>(st.st_size) < kBytes && ::ftruncate(fd, kBytes) != 0) {
    return std::string("grow the lock: ") + std::strerror(errno);
  }
  void* p = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return std::string("map the lock: ") + std::strerror(errno);
  slots_ = static_cast<std::uint64_t*>(p);
  return {};
}

std::size_t StoreCounts::SlotOf(std::string_view name) {
  // FNV-1a: the same in every binary that opens the machine.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : name) {
    // Where char is signed, a byte from 0x80 up would otherwise be sign-extended and pick another
    // slot.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return static_cast<std::size_t>(h % kSlots);
}

std::uint64_t StoreCounts::Of(std::string_view name) const {
  return slots_ != nullptr ? slots_[SlotOf(name)] : 0;
}

void StoreCounts::Raise(std::string_view name) const {
  // A plain increment, not an atomic one: two processes raising at once could lose a count, hence
  // the machine lock.
  if (slots_ != nullptr) ++slots_[SlotOf(name)];
}

}  // namespace vx::win::sim
