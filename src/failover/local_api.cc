/*
 * Talks HTTP to the proxy engine's local API to read the selector, time one member and switch to a
 * member. Each LocalApi method builds a request with a relative URL, sends it through Exchange,
 * and turns a transport error, an unexpected status or a malformed answer into an error. No
 * connection state is held here between calls, as Exchange makes a client for each request.
 */
#include "failover/local_api.h"

#include <nlohmann/json.hpp>

#include "base/strcat.h"
#include "failover/probe_failure.h"
#include "net/http_client.h"

namespace vx::failover {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

std::string Escape(std::string_view s, std::string_view also_plain, bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // char may be signed; without the cast a byte above 0x7F could give a negative index into kHex
    // below.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (Unreserved(c) || also_plain.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else if (c == ' ' && space_as_plus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

Result<net::HttpResponse> Exchange(const LocalApi& api, const Context& ctx, net::HttpRequest req) {
  // The request goes straight to the engine's address, whatever proxy the environment names.
  net::HttpClient client({.timeout = api.timeout, .proxy_from_environment = false});
  req.url = StrCat("http://", api.address, req.url);
  return client.Do(ctx, req);
}

}  // namespace

// A slash is not in the plain set, so a tag cannot split the path: "a/b c" becomes "a%2Fb%20c".
std::string EscapePathSegment(std::string_view s) { return Escape(s, ":@!$&'()*+,;=", false); }

// A literal plus becomes %2B, since a bare plus stands for a space here.
std::string EscapeQueryComponent(std::string_view s) { return Escape(s, "", true); }

Result<SelectorState> LocalApi::Selector(const Context& ctx) const {
  auto res = Exchange(
      *this, ctx,
      {.method = "GET", .url = StrCat("/proxies/", kSelectorTag), .max_body_bytes = kMaxGetBody});
  if (!res) return res.error();
  if (res->status != 200) return MakeClashApiStatusError(res->status, "control_plane");
  // With exceptions off, bad JSON yields a discarded value, which is no object and so fails the
  // next check.
  nlohmann::json doc = nlohmann::json::parse(res->body, nullptr, false);
  if (!doc.is_object()) return MakeError("selector: malformed answer");
  SelectorState out;
  // An absent or null "all" gives an empty list, not an error; SelectInitial turns that into its
  // own failure.
  if (auto all = doc.find("all"); all != doc.end() && all->is_array()) {
    for (const auto& m : *all) {
      if (!m.is_string()) return MakeError("selector: malformed member list");
      out.all.push_back(m.get<std::string>());
    }
  } else if (all != doc.end() && !all->is_null()) {
    return MakeError("selector: malformed member list");
  }
  if (auto now = doc.find("now"); now != doc.end() && now->is_string()) {
    out.now = now->get<std::string>();
  }
  return out;
}

Result<int> LocalApi::DelayOf(const Context& ctx, const std::string& tag) const {
  const std::string path = StrCat("/proxies/", EscapePathSegment(tag), "/delay");
  auto res = Exchange(*this, ctx,
                      {.method = "GET",
                       .url = StrCat(path, "?url=", EscapeQueryComponent(delay_target),
                                     "&timeout=", delay_limit.count()),
                       .max_body_bytes = kMaxGetBody});
  if (!res) return res.error();
  if (res->status != 200) {
    return MakeClashApiStatusError(res->status, ClassifyProbeResponse(res->body));
  }
  nlohmann::json doc = nlohmann::json::parse(res->body, nullptr, false);
  if (!doc.is_object()) return InvalidDelayResponse();
  auto delay = doc.find("delay");
  // The type is tested before the value is read, and the range before the cast to int: 0, -5, 12.5
  // and 2147483648 are all refused.
  if (delay == doc.end() || !delay->is_number_integer() || delay->get<std::int64_t>() <= 0 ||
      delay->get<std::int64_t>() > std::numeric_limits<int>::max()) {
    return InvalidDelayResponse();
  }
  return static_cast<int>(delay->get<std::int64_t>());
}

Error LocalApi::SelectNode(const Context& ctx, const std::string& tag) const {
  // The replace handler puts U+FFFD for invalid UTF-8 in the tag, where the default handler would
  // throw.
  net::HttpRequest req{.method = "PUT",
                       .url = StrCat("/proxies/", kSelectorTag),
                       .body = nlohmann::json{{"name", tag}}.dump(
                           -1, ' ', false, nlohmann::json::error_handler_t::replace),
                       .max_body_bytes = kMaxPutBody};
  req.headers.Add("Content-Type", "application/json");
  auto res = Exchange(*this, ctx, std::move(req));
  if (!res) return res.error();
  if (res->status != 200 && res->status != 204) {
    return MakeError("select_failed", StrCat("selector PUT status ", res->status));
  }
  return {};
}

}  // namespace vx::failover
