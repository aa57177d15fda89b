#include "win/sim/filtering/fwpm_memory.h"

#include <map>
#include <mutex>

#include "win/sim/filtering/fwpm_testing.h"

namespace vx::win::sim {
namespace {

struct Blocks {
  std::mutex mu;
  std::map<const void*, std::unique_ptr<FwpmBlock>> by_address;
};

Blocks& AllBlocks() {
  static Blocks* const blocks = new Blocks;
  return *blocks;
}

void AppendUtf16(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
    return;
  }
  c -= 0x10000;
  out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
  out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    int extra = lead < 0x80           ? 0
                : (lead >> 5) == 0x06 ? 1
                : (lead >> 4) == 0x0E ? 2
                : (lead >> 3) == 0x1E ? 3
                                      : -1;
    bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
    // The mask also keeps the 0 bit that ends the length prefix.
    char32_t c = ok ? lead & (0x7F >> extra) : 0;
    for (int k = 1; ok && k <= extra; ++k) {
      auto cont = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      ok = (cont & 0xC0) == 0x80;
      c = (c << 6) | (cont & 0x3F);
    }
    ok = ok && c >= kSmallest[extra] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (!ok) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    AppendUtf16(c, &out);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

void KeepFwpmBlock(const void* handed_out, std::unique_ptr<FwpmBlock> block) {
  Blocks& blocks = AllBlocks();
  std::lock_guard lock(blocks.mu);
  blocks.by_address[handed_out] = std::move(block);
}

bool ReleaseFwpmBlock(const void* handed_out) {
  Blocks& blocks = AllBlocks();
  std::unique_ptr<FwpmBlock> gone;  // destroyed outside the lock
  std::lock_guard lock(blocks.mu);
  auto it = blocks.by_address.find(handed_out);
  if (it == blocks.by_address.end()) return false;
  gone = std::move(it->second);
  blocks.by_address.erase(it);
  return true;
}

int OutstandingFwpmMemory() {
  Blocks& blocks = AllBlocks();
  std::lock_guard lock(blocks.mu);
  return static_cast<int>(blocks.by_address.size());
}

}  // namespace vx::win::sim
