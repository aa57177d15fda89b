// Shortcuts for tests: what a saved ".lnk" file of the machine holds.
//
// Faults (testing.h) match CoCreateInstance by "WScript.Shell" and each
// member call as IDispatch::Invoke of "WScript.Shell.CreateShortcut" or
// "WshShortcut.<member>" ("WshShortcut.Save", "WshShortcut.TargetPath").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vx::win::sim {

struct ShortcutRecord {
  std::string path;  // the ".lnk" file
  std::string target;
  std::string arguments;
  std::string icon;
  std::string description;
  std::string working_directory;
  friend bool operator==(const ShortcutRecord&, const ShortcutRecord&) = default;
};

// The file's bytes as Save writes them.
std::string ShortcutFileBytes(const ShortcutRecord& link);
// The shortcut saved at `windows_path`; nothing when there is no file or
// it is not a shortcut this machine wrote.
std::optional<ShortcutRecord> ReadShortcut(std::string_view windows_path);

}  // namespace vx::win::sim
