/*
 * Callers put records on a bounded queue; one writer thread takes them off, stamps, validates and
 * encodes each, and appends it to the day's file. New sets the configuration before the thread
 * starts, so Write reads it without a lock, and write_mu_ covers the file steps alone. Closing the
 * queue ends the thread, which then sets done_ for CloseContext.
 */
#include "clientlog/logger.h"

#include "base/fs.h"
#include "base/hex.h"
#include "base/text.h"
#include "base/time_format.h"
#include "base/winpath.h"
#include "clientlog/errors.h"
#include "clientlog/log_paths.h"
#include "clientlog/record_json.h"
#include "clientlog/record_rules.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::clientlog {
namespace {

// The sign is tested before the cast: 0 and -1 give the fallback, and no negative limit wraps to a
// huge one.
uint64_t OrDefault(int64_t value, int64_t fallback) {
  return static_cast<uint64_t>(value > 0 ? value : fallback);
}

}  // namespace

Result<std::unique_ptr<Logger>> Logger::New(LoggerConfig config) {
  std::string dir(TrimSpace(config.dir));
  if (dir.empty()) {
    auto fallback = DefaultLogFolder();
    if (!fallback.ok()) return fallback.error();
    dir = std::move(*fallback);
  }
  if (!winpath::IsAbs(dir)) {
    return MakeError(kDirNotAbsolute, "client log directory must be absolute");
  }
  if (!IsLowerHex(config.app_session, 16)) {
    return MakeError(kInvalidAppSession, "invalid app session");
  }

  std::unique_ptr<Logger> log(new Logger());
  log->dir_ = std::move(dir);
  log->app_version_ = std::move(config.app_version);
  log->build_commit_ = std::move(config.build_commit);
  log->build_time_ = std::move(config.build_time);
  log->app_session_ = std::move(config.app_session);
  log->limits_ = {.max_file_bytes = OrDefault(config.max_file_bytes, kDefaultMaxFileBytes),
                  .max_total_bytes = OrDefault(config.max_total_bytes, kDefaultMaxTotalBytes),
                  .max_files = OrDefault(config.max_files, kDefaultMaxFiles)};
  log->now_ = config.now ? std::move(config.now) : WallNow(&std::chrono::system_clock::now);
  log->secure_ =
      config.secure ? std::move(config.secure) : SecureFn(&winprivate::SecureAdminSystemPath);
  // Started last, since Run uses the fields set above. The raw pointer stays valid because writer_
  // is joined before the other members go.
  log->writer_ = std::jthread([raw = log.get()] { raw->Run(); });
  return log;
}

// Closing the queue is what lets the implicit join of writer_ return: Run does not look at the
// thread's stop request.
Logger::~Logger() { Close(); }

bool Logger::TryWrite(Record record) { return queue_.TryPut(std::move(record)); }

void Logger::Close() { queue_.Close(); }

Error Logger::CloseContext(const Context& ctx) {
  Close();
  std::unique_lock lock(done_mu_);
  // The wait returns the predicate's last value, so a writer that finished just as ctx ended still
  // counts as done.
  if (!done_cv_.wait(lock, ctx.StopToken(), [this] { return done_; })) return ctx.Err();
  return {};
}

void Logger::Run() {
  // Ends once the queue is closed and drained.
  while (auto record = queue_.Receive(Context())) (void)Write(std::move(*record));
  {
    std::lock_guard lock(done_mu_);
    done_ = true;
  }
  done_cv_.notify_all();
}

Error Logger::Write(Record record) {
  // One reading serves both the stamp and the file name, so a record written around midnight
  // cannot land in a later day's file.
  const auto now = now_();
  record.schema_version = kSchemaVersion;
  record.ts = FormatRfc3339Nano(now);
  record.app_version = app_version_;
  record.build_commit = build_commit_;
  record.build_time = build_time_;
  record.app_session = app_session_;
  if (Error err = ValidateRecord(record)) return err;
  const std::string line = EncodeRecordLine(record);
  // The size includes the line feed: 16384 bytes pass, 16385 do not. A line above the file limit
  // would not fit even in an empty file.
  if (line.size() > kMaxLineBytes || line.size() > limits_.max_file_bytes) {
    return MakeError(kRecordTooLong, "client log record exceeds bound");
  }

  std::lock_guard lock(write_mu_);
  if (Error err = fs::MkdirAll(dir_)) return err;
  if (Error err = secure_(dir_)) return Wrap(err, "secure client log directory");
  const std::string target = winpath::Join(dir_, CurrentLogFileName(now));
  if (Error err = RotateIfFull(target, line.size(), limits_.max_file_bytes, secure_)) return err;
  if (Error err = AppendLine(target, line, secure_)) return err;
  return EnforceLimits(dir_, target, limits_);
}

}  // namespace vx::clientlog
