// The small text parsers fed by servers, helpers and damaged files. The
// first byte picks the parser, the rest is its input. Beyond "no crash": no
// exception leaves a parser, and what a printer writes parses back to the
// same value.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/http_date.h"
#include "base/ip_address.h"
#include "base/text.h"
#include "base/time_format.h"
#include "billing/config_retry.h"
#include "fuzz_check.h"
#include "modernhotspot/identity.h"
#include "modernhotspot/winrt/route_address.h"
#include "net/url_parts.h"
#include "telemetry/funnel/funnel_retry_after.h"
#include "wifi/controller/modes.h"
#include "winnet/helpers/native_helper_arguments.h"
#include "winnet/helpers/native_helper_names.h"
#include "winnet/network_guid.h"

namespace {

using std::chrono::system_clock;
using TimePoint = system_clock::time_point;

// A fixed "now" keeps runs deterministic: 2026-12-15T19:14:44Z.
TimePoint Now() { return TimePoint(std::chrono::seconds(1797362084)); }

// The characters RFC 3986 calls unreserved mean the same escaped or plain, so a zone made of them
// alone can be put back into a URL as it stands.
bool Unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == '~';
}

// Rebuilds a URL from the parsed parts and parses it again, expecting equal parts. A refused text
// or an empty host leaves nothing to rebuild. Whatever followed the port is not carried over: a
// bare slash takes its place.
void FuzzUrl(std::string_view text) {
  auto parts = vx::net::ParseUrlParts(text);
  if (!parts.ok() || parts->host.empty()) return;
  // Scheme, host and port written back as a URL name the same parts. A
  // host comes back decoded, so it is escaped again; an IPv6 zone comes
  // back as written, so only a plain one can be written back.
  std::string host;
  // A colon marks the host as an IPv6 literal. It needs its brackets back, or its colons would run
  // into the one before the port.
  if (parts->host.find(':') != std::string::npos) {
    const size_t zone = parts->host.find('%');
    // Without a zone the position is npos, and the substring is then the whole host.
    host = parts->host.substr(0, zone);
    if (zone != std::string::npos) {
      const std::string_view name = std::string_view(parts->host).substr(zone + 1);
      for (char c : name) {
        // Giving up here is no failure: the zone's original spelling is unknown, so no fair
        // comparison can be made.
        if (!Unreserved(c)) return;
      }
      // In a URL the percent sign before a zone is itself escaped: host fe80::1%eth0 is written
      // [fe80::1%25eth0].
      host = host + "%25" + std::string(name);
    }
    host = "[" + host + "]";
  } else {
    // Every byte: an escaped "3174" stays a name, a plain one becomes an
    // IPv4 address.
    for (char c : parts->host) {
      // Room for a percent sign, two hex digits and the closing null: 'a' becomes %61. Without the
      // cast to unsigned char, a byte above 0x7F could sign-extend to eight digits and be cut off.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      host += escaped;
    }
  }
  std::string again = parts->scheme + "://" + host;
  // An empty port is written without its colon, and must come back empty.
  if (!parts->port.empty()) again += ":" + parts->port;
  again += "/";
  auto reparsed = vx::net::ParseUrlParts(again);
  FUZZ_CHECK(reparsed.ok());
  FUZZ_CHECK(reparsed->scheme == parts->scheme);
  FUZZ_CHECK(reparsed->host == parts->host);
  FUZZ_CHECK(reparsed->port == parts->port);
}

// IMF-fixdate, the form servers should send, written by hand here since the
// code has no printer of its own.
std::string ImfFixdate(TimePoint t) {
  // Indexed by c_encoding, which counts from Sunday as 0, so the order of the names matters.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Floor, not a plain cast, keeps the time of day from 0 to 86399 before 1970 too: one second
  // before the epoch is day -1 and second 86399, printed as 23:59:59.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const auto day = std::chrono::floor<std::chrono::days>(secs);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::weekday wd{day};
  const auto tod = (secs - day).count();
  char buf[64];
  // A time of day of 69284 seconds prints as 19:14:44. Months count from 1, hence the index less
  // one.
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02lld:%02lld:%02lld GMT",
                kDays[wd.c_encoding()], static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                static_cast<long long>(tod / 3600), static_cast<long long>(tod / 60 % 60),
                static_cast<long long>(tod % 60));
  return buf;
}

