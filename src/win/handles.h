// Kernel object handles: CloseHandle and an owning wrapper.
#pragma once

#include <utility>

#include "win/types.h"

namespace vx::win {

// ERROR_SUCCESS, or ERROR_INVALID_HANDLE for a handle that is not open.
// The handle is closed even when the call reports an error: a failed close
// is not retried.
DWORD CloseHandle(HANDLE handle);

// Owns one handle; closes it on every way out.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, INVALID_HANDLE_VALUE)) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const noexcept { return h_; }
  bool valid() const noexcept { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  // Closes now and reports the close's own result.
  DWORD Close() {
    if (!valid()) return 0;
    return CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE));
  }
  void reset() { (void)Close(); }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

}  // namespace vx::win
