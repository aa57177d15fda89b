// A buffer of whole pages from the system, given back to it when the
// buffer goes. The relay's buffers come and go with the flows that move
// bytes, and a heap would keep for itself every one that ever was: after
// a thousand flows it held 60 MB that none of them used any more.
//
// A thread that moves bytes for many flows keeps the buffers its flows
// let go as spares (PageSpares), for their next reads and writes: a
// buffer given back to the system and taken anew costs the system its
// pages again.
#pragma once

#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

namespace vx::proxyengine {

class PageBuffer {
 public:
  PageBuffer() = default;
  // Empty when the system has none to give. Its bytes are not cleared:
  // what is read is written first.
  static PageBuffer Allocate(std::size_t size);
  ~PageBuffer();
  PageBuffer(PageBuffer&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  PageBuffer& operator=(PageBuffer&& o) noexcept {
    PageBuffer gone(std::move(*this));
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    return *this;
  }

  char* get() const { return data_; }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }
  void reset() { PageBuffer gone(std::move(*this)); }

 private:
  PageBuffer(char* data, std::size_t size) : data_(data), size_(size) {}
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The spares of the thread that made it, while it lives: buffers that
// thread lets go wait here for its next Allocate of their size.
class PageSpares {
 public:
  PageSpares();
  ~PageSpares();  // every spare goes back to the system
  PageSpares(const PageSpares&) = delete;
  PageSpares& operator=(const PageSpares&) = delete;

  // Once a turn of the thread, with the flows it carries: at most four
  // spares a flow (each direction's buffer and a proxy stream's two), the
  // oldest giving way to a newer one; spares not taken for a second go
  // back, and all of them once the thread carries none.
  void Trim(std::size_t flows, std::chrono::steady_clock::time_point now);
  bool empty() const { return spare_.empty(); }

 private:
  friend class PageBuffer;
  struct Spare {
    char* data;
    std::size_t size;
  };
  char* Take(std::size_t size);
  bool Keep(char* data, std::size_t size);
  void Release(std::size_t from);  // the newest, from index `from` on
  void ReleaseOldest(std::size_t n);

  std::vector<Spare> spare_;
  std::size_t limit_ = 0;
  std::size_t unused_ = 0;  // the fewest spares held since `since_`
  std::chrono::steady_clock::time_point since_;
};

}  // namespace vx::proxyengine