// Equality is exact, so the printer must keep each digit the clock can hold, down to its finest
// tick.
void CheckRfc3339RoundTrip(TimePoint t) {
  const std::string text = vx::FormatRfc3339Nano(t);
  auto back = vx::ParseRfc3339(text);
  FUZZ_CHECK(back.ok());
  FUZZ_CHECK(*back == t);
}

void FuzzHttpDate(std::string_view text) {
  auto at = vx::ParseHttpDate(text);
  if (!at) return;
  // Whole seconds only: no form has a fraction.
  FUZZ_CHECK(*at == std::chrono::floor<std::chrono::seconds>(*at));
  CheckRfc3339RoundTrip(*at);
  const auto year = static_cast<int>(
      std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(*at)}.year());
  // The fixed form has four digits for the year, so a date outside that range cannot be written in
  // it.
  if (year >= 0 && year <= 9999) {
    auto again = vx::ParseHttpDate(ImfFixdate(*at));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *at);
  }
}

void FuzzRfc3339(std::string_view text) {
  auto t = vx::ParseRfc3339(text);
  if (!t.ok()) {
    // A refusal must carry this one code, whatever was wrong with the text.
    FUZZ_CHECK(t.error().code() == "time_syntax");
    return;
  }
  CheckRfc3339RoundTrip(*t);
  // The seconds printer must drop the fraction downwards, never round: 12:00:00.9 gives 12:00:00,
  // and half a second before the epoch gives a whole second before it.
  auto secs = vx::ParseRfc3339(vx::telemetry::FormatRfc3339Seconds(*t));
  FUZZ_CHECK(secs.ok());
  FUZZ_CHECK(*secs == std::chrono::floor<std::chrono::seconds>(*t));
}

void FuzzBillingRetryAfter(std::string_view text) {
  const vx::SteadyDuration wait = vx::billing::ParseRetryAfter(text, Now());
  FUZZ_CHECK(wait >= vx::SteadyDuration::zero());
  FUZZ_CHECK(wait <= vx::billing::kConfigRetryMaxWait);
}

void FuzzFunnelRetryAfter(std::string_view text) {
  const TimePoint at = vx::telemetry::ParseFunnelRetryAfter(text, Now());
  // The epoch, a default TimePoint, is the answer that holds no time. It cannot be confused with a
  // real one, as the fixed now lies far after it.
  FUZZ_CHECK(at == TimePoint() || at >= Now());
  if (at != TimePoint()) {
    // Delta-seconds stop at 2^31-1; a date is never before now.
    (void)vx::telemetry::FunnelRateLimitError(at);
  }
}

void CheckAddressRoundTrip(const vx::IpAddress& address) {
  auto again = vx::IpAddress::Parse(address.ToString());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == address);
}

// An address accepted here must not be left in the IPv4-mapped form, and both printers, ToString
// and AddressText, must give text that parses back to it.
void FuzzUnmappedAddress(std::string_view text) {
  auto address = vx::modernhotspot::ParseUnmappedAddress(text);
  if (!address) return;
  FUZZ_CHECK(address->IsValid());
  FUZZ_CHECK(!address->Is4In6());
  CheckAddressRoundTrip(*address);
  auto again = vx::modernhotspot::ParseUnmappedAddress(vx::modernhotspot::AddressText(*address));
  FUZZ_CHECK(again.has_value() && *again == *address);
}

// Text to address to raw form and back. The raw step may refuse an address that parsed, which ends
// the check without failing.
void FuzzRouteAddress(std::string_view text) {
  auto ip = vx::modernhotspot::winrt::ParseIP(text);
  if (!ip.ok()) return;
  CheckAddressRoundTrip(*ip);
  auto raw = vx::modernhotspot::winrt::RawIP(*ip, 7);
  if (!raw.ok()) return;
  auto back = vx::modernhotspot::winrt::AddrFromRaw(raw->address);
  FUZZ_CHECK(back.ok());
  FUZZ_CHECK(back->As16() == ip->As16());
  // The family is compared besides the bytes, so an IPv4 address that returns in its IPv6-mapped
  // form is caught.
  FUZZ_CHECK(back->Is4() == ip->Is4());
}

