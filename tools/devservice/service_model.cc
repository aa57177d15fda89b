/*
 * Answers the service's three routes from state kept in memory: the quota, the configuration
 * document, the tokens and the usage ledger. Answer picks a handler by path; the handler checks
 * the request, takes mu_ and builds a RouteAnswer whose members are already JSON text. A telemetry
 * token handed out in a configuration answer opens the usage route only once NoteIssuedToken has
 * recorded it. Usage reports are told apart by request identifier, so a repeat is acknowledged
 * without being booked again.
 */
#include "devservice/service_model.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/ids.h"
#include "base/json.h"
#include "base/random.h"
#include "base/strcat.h"

namespace vx::devservice {
namespace {

// Both MakeReplayTokens and IsReplayVersion read this list, so a version added here gets a token
// made for it and also stops being accepted with an issued telemetry token.
constexpr std::string_view kReplayVersions[] = {"1.9.1", "1.9.2", "1.9.3", "1.9.4"};

// Members of a RouteAnswer are written out as they stand, so a string has to gain its quotes and
// escapes here or the answer would not be valid JSON.
std::string Quote(std::string_view s) { return DumpJson(nlohmann::ordered_json(std::string(s))); }

RouteAnswer Refusal(int status, std::string_view why) {
  return {.status = status, .members = {{"ok", "false"}, {"error", Quote(why)}}};
}

// The request's envelope as a JSON object; nullopt when it has none, it
// does not open or holds no object.
std::optional<nlohmann::json> Deciphered(const RecordedRequest& request) {
  if (!request.plaintext) return std::nullopt;
  // With exceptions turned off, malformed text yields a discarded value, which is not an object
  // and so fails the next check.
  nlohmann::json doc = nlohmann::json::parse(*request.plaintext, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  return doc;
}

// A missing member and one of another type both come back empty, so one emptiness test covers
// both: a machineId of 5 is refused just like none.
std::string StringField(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A decimal of 1 to kMaxReportBytes without sign or leading zeros.
std::optional<int64_t> ReportBytes(std::string_view text) {
  // The limit, 1073741824, has ten digits. Stopping at ten also keeps the sum below from
  // overflowing, as 9999999999 fits easily in 64 bits.
  if (text.empty() || text.size() > 10 || text[0] == '0') return std::nullopt;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  // Ten digits can still be too many bytes: "1073741824" passes and "1073741825" is refused.
  if (v > kMaxReportBytes) return std::nullopt;
  return v;
}

bool IsReplayVersion(std::string_view version) {
  for (std::string_view v : kReplayVersions) {
    if (v == version) return true;
  }
  return false;
}

}  // namespace

ServiceModel::ServiceModel(std::string envelope_key) : key_(std::move(envelope_key)) {}

// Replaces both figures, including usage booked so far, but leaves the ledger alone. 300 MB is
// stored as 314572800 bytes.
void ServiceModel::SetQuotaMb(int64_t left_mb, int64_t used_mb) {
  std::lock_guard lk(mu_);
  left_bytes_ = left_mb * kMegabyte;
  used_bytes_ = used_mb * kMegabyte;
}

int64_t ServiceModel::left_bytes() const {
  std::lock_guard lk(mu_);
  return left_bytes_;
}

int64_t ServiceModel::used_bytes() const {
  std::lock_guard lk(mu_);
  return used_bytes_;
}

// Parsing only checks the text; the original string is what gets stored. A refused document leaves
// the previous one in force.
Error ServiceModel::SetConfigDocument(std::string json) {
  if (Result<nlohmann::json> doc = ParseJson(json); !doc) {
    return Wrap(doc.error(), "proxy-engine document");
  }
  std::lock_guard lk(mu_);
  config_ = std::move(json);
  return {};
}

std::string ServiceModel::config_document() const {
  std::lock_guard lk(mu_);
  return config_;
}

void ServiceModel::SetReplayTokens(std::map<std::string, std::string> tokens) {
  std::lock_guard lk(mu_);
  replay_tokens_ = std::move(tokens);
}

// Only returns a set of tokens; they count for nothing until passed to SetReplayTokens.
std::map<std::string, std::string> ServiceModel::MakeReplayTokens() {
  std::map<std::string, std::string> tokens;
  for (std::string_view version : kReplayVersions) {
    Result<std::string> bytes = RandomBytes(32);
    tokens[std::string(version)] = StrCat(
        "v1.", Base64Encode(bytes ? *bytes : std::string(32, '\x5a'), Base64Encoding::kRawUrl));
  }
  return tokens;
}

// Touches no member state and takes no lock, which lets AnswerConfig call it while holding mu_.
std::string ServiceModel::NewToken() {
  Result<std::string> id = RandomHexId(kHexId32);
  return StrCat("tt-", id ? *id : std::string(kHexId32, '0'));
}

std::vector<std::string> ServiceModel::IssuedTokens() const {
  std::lock_guard lk(mu_);
  return issued_;
}

void ServiceModel::NoteIssuedToken(std::string token) {
  std::lock_guard lk(mu_);
  // The set decides whether the token is new and serves the lookup in Authorised; the vector keeps
  // the order. A token noted twice is listed once.
  if (issued_set_.insert(token).second) issued_.push_back(std::move(token));
}

std::vector<LedgerEntry> ServiceModel::Ledger() const {
  std::lock_guard lk(mu_);
  return ledger_;
}

// Returns a copy, which stays usable after the lock is released while other threads add to the
// ledger.
std::optional<LedgerEntry> ServiceModel::LedgerEntryFor(std::string_view request_id) const {
  std::lock_guard lk(mu_);
  for (const LedgerEntry& e : ledger_) {
    if (e.request_id == request_id) return e;
  }
  return std::nullopt;
}

RouteAnswer ServiceModel::Answer(std::string_view path, const RecordedRequest& request,
                                 bool apply) {
  if (path == kConfigEnginePath) return AnswerConfig(request);
  if (path == kTrafficSyncPath) return AnswerSync(request);
  if (path == kTrafficUreportPath) return AnswerUreport(request, apply);
  return Refusal(404, "not found");
}

RouteAnswer ServiceModel::AnswerConfig(const RecordedRequest& request) {
  RouteAnswer answer;
  // Gathered before the body is checked so that a refusal carries the echoed headers too.
  for (const char* name : {"X-Engine-Request-ID", "X-Engine-Role"}) {
    if (std::optional<std::string> v = request.Header(name)) answer.headers.emplace_back(name, *v);
  }
  std::optional<nlohmann::json> body = Deciphered(request);
  if (!body || StringField(*body, "machineId").empty()) {
    RouteAnswer refused = Refusal(400, "invalid request");
    refused.headers = std::move(answer.headers);
    return refused;
  }
  answer.enveloped = true;
  std::lock_guard lk(mu_);
  // config_ goes in without Quote because it is JSON text already, checked by SetConfigDocument.
  answer.members = {
      {"schema_version", "1"}, {"telemetry_token", Quote(NewToken())}, {"config", config_}};
  if (!replay_tokens_.empty()) {
    nlohmann::ordered_json tokens = nlohmann::ordered_json::object();
    for (const auto& [version, token] : replay_tokens_) tokens[version] = token;
    answer.members.emplace_back("traffic_replay_tokens", DumpJson(tokens));
  }
  return answer;
}

RouteAnswer ServiceModel::AnswerSync(const RecordedRequest& request) {
  std::optional<nlohmann::json> body = Deciphered(request);
  if (!body || StringField(*body, "machineId").empty()) return Refusal(400, "invalid request");
  std::lock_guard lk(mu_);
  // Whole megabytes, rounded down: after one byte is used out of 1024 MB, this shows 1023 left and
  // 0 used. An absent salt is answered as an empty string, not refused.
  return {.members = {{"salt", Quote(StringField(*body, "salt"))},
                      {"machineId", Quote(StringField(*body, "machineId"))},
                      {"left_traffic", StrCat(left_bytes_ / kMegabyte)},
                      {"used_traffic", StrCat(used_bytes_ / kMegabyte)}},
          .enveloped = true};
}

// The caller must hold mu_. The two kinds of token do not mix: a listed version needs exactly its
// own replay token, and is refused when none is set, while other versions need an issued one.
bool ServiceModel::Authorised(const std::string& version, const std::string& token) const {
  if (token.empty()) return false;
  if (IsReplayVersion(version)) {
    auto it = replay_tokens_.find(version);
    return it != replay_tokens_.end() && it->second == token;
  }
  return issued_set_.contains(token);
}

RouteAnswer ServiceModel::AnswerUreport(const RecordedRequest& request, bool apply) {
  const std::string machine_id = request.FormValue("machineId").value_or("");
  const std::string request_id = request.FormValue("requestId").value_or("");
  const std::string version = request.FormValue("version").value_or("");
  const std::string mode = request.FormValue("mode").value_or("");
  const std::optional<int64_t> bytes = ReportBytes(request.FormValue("traffic").value_or(""));
  // Checked before the token, so an incomplete report gets 400 even when it is also unauthorised.
  if (machine_id.empty() || request_id.empty() || version.empty() || mode.empty() || !bytes) {
    return Refusal(400, "invalid request");
  }
  const std::string token = request.Header("X-Engine-Telemetry-Token").value_or("");
  // Held from the token check to the answer, so two reports with the same identifier cannot both
  // be booked.
  std::lock_guard lk(mu_);
  if (!Authorised(version, token)) return Refusal(401, "unauthorized");

  int64_t accepted = *bytes;
  bool duplicate = false;
  auto known = std::find_if(ledger_.begin(), ledger_.end(),
                            [&](const LedgerEntry& e) { return e.request_id == request_id; });
  if (known != ledger_.end()) {
    duplicate = true;
    // The first report's figure stands: if 500 bytes were booked and the repeat says 700, the
    // answer is 500 and the quota does not move.
    accepted = known->bytes;
    if (apply) ++known->repeats;
  } else if (apply) {
    ledger_.push_back({.request_id = request_id,
                       .machine_id = machine_id,
                       .mode = mode,
                       .version = version,
                       .bytes = *bytes,
                       .token = token});
    used_bytes_ += *bytes;
    // Left stops at zero while used takes the full amount: with 100 bytes left, a report of 300
    // gives 0 left and adds 300 to used.
    left_bytes_ = std::max<int64_t>(0, left_bytes_ - *bytes);
  }
  const std::string dup = duplicate ? "true" : "false";
  // The traffic figures here are in bytes, unlike the megabytes of AnswerSync. Without `apply`, a
  // new report is still acknowledged as accepted, but with the quota unchanged.
  return {.members = {{"ok", "true"},
                      {"status", Quote("ok")},
                      {"requestId", Quote(request_id)},
                      {"accepted", StrCat(accepted)},
                      {"acceptedTraffic", StrCat(accepted)},
                      {"duplicate", dup},
                      {"deduplicated", dup},
                      {"left_traffic", StrCat(left_bytes_)},
                      {"used_traffic", StrCat(used_bytes_)}}};
}

}  // namespace vx::devservice
