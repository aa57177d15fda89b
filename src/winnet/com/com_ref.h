// One owned COM reference: released when the holder goes, so every path
// out of a COM scope gives its objects back in reverse order of taking.
#pragma once

#include <utility>

#include "win/com.h"

namespace vx::winnet {

template <class T>
class ComRef {
 public:
  ComRef() = default;
  // Takes over the reference `p` carries.
  explicit ComRef(T* p) : p_(p) {}
  ComRef(ComRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComRef& operator=(ComRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Where a call that hands out a reference puts it; anything held before
  // is released first.
  T** put() {
    reset();
    return &p_;
  }
  // Lets go of the reference without releasing it: the caller owns it now.
  T* release() { return std::exchange(p_, nullptr); }
  void reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }

 private:
  T* p_ = nullptr;
};

}  // namespace vx::winnet
