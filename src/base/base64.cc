/*
 * Converts bytes to Base64 text and back in 6-bit groups. The encoder indexes an alphabet string,
 * and the decoder uses the inverse table built from that same string at compile time. IsUrl and
 * IsPadded split an encoding into its alphabet and its padding rule, so one loop in each direction
 * serves all four.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

#include "base/strcat.h"

namespace vx {
namespace {

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool IsUrl(Base64Encoding e) { return e == Base64Encoding::kUrl || e == Base64Encoding::kRawUrl; }
bool IsPadded(Base64Encoding e) { return e == Base64Encoding::kStd || e == Base64Encoding::kUrl; }

// Characters outside the alphabet map to -1. That includes '=', so padding in a raw encoding or in
// mid-text fails the decoder's lookup.
constexpr std::array<int8_t, 256> MakeTable(const char* alphabet) {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr auto kStdTable = MakeTable(kStdAlphabet);
constexpr auto kUrlTable = MakeTable(kUrlAlphabet);

Error Invalid(std::string_view why) { return MakeError("base64_invalid", StrCat("base64: ", why)); }

}  // namespace

std::string Base64Encode(std::string_view bytes, Base64Encoding encoding) {
  const char* a = IsUrl(encoding) ? kUrlAlphabet : kStdAlphabet;
  const bool pad = IsPadded(encoding);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Going through unsigned char keeps bytes from 0x80 up from sign-extending into the neighbouring
  // bits.
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  // The bytes 4D 61 6E make v = 0x4D616E, which splits into 19, 22, 5 and 46, or "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out.push_back(a[v >> 18]);
    out.push_back(a[(v >> 12) & 63]);
    out.push_back(a[(v >> 6) & 63]);
    out.push_back(a[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  // One byte fills two characters, with the low 4 bits of the second zero: 4D gives 19 and 16, or
  // "TQ==" when padded.
  if (rest == 1) {
    const uint32_t v = b(i) << 16;
    out.push_back(a[v >> 18]);
    out.push_back(a[(v >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    const uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out.push_back(a[v >> 18]);
    out.push_back(a[(v >> 12) & 63]);
    out.push_back(a[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text, Base64Encoding encoding) {
  const auto& table = IsUrl(encoding) ? kUrlTable : kStdTable;
  std::string_view data = text;
  if (IsPadded(encoding)) {
    if (text.size() % 4 != 0)
      return Invalid(StrCat("length ", text.size(), " is not a multiple of 4"));
    size_t pad = 0;
    // At most two '=' are taken off; a third stays in data and is refused as an invalid character.
    while (pad < 2 && !data.empty() && data.back() == '=') {
      data.remove_suffix(1);
      ++pad;
    }
    if (pad > 0 && data.size() % 4 != 4 - pad) return Invalid("bad padding");
  }
  // One character left over holds only 6 bits, too few for a byte.
  if (data.size() % 4 == 1) return Invalid(StrCat("bad length ", text.size()));

  std::string out;
  out.reserve(data.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    const int8_t v = table[static_cast<unsigned char>(data[i])];
    if (v < 0) return Invalid(StrCat("invalid character at offset ", i));
    // Old bits may shift out at the top of acc; only the low `bits` bits, at most 12, still
    // matter.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // For "TQ", acc is 19 * 64 + 16 = 1232 with 12 bits; 1232 >> 4 gives 4D and leaves 4 zero
    // bits. "TR" would leave a 1 and be refused below.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Left-over bits (2 or 4) must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return Invalid("non-zero trailing bits");
  return out;
}

}  // namespace vx
