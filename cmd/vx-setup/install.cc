/*
 * Runs the installation as one fixed sequence: folder, old engine stopped and network recovered,
 * files, shortcuts, uninstall entry, then the offer to start. Each step returns early with a
 * wrapped error, so later steps can rely on the earlier ones. Paths come from the places
 * functions, and payload, limits and prompts from SetupEnv.
 */
#include "vx-setup/install.h"

#include "base/fs.h"
#include "base/strcat.h"
#include "base/winpath.h"
#include "vx-setup/prepare_install.h"
#include "vx-setup/replace_file.h"
#include "vx-setup/shortcut.h"
#include "vx-setup/uninstall_entry.h"
#include "win/handles.h"
#include "win/process.h"
#include "win/winuser.h"

namespace vx::setup {
namespace {

constexpr std::string_view kShortcutDescription = "一键给头显开代理热点";
constexpr std::string_view kUninstallDescription = "卸载 Dove 助手 WiFi 版";

// An ordinary start, window shown: the user asked to see it. A start that
// fails changes nothing of the install.
void StartInstalledEngine(const std::string& engine) {
  auto started = win::CreateProcessW(engine, {}, 0, win::STARTUPINFOW{});
  if (!started.ok()) return;
  // Both handles are owned only to be closed; closing them does not end the engine, and nothing
  // waits for it.
  win::UniqueHandle process(started.value.hProcess);
  win::UniqueHandle thread(started.value.hThread);
}

}  // namespace

Error Install(const SetupEnv& env) {
  const InstallPaths paths = InstallPathsIn(InstallDir());
  // Done before the running engine is touched, so missing rights end the install without
  // disconnecting the user.
  if (Error err = fs::MkdirAll(paths.dir)) return Wrap(err, "无法创建安装目录（需要管理员权限）");
  // Must come before the first ReplaceFile: the old engine has to be ended before its program file
  // is replaced, and a failed recovery must leave the installed files alone.
  if (Error err = PrepareExistingInstall(env)) {
    return Wrap(err, "更新前无法安全恢复网络，已阻止安装");
  }
  if (Error err = ReplaceFile(paths.engine, env.payload.engine)) return Wrap(err, "写入程序文件");
  if (Error err = ReplaceFile(paths.icon, env.payload.icon)) return Wrap(err, "写入程序图标");
  // The uninstaller is a copy of this very program, so the running file is read back whole and
  // written under the uninstaller's name.
  auto own = env.own_program();
  if (!own.ok()) return Wrap(own.error(), "定位安装器");
  auto own_bytes = fs::ReadFile(*own);
  if (!own_bytes.ok()) return Wrap(own_bytes.error(), "读取安装器");
  if (Error err = ReplaceFile(paths.uninstaller, *own_bytes)) return Wrap(err, "写入卸载器");

  const std::string desktop_link = winpath::Join(DesktopDir(), kShortcutName);
  if (Error err = CreateShortcut({.link = desktop_link,
                                  .target = paths.engine,
                                  .icon = paths.icon,
                                  .description = kShortcutDescription})) {
    return Wrap(err, "创建桌面快捷方式");
  }
  const std::string start_menu = StartMenuDir();
  // The product's own Start Menu folder does not exist on a first install, and both links below go
  // into it.
  if (Error err = fs::MkdirAll(start_menu)) return Wrap(err, "创建开始菜单目录");
  if (Error err = CreateShortcut({.link = winpath::Join(start_menu, kShortcutName),
                                  .target = paths.engine,
                                  .icon = paths.icon,
                                  .description = kShortcutDescription})) {
    return Wrap(err, "创建开始菜单快捷方式");
  }
  if (Error err = CreateShortcut({.link = winpath::Join(start_menu, kUninstallShortcutName),
                                  .target = paths.uninstaller,
                                  .icon = paths.icon,
                                  .description = kUninstallDescription})) {
    return Wrap(err, "创建卸载快捷方式");
  }
  // Registered last, so the entry is written only once the uninstaller and the shortcuts are in
  // place.
  if (Error err = RegisterUninstall(paths)) return Wrap(err, "注册卸载信息");

  // This test is needed although MsgBox handles silence itself: a silent MsgBox returns IDYES,
  // which would start the engine after an unattended install.
  if (!env.prompter.silent) {
    std::string text = StrCat(
        "✅ 安装完成！\n\n已在【桌面】和【开始菜单】创建「Dove 助手 WiFi 版」快捷方式。\n安装位置：",
        paths.dir, "\n\n是否立即启动？");
    if (env.prompter.MsgBox(text, kBoxTitle, win::MB_YESNO | win::MB_ICONINFORMATION) ==
        win::IDYES) {
      StartInstalledEngine(paths.engine);
    }
  }
  return {};
}

}  // namespace vx::setup
