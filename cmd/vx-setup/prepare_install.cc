/*
 * Clears the way for changing installed files: it asks the engine to disconnect, ends its
 * processes, then runs the carried engine from a private temporary folder to recover the network.
 * The order matters, since a live engine could change the network again after the recovery.
 */
#include "vx-setup/prepare_install.h"

#include <string>

#include "base/context.h"
#include "base/strcat.h"
#include "base/winpath.h"
#include "net/http_client.h"
#include "vx-setup/places.h"
#include "vx-setup/plain_file.h"
#include "vx-setup/private_temp_folder.h"
#include "vx-setup/remove_tree.h"
#include "vx-setup/run_hidden.h"

namespace vx::setup {
namespace {

// Removes the recovery folder with its content on every way out.
class FolderRemover {
 public:
  explicit FolderRemover(std::string path) : path_(std::move(path)) {}
  ~FolderRemover() { (void)RemoveTree(path_); }
  FolderRemover(const FolderRemover&) = delete;
  FolderRemover& operator=(const FolderRemover&) = delete;

 private:
  std::string path_;
};

}  // namespace

Error PrepareExistingInstall(const SetupEnv& env) {
  // The engine's answer is not needed: whatever it says, its processes are
  // ended and the network recovered next.
  {
    // The same limit bounds the context and the client, so an engine that hangs delays the install
    // only briefly before it is ended.
    auto [ctx, cancel] = WithTimeout(Context::Background(), env.limits.down_timeout);
    net::HttpClient client({.timeout = env.limits.down_timeout});
    (void)GracefulDown(ctx, env.limits.api_base, ReadControlToken(), client);
  }
  if (Error err = TerminateProcessesByName(kEngineFileName, env.limits.terminate_wait_ms)) {
    return Wrap(err, "终止旧客户端");
  }
  auto folder = MakePrivateTempFolder("dove-helper-recovery-");
  if (!folder.ok()) return folder.error();
  // Declared as soon as the folder exists, so the returns below, success included, also delete the
  // program written there.
  FolderRemover remover(*folder);
  const std::string program = winpath::Join(*folder, kEngineFileName);
  if (Error err = WritePlainFile(program, env.payload.engine)) return err;
  HiddenRun run = RunHidden(program, {"-recover-network"}, env.limits.recovery_deadline);
  // A run error is reported with the helper's output, which may hold the only explanation of the
  // failure.
  if (run.error) {
    return WrapText(run.error,
                    StrCat("offline recovery helper: ", run.error.text(), ": ", run.output));
  }
  // A recovery that ran out of time proves nothing about the network, so it counts as a failure.
  if (run.deadline_passed) {
    return WrapText(DeadlineExceeded(),
                    StrCat("offline recovery helper timeout: ", DeadlineExceeded().text()));
  }
  return {};
}

}  // namespace vx::setup
