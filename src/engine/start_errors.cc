/*
 * Sorts a failed engine start into an address already taken or a TUN adapter conflict by searching
 * the lower-cased error text for fixed phrases, so a phrase added here must itself be lower case
 * to match.
 */
#include "engine/start_errors.h"

#include <array>
#include <string>

#include "base/unicode_lower.h"
#include "winnet/journals/tun_adapter_journal.h"

namespace vx::engine {
namespace {

template <size_t N>
bool ContainsAny(const Error& err, const std::array<std::string_view, N>& words) {
  const std::string text = LowerText(err.text());
  for (std::string_view w : words) {
    if (text.find(w) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool IsAddrInUse(const Error& err) {
  static constexpr std::array<std::string_view, 3> kWords = {
      "address already in use", "only one usage of each socket address", "eaddrinuse"};
  return err && ContainsAny(err, kWords);
}

bool IsTunAdapterConflict(const Error& err) {
  static constexpr std::array<std::string_view, 5> kWords = {
      "configure tun interface", "create adapter", "already exists", "element not found",
      "open interface take too much time"};
  // The journal's code settles it whatever the text says; the words are searched only without that
  // code.
  return err && (HasCode(err, winnet::kTunJournalExists) || ContainsAny(err, kWords));
}

}  // namespace vx::engine
