/*
 * Makes a shortcut by driving the WScript.Shell automation object by name: it is asked for a link
 * object, which is given its properties and then saved. The link file is written by Save alone, so
 * a property that fails leaves the disk as it was.
 */
#include "vx-setup/shortcut.h"

#include "base/strcat.h"
#include "base/winpath.h"
#include "winnet/com/automation.h"
#include "winnet/com/com_apartment.h"

namespace vx::setup {
namespace {

using winnet::Variant;

Error PutText(win::IDispatch* link, std::string_view name, std::string_view value) {
  auto put = winnet::PutProperty(link, name, Variant::Text(value));
  if (!put.ok()) return Wrap(put.error(), StrCat("set ", name));
  return {};
}

}  // namespace

Error CreateShortcut(const Shortcut& s) {
  // Declared first and so destroyed last: the COM objects below must be released before the
  // apartment is left.
  auto apartment = winnet::ComApartment::Enter();
  if (!apartment.ok()) return apartment.error();
  auto shell_object = winnet::CreateObject("WScript.Shell");
  if (!shell_object.ok()) return shell_object.error();
  auto shell = winnet::QueryDispatch(shell_object->get());
  if (!shell.ok()) return shell.error();
  Variant link_path = Variant::Text(s.link);
  auto made = winnet::CallMethod(shell->get(), "CreateShortcut", {&link_path});
  if (!made.ok()) return made.error();
  // `pdispVal` may be read only when the type is VT_DISPATCH, and even then it can be null.
  if (made->vt() != win::VT_DISPATCH || made->get().pdispVal == nullptr) {
    return MakeError("CreateShortcut returned a non-dispatch object");
  }
  // Borrowed from `made`, which must outlive it.
  win::IDispatch* link = made->get().pdispVal;
  if (Error err = PutText(link, "TargetPath", s.target)) return err;
  if (Error err = PutText(link, "IconLocation", s.icon)) return err;
  if (Error err = PutText(link, "Description", s.description)) return err;
  if (Error err = PutText(link, "WorkingDirectory", winpath::Dir(s.target))) return err;
  auto saved = winnet::CallMethod(link, "Save");
  return saved.ok() ? Error() : saved.error();
}

}  // namespace vx::setup
