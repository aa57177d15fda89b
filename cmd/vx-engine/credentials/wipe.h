// Clearing secrets from memory in a way the compiler may not drop as a
// dead store.
#pragma once

#include <span>
#include <string>

namespace vx::cmd {

void WipeBytes(std::span<char> bytes);

// The whole of the string's storage, also what lies past its end (a short
// string's bytes stay in place after a move), then empties it.
void WipeString(std::string& text);

// Clears `bytes` when it goes, unless let off first.
class ScopedWipe {
 public:
  explicit ScopedWipe(std::span<char> bytes) : bytes_(bytes) {}
  ~ScopedWipe() {
    if (armed_) WipeBytes(bytes_);
  }
  ScopedWipe(const ScopedWipe&) = delete;
  ScopedWipe& operator=(const ScopedWipe&) = delete;
  void Dismiss() { armed_ = false; }

 private:
  std::span<char> bytes_;
  bool armed_ = true;
};

}  // namespace vx::cmd
