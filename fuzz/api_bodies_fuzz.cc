// The control API's pure readers of what a request carries, without the
// HTTP library's parsing in front: the "/up" body, the limited body read,
// UI event attributes, links to open and the safe failure status.
#include <fuzzer/FuzzedDataProvider.h>
#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "api/browser_url.h"
#include "api/request_body.h"
#include "api/safe_status.h"
#include "api/ui_event_validation.h"
#include "api/up_request.h"
#include "base/json.h"
#include "fuzz_check.h"
#include "telemetry/funnel/funnel_catalogue.h"

namespace {

// A reader handing `body` over in fuzzer-chosen pieces, perhaps cut short.
httplib::ContentReader Reader(const std::string& body, std::vector<size_t> pieces, bool cut) {
  // Holds `body` by reference, so the string must outlive the reader. With 10 bytes and pieces of
  // 4 and 3, the receiver gets 4, 3 and then the last 3 in one go. A cut returns false only after
  // all bytes were delivered, like a connection that breaks at its end.
  return httplib::ContentReader(
      [&body, pieces = std::move(pieces), cut](httplib::ContentReceiver receiver) {
        size_t at = 0;
        for (size_t n : pieces) {
          n = std::min(n, body.size() - at);
          // Zero once all bytes are handed over, so surplus pieces are dropped.
          if (n == 0) break;
          if (!receiver(body.data() + at, n)) return false;
          at += n;
        }
        if (at < body.size() && !receiver(body.data() + at, body.size() - at)) return false;
        return !cut;
      },
      [](httplib::MultipartContentHeader, httplib::ContentReceiver) { return false; });
}

// Builds a request from the input, then reads its body in one of two ways. The order of the
// Consume calls is the format of the input: moving one changes what saved inputs mean. The body
// comes last because it takes all that remains.
void FuzzRequestBody(FuzzedDataProvider& fdp) {
  httplib::Request req;
  const char* types[] = {"application/json", "Application/JSON; charset=utf-8", "text/plain", ""};
  if (fdp.ConsumeBool()) {
    req.headers.emplace("Content-Type", fdp.ConsumeBool()
                                            ? types[fdp.ConsumeIntegral<uint8_t>() % 4]
                                            : fdp.ConsumeRandomLengthString(40));
  }
  if (fdp.ConsumeBool())
    req.headers.emplace("Transfer-Encoding", fdp.ConsumeRandomLengthString(20));
  const bool declare = fdp.ConsumeBool();
  const bool declare_any = fdp.ConsumeBool();
  std::string declared = declare_any ? fdp.ConsumeRandomLengthString(24) : "";
  std::vector<size_t> pieces;
  for (int i = fdp.ConsumeIntegralInRange(0, 6); i > 0; --i) {
    pieces.push_back(fdp.ConsumeIntegralInRange<size_t>(1, 3000));
  }
  const bool cut = fdp.ConsumeBool();
  // True for 16 of the 256 byte values, so a request without a reader stays the rarer case.
  const bool no_reader = fdp.ConsumeIntegral<uint8_t>() < 16;
  const uint8_t use = fdp.ConsumeIntegral<uint8_t>();
  const size_t limit = fdp.ConsumeIntegralInRange<size_t>(0, 70000);
  const std::string body = fdp.ConsumeRemainingBytesAsString();
  if (declare)
    req.headers.emplace("Content-Length", declare_any ? declared : std::to_string(body.size()));

  (void)vx::api::DeclaredLength(req);
  (void)vx::api::MediaType(req);
  const httplib::ContentReader reader = Reader(body, pieces, cut);
  vx::api::RequestBody rb(req, no_reader ? nullptr : &reader);
  // Decoding and direct reading exclude each other, since a body can be read only once.
  if (use % 2 == 0) {
    vx::api::UpModeRequest up = vx::api::DecodeUpModeRequest(req, rb);
    if (up.error) {
      const int st = up.error->status;
      FUZZ_CHECK(st == 400 || st == 413 || st == 415 || st == 422);
      FUZZ_CHECK(!up.error->message.empty());
    } else {
      FUZZ_CHECK(up.mode == "auto" || up.mode == "hotspot" || up.mode == "gateway");
    }
  } else {
    vx::api::RequestBody::Read read = rb.ReadLimited(limit);
    FUZZ_CHECK(read.bytes.size() <= limit);
    // Holds for a cut or an over-long body too: bytes may be missing at the end but not changed or
    // reordered.
    FUZZ_CHECK(std::string_view(body).starts_with(read.bytes));
    if (!read.over_limit && !read.failed && !no_reader && rb.present())
      FUZZ_CHECK(read.bytes == body);
    // The second read must be empty whatever the first one gave.
    FUZZ_CHECK(rb.ReadLimited(limit).bytes.empty());
  }
}

void FuzzUIEvent(FuzzedDataProvider& fdp) {
  const auto rows = vx::telemetry::FunnelCatalogue();
  const bool known = fdp.ConsumeBool();
  // Needs a catalogue with at least one row; with none, size() - 1 would wrap round to a huge
  // value.
  const size_t pick = fdp.ConsumeIntegralInRange<size_t>(0, rows.size() - 1);
  std::string name = known ? rows[pick].name : fdp.ConsumeRandomLengthString(40);
  auto doc = vx::ParseJson(fdp.ConsumeRemainingBytesAsString());
  if (!doc.ok()) return;
  vx::Error err = vx::api::ValidateUIEvent(name, *doc);
  // Rows from kUIEventRows on are not open to the UI, so their names must be refused whatever the
  // attributes are.
  if (pick >= vx::telemetry::kUIEventRows && known) FUZZ_CHECK(static_cast<bool>(err));
  (void)vx::api::ValidateAttrs(*doc, rows[pick].required, rows[pick].optional);
}

// `prefix` must already be in lower case, as only the bytes of `s` are folded.
bool StartsWithLower(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

void FuzzBrowserUrl(FuzzedDataProvider& fdp) {
  const std::string url = fdp.ConsumeRemainingBytesAsString();
  if (!vx::api::IsBrowserUrl(url)) return;
  FUZZ_CHECK(StartsWithLower(url, "http://") || StartsWithLower(url, "https://"));
  // The loop variable is unsigned on purpose: as a signed char, a byte of 0x80 or more would be
  // negative and fail the test.
  for (unsigned char c : url) FUZZ_CHECK(c > 0x20 && c != 0x7f);
  const size_t start = url.find("//") + 2;
  const std::string_view authority =
      std::string_view(url).substr(start, url.find_first_of("/?#", start) - start);
  FUZZ_CHECK(authority.find('@') == std::string_view::npos);
  FUZZ_CHECK(!authority.empty());
}

void FuzzSafeStatus(FuzzedDataProvider& fdp) {
  auto doc = vx::ParseOrderedJson(fdp.ConsumeRemainingBytesAsString());
  if (!doc.ok()) return;
  const nlohmann::ordered_json out = vx::api::SafeUpFailureStatus(*doc);
  FUZZ_CHECK(out.is_object());
  for (const auto& [key, value] : out.items()) {
    static const char* kKept[] = {"backend",    "step",          "configured_mode", "active_mode",
                                  "error_code", "attempt_count", "probe_phase",     "fallback"};
    // A list of what may pass: a key added to the safe status must be added here as well, or this
    // fails.
    FUZZ_CHECK(std::find(std::begin(kKept), std::end(kKept), key) != std::end(kKept));
    // The type is tested first, so get<int>() runs only on an integer.
    if (key == "attempt_count") FUZZ_CHECK(value.is_number_integer() && value.get<int>() >= 1);
    if (key != "attempt_count" && key != "fallback") FUZZ_CHECK(value.is_string());
  }
  (void)vx::DumpJson(out, {.escape_html = true});
}

}  // namespace

// The first value drawn picks one of four targets. An exception from any of them traps, which the
// fuzzer reports as a crash, so the readers are held to returning errors instead of throwing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  try {
    switch (fdp.ConsumeIntegral<uint8_t>() % 4) {
      case 0:
        FuzzRequestBody(fdp);
        break;
      case 1:
        FuzzUIEvent(fdp);
        break;
      case 2:
        FuzzBrowserUrl(fdp);
        break;
      default:
        FuzzSafeStatus(fdp);
        break;
    }
  } catch (...) {
    __builtin_trap();
  }
  return 0;
}
