#include "proxyengine/page_buffer.h"

#include <algorithm>

#include "win/memoryapi.h"

namespace vx::proxyengine {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::chrono::seconds kSparePeriod{1};

thread_local PageSpares* this_thread_spares = nullptr;

void Free(char* data) { win::VirtualFree(data, 0, win::MEM_RELEASE); }

}  // namespace

PageBuffer PageBuffer::Allocate(std::size_t size) {
  size = (size + kPage - 1) / kPage * kPage;
  if (this_thread_spares != nullptr) {
    if (char* kept = this_thread_spares->Take(size)) return PageBuffer(kept, size);
  }
  auto r =
      win::VirtualAlloc(nullptr, size, win::MEM_COMMIT | win::MEM_RESERVE, win::PAGE_READWRITE);
  if (!r.ok()) return {};
  return PageBuffer(static_cast<char*>(r.value), size);
}

PageBuffer::~PageBuffer() {
  if (data_ == nullptr) return;
  if (this_thread_spares != nullptr && this_thread_spares->Keep(data_, size_)) return;
  Free(data_);
}

PageSpares::PageSpares() { this_thread_spares = this; }

PageSpares::~PageSpares() {
  this_thread_spares = nullptr;
  Release(0);
}

char* PageSpares::Take(std::size_t size) {
  auto it =
      std::find_if(spare_.rbegin(), spare_.rend(), [&](const Spare& s) { return s.size == size; });
  if (it == spare_.rend()) {
    unused_ = 0;
    return nullptr;
  }
  char* data = it->data;
  spare_.erase(std::next(it).base());
  unused_ = std::min(unused_, spare_.size());
  return data;
}

bool PageSpares::Keep(char* data, std::size_t size) {
  if (limit_ == 0) return false;
  // The oldest spares give way (as many as a lowered limit asks): a pool
  // full of one size would otherwise send every buffer of another size back
  // to the system, and take it anew at the next read, for as long as the
  // flows last.
  if (spare_.size() >= limit_) ReleaseOldest(spare_.size() - limit_ + 1);
  spare_.push_back({data, size});
  return true;
}

void PageSpares::Release(std::size_t from) {
  for (std::size_t i = from; i < spare_.size(); ++i) Free(spare_[i].data);
  spare_.resize(std::min(from, spare_.size()));
}

void PageSpares::ReleaseOldest(std::size_t n) {
  n = std::min(n, spare_.size());
  for (std::size_t i = 0; i < n; ++i) Free(spare_[i].data);
  spare_.erase(spare_.begin(), spare_.begin() + static_cast<std::ptrdiff_t>(n));
  unused_ -= std::min(unused_, n);
}

void PageSpares::Trim(std::size_t flows, std::chrono::steady_clock::time_point now) {
  limit_ = 4 * flows;
  if (flows == 0) {
    Release(0);
  } else if (now - since_ >= kSparePeriod) {
    // As many as were never taken in the period (the oldest first).
    ReleaseOldest(unused_);
  } else {
    return;
  }
  since_ = now;
  unused_ = spare_.size();
}

}  // namespace vx::proxyengine
