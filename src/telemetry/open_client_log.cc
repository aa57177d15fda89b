// The reporter's client log: the clientlog Logger behind the interface the
// reporter writes to.
#include <utility>

#include "clientlog/logger.h"
#include "telemetry/client_log_bridge.h"

namespace vx::telemetry {
namespace {

// The visitor is instantiated for each type ClientAttrValue can hold, so adding a type that
// clientlog::AttrValue cannot be built from stops compilation here instead of losing values at run
// time.
clientlog::AttrValue ToLogValue(const ClientAttrValue& value) {
  return std::visit([](const auto& v) { return clientlog::AttrValue(v); }, value);
}

// Sole owner of the Logger, which is destroyed together with this object when the last shared
// pointer to it goes.
class LoggerClientLog final : public ClientLog {
 public:
  explicit LoggerClientLog(std::unique_ptr<clientlog::Logger> logger)
      : logger_(std::move(logger)) {}

  // The record arrives by value, so its texts can be moved out without affecting the caller. The
  // result is the Logger's own answer, passed on unchanged.
  bool TryWrite(ClientLogRecord record) override {
    clientlog::Record r;
    r.attempt_session = std::move(record.attempt_session);
    r.event_id = std::move(record.event_id);
    r.event = std::move(record.event);
    r.result = std::move(record.result);
    r.error_code = std::move(record.error_code);
    r.duration_ms = record.duration_ms;
    for (auto& [key, value] : record.attrs) r.attrs.emplace(key, ToLogValue(value));
    return logger_->TryWrite(std::move(r));
  }
  void Close() override { logger_->Close(); }
  Error CloseContext(const Context& ctx) override { return logger_->CloseContext(ctx); }

 private:
  std::unique_ptr<clientlog::Logger> logger_;
};

}  // namespace

// Returns null when the Logger cannot be opened, dropping the error. Holders must allow for that,
// as Reporter::Close and CloseContext do by testing the pointer first.
std::shared_ptr<ClientLog> OpenClientLog(const ClientLogSettings& settings) {
  auto logger = clientlog::Logger::New({.dir = settings.dir,
                                        .app_version = settings.app_version,
                                        .build_commit = settings.build_commit,
                                        .build_time = settings.build_time,
                                        .app_session = settings.app_session});
  if (!logger.ok()) return nullptr;
  return std::make_shared<LoggerClientLog>(std::move(*logger));
}

}  // namespace vx::telemetry
