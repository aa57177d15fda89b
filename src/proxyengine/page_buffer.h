// A buffer of whole pages from the system, given back to it when the
// buffer goes. The relay's buffers come and go with the flows that move
// bytes, and a heap would keep for itself every one that ever was: after
// a thousand flows it held 60 MB that none of them used any more.
#pragma once

#include <cstddef>
#include <utility>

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

}  // namespace vx::proxyengine
