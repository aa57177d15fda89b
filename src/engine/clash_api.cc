/*
 * Reads traffic counters and the selected proxy from the local HTTP API. ClashGetContext does the
 * transport and checks status and size; the typed readers pass its body through ParseObject and
 * then pick out the fields they need. Errors travel up unchanged through these layers, and the
 * combined total is built on top of the plain upload and download read. No state is kept between
 * calls.
 */
#include "engine/clash_api.h"

#include <chrono>
#include <limits>

#include "base/json.h"
#include "base/strcat.h"
#include "net/http_client.h"

namespace vx::engine {
namespace {

// Truncates to whole milliseconds but never goes below 1: 2.9 ms becomes 2, while 0.4 ms, zero and
// negative durations become 1. The client is thus never handed a zero or negative timeout.
std::chrono::milliseconds WholeMillis(SteadyDuration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d);
  return ms > std::chrono::milliseconds::zero() ? ms : std::chrono::milliseconds(1);
}

// An object whose listed keys are read with their types; null counts as
// absent, other keys are ignored.
Result<nlohmann::json> ParseObject(std::string_view body) {
  Result<nlohmann::json> doc = ParseJson(body);
  if (!doc.ok()) return doc.error();
  // Valid JSON can still be an array or a number; it is refused here, before a reader looks for
  // keys in it.
  if (!doc->is_object()) {
    return MakeError(kJsonType, StrCat("want object, got ", DescribeJson(*doc)));
  }
  return doc;
}

constexpr JsonReaderOptions kLenient{.null_is_absent = true, .ignore_unknown_fields = true};

}  // namespace

Result<std::string> ClashGetContext(const Context& ctx, std::string_view address,
                                    std::string_view path, SteadyDuration timeout) {
  // Environment proxy settings are ignored, so a read of the local API is not sent through a
  // proxy.
  net::HttpClient client({.timeout = WholeMillis(timeout), .proxy_from_environment = false});
  // The read limit is one byte above the accepted size. A body of exactly kClashMaxBodyBytes
  // passes, and one byte more is enough to show that the body is too large.
  net::HttpRequest request{.method = "GET",
                           .url = StrCat("http://", address, path),
                           .max_body_bytes = kClashMaxBodyBytes + 1};
  Result<net::HttpResponse> response = client.Do(ctx, request);
  if (!response.ok()) return response.error();
  // Status comes before size, so an oversized error page is reported by its HTTP status.
  if (response->status != 200) {
    return MakeError("clash_api_status", StrCat("clash api ", path, ": http ", response->status));
  }
  if (response->body_truncated || response->body.size() > kClashMaxBodyBytes) {
    return MakeError("clash_api_too_large", StrCat("clash api ", path, ": response exceeds ",
                                                   kClashMaxBodyBytes, " bytes"));
  }
  return std::move(response->body);
}

Result<UpDown> ClashUpDownContext(const Context& ctx, std::string_view address,
                                  SteadyDuration timeout) {
  Result<std::string> body = ClashGetContext(ctx, address, "/connections", timeout);
  if (!body.ok()) return body.error();
  Result<nlohmann::json> doc = ParseObject(*body);
  if (!doc.ok()) return doc.error();
  JsonObjectReader r(*doc, {"uploadTotal", "downloadTotal"}, "", kLenient);
  UpDown out;
  r.OptionalInt("uploadTotal", &out.upload);
  r.OptionalInt("downloadTotal", &out.download);
  // The reader is asked once, after both fields, so a wrongly typed counter fails the whole read
  // instead of giving half a result.
  if (!r.ok()) return r.error();
  return out;
}

Result<TrafficTotals> ClashTotalUpDownContext(const Context& ctx, std::string_view address,
                                              SteadyDuration timeout) {
  Result<UpDown> totals = ClashUpDownContext(ctx, address, timeout);
  if (!totals.ok()) return totals.error();
  // Counters near the top of the range would wrap; they saturate instead.
  int64_t total = 0;
  // A sum can overflow only when both operands have the same sign, so the sign of upload alone
  // tells which end was passed. With upload at the int64_t maximum and download 1, total stays at
  // the maximum. The separate counters are returned unchanged, so total is then not their exact
  // sum.
  if (__builtin_add_overflow(totals->upload, totals->download, &total)) {
    total = totals->upload < 0 ? std::numeric_limits<int64_t>::min()
                               : std::numeric_limits<int64_t>::max();
  }
  return TrafficTotals{.total = total, .upload = totals->upload, .download = totals->download};
}

Result<std::string> ClashNowContext(const Context& ctx, std::string_view address,
                                    SteadyDuration timeout) {
  Result<std::string> body = ClashGetContext(ctx, address, "/proxies/proxy", timeout);
  if (!body.ok()) return body.error();
  Result<nlohmann::json> doc = ParseObject(*body);
  if (!doc.ok()) return doc.error();
  JsonObjectReader r(*doc, {"now"}, "", kLenient);
  std::string now;
  // An absent or null "now" is not an error, so a successful result can hold an empty tag.
  r.OptionalString("now", &now);
  if (!r.ok()) return r.error();
  return now;
}

}  // namespace vx::engine
