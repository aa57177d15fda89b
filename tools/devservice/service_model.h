// What the development service knows behind its own routes, and how each
// route answers a request by default: the way the real service answers.
//
//   "/config/engine"   an envelope whose payload is {"schema_version":1,
//                      "telemetry_token":<a token it issues>,"config":<the
//                      proxy-engine document, as given>[,
//                      "traffic_replay_tokens":{...}]}, with the request's
//                      "X-Engine-Request-ID" and "X-Engine-Role" echoed
//   "/traffic/sync"    an envelope of {"salt","machineId","left_traffic",
//                      "used_traffic"} (megabytes of the quota)
//   "/traffic/ureport" the usage ledger's acknowledgement (plain JSON)
//
// A request whose envelope does not open with the service's key, or that
// lacks what the route needs, is answered 400 {"ok":false,"error":...}; a
// usage report without a token this service issued (for versions
// 1.9.1-1.9.4: that version's replay token) 401.
//
// Threads: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "devservice/service.h"

namespace vx::devservice {

inline constexpr const char* kConfigEnginePath = "/config/engine";
inline constexpr const char* kTrafficSyncPath = "/traffic/sync";
inline constexpr const char* kTrafficUreportPath = "/traffic/ureport";

inline constexpr int64_t kMegabyte = 1024 * 1024;
// The largest usage report the service takes.
inline constexpr int64_t kMaxReportBytes = int64_t{1} << 30;

// One accepted usage report.
struct LedgerEntry {
  std::string request_id;
  std::string machine_id;
  std::string mode;
  std::string version;
  int64_t bytes = 0;
  std::string token;  // the token it carried
  // Later reports of the same identifier, each answered as a duplicate.
  int repeats = 0;
};

// An answer of one route before a script alters it: a JSON object as its
// members in order (each value as JSON text, written as it stands), sent
// as it is or, when `enveloped`, as {"data":<its envelope>}.
struct RouteAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> members;
  bool enveloped = false;
};

class ServiceModel {
 public:
  explicit ServiceModel(std::string envelope_key);

  const std::string& envelope_key() const { return key_; }

  // The quota, kept in bytes; accepted usage moves bytes from left to used.
  // Starts at 1024 MB left, 0 used.
  void SetQuotaMb(int64_t left_mb, int64_t used_mb);
  int64_t left_bytes() const;
  int64_t used_bytes() const;

  // The proxy-engine document handed out as "config", kept byte for byte.
  // Starts as "{}". Refused when it is not one JSON value.
  Error SetConfigDocument(std::string json);
  std::string config_document() const;

  // Sent as "traffic_replay_tokens" when not empty, and required by the
  // ledger for reports of those versions.
  void SetReplayTokens(std::map<std::string, std::string> tokens);
  // Four well-formed replay tokens, for versions 1.9.1 to 1.9.4.
  static std::map<std::string, std::string> MakeReplayTokens();

  // Every telemetry token a configuration answer carried, in order.
  std::vector<std::string> IssuedTokens() const;
  void NoteIssuedToken(std::string token);

  std::vector<LedgerEntry> Ledger() const;
  std::optional<LedgerEntry> LedgerEntryFor(std::string_view request_id) const;

  // The route's answer to `request`. `apply` lets it change what the
  // service keeps (the ledger and the quota); false when the answer a
  // client sees says otherwise.
  RouteAnswer Answer(std::string_view path, const RecordedRequest& request, bool apply);

  // A new telemetry token (not yet noted as issued).
  static std::string NewToken();

 private:
  RouteAnswer AnswerConfig(const RecordedRequest& request);
  RouteAnswer AnswerSync(const RecordedRequest& request);
  RouteAnswer AnswerUreport(const RecordedRequest& request, bool apply);
  bool Authorised(const std::string& version, const std::string& token) const;

  const std::string key_;
  mutable std::mutex mu_;
  int64_t left_bytes_ = 1024 * kMegabyte;
  int64_t used_bytes_ = 0;
  std::string config_ = "{}";
  std::map<std::string, std::string> replay_tokens_;
  std::vector<std::string> issued_;
  std::set<std::string, std::less<>> issued_set_;
  std::vector<LedgerEntry> ledger_;
};

}  // namespace vx::devservice
