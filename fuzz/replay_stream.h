// A peer's bytes as a stream: handed out in reads of the sizes given (in
// turn, again from the first when they run out), then the end or an error.
// What the other side writes is kept.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "proxyengine/stream.h"

namespace vx::fuzz {

class ReplayStream final : public proxyengine::Stream {
 public:
  ReplayStream(std::string bytes, std::vector<std::size_t> sizes, bool fail_at_end)
      : bytes_(std::move(bytes)), sizes_(std::move(sizes)), fail_at_end_(fail_at_end) {}

  Result<std::size_t> Read(std::span<char> buf) override {
    if (at_ == bytes_.size()) {
      if (fail_at_end_) return MakeError("connection reset");
      return std::size_t{0};
    }
    std::size_t n = std::min(buf.size(), bytes_.size() - at_);
    if (!sizes_.empty()) n = std::min(n, sizes_[turn_++ % sizes_.size()]);
    std::copy_n(bytes_.data() + at_, n, buf.data());
    at_ += n;
    return n;
  }
  Error Write(std::span<const char> data) override {
    written.append(data.data(), data.size());
    return {};
  }
  void CloseWrite() override {}
  void Abort() override {}

  std::size_t taken() const { return at_; }
  std::string written;

 private:
  std::string bytes_;
  std::vector<std::size_t> sizes_;
  bool fail_at_end_;
  std::size_t at_ = 0, turn_ = 0;
};

}  // namespace vx::fuzz
