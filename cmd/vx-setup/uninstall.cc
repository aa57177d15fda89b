/*
 * Runs the uninstall with the steps that can still refuse in front: the question, then stopping
 * the engine and recovering the network. Failures to remove the shortcut or the Start Menu folder
 * are ignored, while the others are returned.
 */
#include "vx-setup/uninstall.h"

#include "base/winpath.h"
#include "vx-setup/places.h"
#include "vx-setup/prepare_install.h"
#include "vx-setup/remove_tree.h"
#include "vx-setup/self_removal.h"
#include "vx-setup/uninstall_entry.h"
#include "win/files.h"
#include "win/winuser.h"

namespace vx::setup {

Error Uninstall(const SetupEnv& env) {
  if (env.prompter.MsgBox("确定要卸载「Dove 助手 WiFi 版」吗？", kBoxTitle,
                          win::MB_YESNO | win::MB_ICONWARNING) != win::IDYES) {
    return {};
  }
  if (Error err = PrepareExistingInstall(env))
    return Wrap(err, "卸载前无法安全恢复网络，已阻止卸载");
  // Once the copy has started, the install folder is due to go even if the registry step below
  // fails.
  if (Error err = StartUninstallCleanup(env, InstallDir())) return Wrap(err, "启动原生卸载清理");
  (void)win::DeleteFileW(winpath::Join(DesktopDir(), kShortcutName));
  (void)RemoveTree(StartMenuDir());
  if (Error err = DeleteUninstallRegistration()) return Wrap(err, "删除卸载信息");
  (void)env.prompter.MsgBox("已卸载「Dove 助手 WiFi 版」。", kBoxTitle, win::MB_ICONINFORMATION);
  return {};
}

}  // namespace vx::setup
