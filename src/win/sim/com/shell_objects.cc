// The shell's automation object "WScript.Shell" and the shortcut objects
// its CreateShortcut hands out. A shortcut lives in memory until Save
// writes it, through the machine's file calls (so the folder's access list
// and existence count), as a small JSON document a test reads back
// (shell_testing.h).
#include <string>

#include "win/errors.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/sim/com/com_classes.h"
#include "win/sim/com/com_object.h"
#include "win/sim/com/shell_testing.h"

namespace vx::win::sim {
namespace {

enum ShellMember : DISPID { kCreateShortcut = 1 };

// These ids tie the Members table to InvokeMember and Field; a new property needs an entry in the
// table and a case in Field.
enum ShortcutMember : DISPID {
  kFullName = 1,
  kTargetPath,
  kArguments,
  kIconLocation,
  kDescription,
  kWorkingDirectory,
  kSave,
};

// Turns a Win32 error into the exception a script sees: the code travels as an HRESULT in `excep`,
// while the call itself returns DISP_E_EXCEPTION.
HRESULT SaveFailure(EXCEPINFO* excep, DWORD error) {
  return RaiseException(excep, HRESULT_FROM_WIN32(error), u"Unable to save shortcut.");
}

// One shortcut being edited. Property puts and gets work on `link_` alone, and nothing reaches the
// disk before Save, so a shortcut dropped without it leaves no file.
class ShortcutObject final : public DispatchObject<ShortcutObject, IDispatch> {
 public:
  explicit ShortcutObject(std::string path) { link_.path = std::move(path); }

  static std::span<const DispatchMember> Members() {
    // Static, because the returned span only points at the table and must stay valid after the
    // call.
    static constexpr DispatchMember kMembers[] = {
        {"FullName", kFullName},
        {"TargetPath", kTargetPath},
        {"Arguments", kArguments},
        {"IconLocation", kIconLocation},
        {"Description", kDescription},
        {"WorkingDirectory", kWorkingDirectory},
        {"Save", kSave},
    };
    return kMembers;
  }
  std::string ObjectName() const override { return "WshShortcut"; }

  // Save is settled first because it is the one method; what remains is a property, where a put is
  // tried before a get. Setting TargetPath, for example, goes through Field to `link_.target`, and
  // a later get reads the same string.
  HRESULT InvokeMember(DISPID member, WORD flags, const DISPPARAMS& params, VARIANT* result,
                       EXCEPINFO* excep) {
    if (member == kSave) {
      if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
      if (!params.rgvarg.empty()) return DISP_E_BADPARAMCOUNT;
      return Save(excep);
    }
    // Null for FullName, which has no editable field; the put branch relies on this to refuse it,
    // and the get branch reads the path instead.
    std::string* field = Field(member);
    if ((flags & DISPATCH_PROPERTYPUT) != 0) {
      if (field == nullptr) return DISP_E_MEMBERNOTFOUND;  // FullName is read-only
      // A put must carry exactly one value, named DISPID_PROPERTYPUT; a plain positional argument
      // is refused as a bad count.
      const VARIANT* value = PutValue(params);
      if (value == nullptr) return DISP_E_BADPARAMCOUNT;
      // Only strings are accepted, with no conversion from numbers, and a refused value leaves the
      // field as it was.
      if (!VariantText(*value, field)) return DISP_E_TYPEMISMATCH;
      return S_OK;
    }
    if ((flags & DISPATCH_PROPERTYGET) == 0) return DISP_E_MEMBERNOTFOUND;
    if (!params.rgvarg.empty()) return DISP_E_BADPARAMCOUNT;
    SetBstr(result, member == kFullName ? link_.path : *field);
    return S_OK;
  }

 private:
  // Returns the string behind a writable property, so that puts and gets share one mapping.
  std::string* Field(DISPID member) {
    switch (member) {
      case kTargetPath:
        return &link_.target;
      case kArguments:
        return &link_.arguments;
      case kIconLocation:
        return &link_.icon;
      case kDescription:
        return &link_.description;
      case kWorkingDirectory:
        return &link_.working_directory;
      default:
        return nullptr;
    }
  }

  HRESULT Save(EXCEPINFO* excep) {
    // CREATE_ALWAYS replaces an existing file, so saving twice keeps only the latest contents. The
    // share mode of 0 lets nobody else open the file while it is written.
    auto file = CreateFileW(link_.path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (!file.ok()) return SaveFailure(excep, file.error);
    // Owns the handle from here on, so the early return after a failed write still closes it.
    UniqueHandle handle(file.value);
    std::string bytes = ShortcutFileBytes(link_);
    auto written = WriteFile(handle.get(), bytes);
    if (!written.ok()) return SaveFailure(excep, written.error);
    // Closed explicitly, since an error on closing must reach the script as a failed Save and a
    // destructor couldn't report it.
    if (DWORD err = handle.Close()) return SaveFailure(excep, err);
    return S_OK;
  }

  ShortcutRecord link_;
};

// The factory a script starts from. It holds no state of its own, and each CreateShortcut call
// yields a separate object.
class WshShellObject final : public DispatchObject<WshShellObject, IDispatch> {
 public:
  static std::span<const DispatchMember> Members() {
    static constexpr DispatchMember kMembers[] = {{"CreateShortcut", kCreateShortcut}};
    return kMembers;
  }
  std::string ObjectName() const override { return "WScript.Shell"; }

  HRESULT InvokeMember(DISPID member, WORD flags, const DISPPARAMS& params, VARIANT* result,
                       EXCEPINFO*) {
    if (member != kCreateShortcut || (flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
    // Exactly one positional argument, the path. It is only remembered here; a bad folder shows up
    // when Save creates the file.
    const VARIANT* path = Argument(params, 1, 0);
    if (path == nullptr) return DISP_E_BADPARAMCOUNT;
    std::string text;
    if (!VariantText(*path, &text)) return DISP_E_TYPEMISMATCH;
    auto* link = new ShortcutObject(std::move(text));
    if (result != nullptr) {
      // The new object's reference passes to `result`, whose owner releases it by clearing the
      // VARIANT.
      SetDispatch(result, link);
    } else {
      // With no place for the result, nobody else holds the object, so its only reference is
      // dropped here.
      link->Release();
    }
    return S_OK;
  }
};

}  // namespace

IUnknown* NewWshShell() { return (new WshShellObject)->Unknown(); }

}  // namespace vx::win::sim
