/*
 * Decides where the proxy engine's local API can listen and writes that address into the
 * configuration text. AlternateClashAPI splits the configured address, insists on a loopback
 * literal and builds a new address on a port obtained from LoopbackPorts. PatchClashAPI puts an
 * address into the document through the JSON path editor. The version check is separate: neither
 * function calls it, so the caller has to ask first.
 */
#include "engine/prepare/clash_placement.h"

#include <charconv>
#include <optional>
#include <vector>

#include "base/strcat.h"
#include "base/text.h"
#include "engine/prepare/json_path_editor.h"

namespace vx::engine {
namespace {

bool ParseDecimal(std::string_view s, unsigned long long* out) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  // With nothing but digits left, the failure that remains is a number too large for the type.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

// Parts are compared as numbers, so 1.10.0 passes although it sorts before 1.9.9 as text. "1.9"
// and "1.9.9-beta" are refused: two parts, and a part that is not all digits.
bool SupportsClashAPIRelocation(std::string_view version) {
  std::vector<unsigned long long> parts;
  std::string_view rest = TrimSpace(version);
  for (;;) {
    const size_t dot = rest.find('.');
    unsigned long long n = 0;
    if (!ParseDecimal(rest.substr(0, dot), &n)) return false;
    parts.push_back(n);
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  if (parts.size() != 3) return false;
  if (parts[0] != 1) return parts[0] > 1;
  if (parts[1] != 9) return parts[1] > 9;
  return parts[2] >= 9;
}

bool SplitHostPort(std::string_view address, std::string* host, std::string* port) {
  size_t colon = 0;
  // For "[::1]:9090" the bracket closes at index 4, the host is "::1" and the port starts after
  // the colon at 5.
  if (address.starts_with("[")) {
    const size_t close = address.find(']');
    if (close == std::string_view::npos || close + 1 >= address.size() ||
        address[close + 1] != ':') {
      return false;
    }
    *host = std::string(address.substr(1, close - 1));
    colon = close + 1;
  } else {
    colon = address.rfind(':');
    if (colon == std::string_view::npos) return false;
    *host = std::string(address.substr(0, colon));
    // The outputs may already be written when false is returned, so read them on true alone.
    if (host->find(':') != std::string::npos) return false;  // IPv6 without brackets
  }
  *port = std::string(address.substr(colon + 1));
  return port->find_first_of("[]") == std::string::npos;
}

Result<std::string> PatchClashAPI(std::string_view config, std::string_view address) {
  Result<std::string> patched = SetJsonStringAtPath(config, kClashControllerPath, address);
  if (!patched.ok()) return Wrap(patched.error(), "patch clash API endpoint");
  return patched;
}

Result<std::string> AlternateClashAPI(std::string_view address, LoopbackPorts& ports) {
  std::string host;
  std::string port;
  if (!SplitHostPort(TrimSpace(address), &host, &port)) {
    return MakeError("clash_api_endpoint_invalid", "invalid clash API endpoint");
  }
  std::optional<IpAddress> ip = IpAddress::Parse(host);
  if (!ip || !ip->IsLoopback()) {
    return MakeError("clash_api_host_not_loopback",
                     "clash API relocation requires literal loopback host");
  }
  ReservedPort reserved = ports.ReserveFreePort(*ip);
  if (reserved.listen_error) {
    return Wrap(reserved.listen_error, "reserve alternate clash API endpoint");
  }
  // A port that could not be given back is not free for the proxy engine, so this ends the
  // relocation too.
  if (reserved.release_error) {
    return Wrap(reserved.release_error, "release alternate clash API endpoint");
  }
  // IPv6 needs its brackets back, or SplitHostPort would refuse the result.
  const std::string text = ip->Is6() ? StrCat("[", ip->ToString(), "]") : ip->ToString();
  return StrCat(text, ":", reserved.port);
}

}  // namespace vx::engine
