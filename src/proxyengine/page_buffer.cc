#include "proxyengine/page_buffer.h"

#include "win/memoryapi.h"

namespace vx::proxyengine {

PageBuffer PageBuffer::Allocate(std::size_t size) {
  auto r =
      win::VirtualAlloc(nullptr, size, win::MEM_COMMIT | win::MEM_RESERVE, win::PAGE_READWRITE);
  if (!r.ok()) return {};
  return PageBuffer(static_cast<char*>(r.value), size);
}

PageBuffer::~PageBuffer() {
  if (data_ != nullptr) win::VirtualFree(data_, 0, win::MEM_RELEASE);
}

}  // namespace vx::proxyengine
