// The client log: a local JSON-lines record of what the engine program did,
// kept for support in the data folder's "logs" folder. Records are
// validated before they are written, so a line never holds free text,
// addresses or names. One writer task appends them; callers hand records
// over without waiting and a full queue drops them.
//
//   auto log = clientlog::Logger::New({.app_version = "1.9.12",
//                                      .app_session = session});
//   if (log.ok()) (*log)->TryWrite(record);
//   ...
//   (void)(*log)->CloseContext(ctx);  // what was queued is written first
//
// Files: "client-YYYYMMDD.jsonl" for the local date, renamed to its ".1"
// name when the next line would take it past the file limit (a second
// rotation on one day replaces the first); after every line the oldest
// log files go while the folder holds more than the count or total limit,
// never the current one. Other files in the folder are left alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "clientlog/log_files.h"
#include "clientlog/record.h"

namespace vx::clientlog {

inline constexpr int64_t kDefaultMaxFileBytes = 2 * 1024 * 1024;
inline constexpr int64_t kDefaultMaxTotalBytes = 16 * 1024 * 1024;
inline constexpr int64_t kDefaultMaxFiles = 16;
inline constexpr size_t kMaxLineBytes = 16384;
inline constexpr size_t kQueueCapacity = 256;

using WallNow = std::function<std::chrono::system_clock::time_point()>;

struct LoggerConfig {
  std::string dir;  // "" (or blanks) for DefaultLogFolder(); otherwise absolute
  std::string app_version;
  std::string build_commit;  // may be empty
  std::string build_time;    // may be empty
  std::string app_session;   // 16 lower-case hex digits
  // Zero or less: the default.
  int64_t max_file_bytes = 0;
  int64_t max_total_bytes = 0;
  int64_t max_files = 0;
  // The clock stamping records and naming files (default: the system clock).
  WallNow now;
  // The protection of the folder and each file (default:
  // SecureAdminSystemPath).
  SecureFn secure;
};

class Logger {
 public:
  // Fails only for a folder that is not absolute (or none to be had) and
  // an app session of the wrong form. The folder is made at the first write.
  // Starts the writer task.
  static Result<std::unique_ptr<Logger>> New(LoggerConfig config);

  // Close, then waits for the writer to write what was queued.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Hands `record` to the writer without waiting; false when it was
  // dropped (queue full, or the log closed).
  bool TryWrite(Record record);

  // Stamps, validates and appends one record now, then enforces the folder
  // limits. The writer task calls it for every record and ignores the
  // result.
  Error Write(Record record);

  // Refuses records from now on; the writer finishes what is queued. Does
  // not wait.
  void Close();
  // Close, then waits for the writer within `ctx` (its error when it ends
  // first).
  Error CloseContext(const Context& ctx);

  const std::string& dir() const noexcept { return dir_; }

 private:
  Logger() = default;
  void Run();

  // Fixed at construction.
  std::string dir_;
  std::string app_version_;
  std::string build_commit_;
  std::string build_time_;
  std::string app_session_;
  FolderLimits limits_;
  WallNow now_;
  SecureFn secure_;

  // Closing it is what stops the log: no record gets in afterwards, and
  // the writer takes what is left before it ends.
  BoundedQueue<Record> queue_{kQueueCapacity};
  std::mutex write_mu_;  // serialises the file steps of Write

  std::mutex done_mu_;
  std::condition_variable_any done_cv_;
  bool done_ = false;  // guarded by done_mu_

  std::jthread writer_;  // last: joined before the rest goes
};

}  // namespace vx::clientlog
