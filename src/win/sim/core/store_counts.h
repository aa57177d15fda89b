// A count of stores per state file name, shared by every process of the
// machine: a table mapped from the lock file, raised under the machine lock
// before each store. A process that read a file knows it unchanged while
// its count is, even when the host hands a later replace the same inode.
// Names share a slot when they hash alike, which only costs a reread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vx::win::sim {

class StoreCounts {
 public:
  StoreCounts() = default;
  StoreCounts(StoreCounts&& o) noexcept;
  StoreCounts& operator=(StoreCounts&& o) noexcept;
  StoreCounts(const StoreCounts&) = delete;
  StoreCounts& operator=(const StoreCounts&) = delete;
  ~StoreCounts();

  // Maps the table from the locked lock file `fd`, growing it to the
  // table's size. "" or what went wrong.
  std::string Map(int fd);
  bool mapped() const { return slots_ != nullptr; }

  // 0 while unmapped (a machine being made): nothing is kept of it then.
  std::uint64_t Of(std::string_view name) const;
  // Raises the count of `name`: the mapped table, not this object, changes.
  void Raise(std::string_view name) const;

 private:
  static constexpr std::size_t kSlots = 512;
  static std::size_t SlotOf(std::string_view name);
  void Unmap();

  std::uint64_t* slots_ = nullptr;
};

}  // namespace vx::win::sim