void FuzzBracedGuid(std::string_view text) {
  auto guid = vx::winnet::ParseBracedGUID(text);
  if (!guid.ok()) return;
  // The value's own text is the input's inside, lower-cased.
  FUZZ_CHECK(text.size() == 38);
  // 38 characters are two braces around 36: 32 hex digits and 4 hyphens. The size check comes
  // first because this substring relies on it.
  FUZZ_CHECK(vx::winnet::NetworkGUIDText(*guid) == vx::ToLowerAscii(text.substr(1, 36)));
  auto again = vx::winnet::ParseBracedGUID("{" + vx::winnet::NetworkGUIDText(*guid) + "}");
  FUZZ_CHECK(again.ok() && *again == *guid);
}

void FuzzConnectionMode(std::string_view text) {
  auto mode = vx::wifi::ParseConnectionMode(text);
  if (!mode.ok()) return;
  FUZZ_CHECK(*mode == vx::wifi::kModeAuto || *mode == vx::wifi::kModeHotspot ||
             *mode == vx::wifi::kModeGateway);
}

// The same text goes to four parsers in turn, not to the first that accepts it, so each one also
// meets text meant for the others.
void FuzzHelperArguments(std::string_view text) {
  if (auto limit = vx::winnet::ParseNativeICSInspectTimeoutArgument(text)) {
    FUZZ_CHECK(limit->count() >= vx::winnet::kMinTimeoutMs &&
               limit->count() <= vx::winnet::kMaxTimeoutMs);
    auto again = vx::winnet::ParseNativeICSInspectTimeoutArgument(
        vx::winnet::NativeICSInspectTimeoutArgument(*limit));
    FUZZ_CHECK(again.has_value() && *again == *limit);
  }
  if (auto guid = vx::winnet::ParseNativeTunGUIDArgument(text)) {
    FUZZ_CHECK(vx::winnet::ValidNetworkGUID(*guid));
    // The parser must hand out the normal form already: normalizing it again changes nothing, and
    // parsing it in braces prints the same text.
    FUZZ_CHECK(*guid == vx::winnet::NormalizeNetworkGUID(*guid));
    auto braced = vx::winnet::ParseBracedGUID("{" + *guid + "}");
    FUZZ_CHECK(braced.ok() && vx::winnet::NetworkGUIDText(*braced) == *guid);
  }
  if (auto fingerprint = vx::winnet::ParseNativeTunAuthorityArgument(text)) {
    FUZZ_CHECK(fingerprint->size() == 64);
  }
  if (auto action = vx::winnet::ParseNativeFirewallActionArgument(text)) {
    FUZZ_CHECK(*action == vx::winnet::kFirewallActionEnsure ||
               *action == vx::winnet::kFirewallActionRemove ||
               *action == vx::winnet::kFirewallActionInspect);
  }
}

}  // namespace

// The first byte modulo 11 picks the case, so 25 runs case 3. A new case needs a larger modulus to
// be reached. Empty input has no such byte, and size - 1 would wrap around.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The view may hold zero bytes and has no terminator, so parsers must go by its length.
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 11) {
      case 0:
        FuzzUrl(text);
        break;
      case 1:
        FuzzHttpDate(text);
        break;
      case 2:
        FuzzRfc3339(text);
        break;
      case 3:
        FuzzBillingRetryAfter(text);
        break;
      case 4:
        FuzzFunnelRetryAfter(text);
        break;
      case 5:
        FuzzUnmappedAddress(text);
        break;
      case 6:
        FuzzRouteAddress(text);
        break;
      case 7:
        FuzzBracedGuid(text);
        break;
      case 8:
        FuzzConnectionMode(text);
        break;
      case 9:
        FuzzHelperArguments(text);
        break;
      case 10:
        // The tun GUID argument without its prefix reaches the same checks.
        FuzzHelperArguments(std::string(vx::winnet::kTunGUIDArgument) + std::string(text));
        break;
    }
  } catch (...) {
    // Turns an escaped exception into a crash that the fuzzing engine reports with its input.
    __builtin_trap();
  }
  return 0;
}
