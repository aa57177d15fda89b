// The shell's automation object: a shortcut made in memory, written by
// Save where the folder's access list allows, and read back as saved.
#include <gtest/gtest.h>

#include "win/com/com_fixture.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/sim/com/shell_testing.h"
#include "win/sim/core/testing.h"
#include "win/sim/files/files_testing.h"

namespace vx::win::testing {
namespace {

// Builds shortcuts through the shell's late-bound object and checks what Save leaves on the
// simulated disk. NewShortcut gives an object bound to a path, Put fills its text properties, and
// sim::ReadShortcut shows the stored result independently of the object. Nothing reaches the disk
// before Save, so path and access errors appear there and not at creation. The tests own the
// shortcut objects and release them before the fixture's leak check.
constexpr const char* kLink = "C:\\Users\\Public\\Desktop\\App.lnk";

class ShellObjectsTest : public ComTest {
 protected:
  // The shortcut object for `path`; the caller releases it.
  IDispatch* NewShortcut(std::u16string_view path) {
    auto* shell = Create<IDispatch>("WScript.Shell", IID_IDispatch);
    VARIANT link = Text(path);
    VARIANT made;
    EXPECT_EQ(Call(shell, "CreateShortcut", DISPATCH_METHOD, {link}, &made), S_OK);
    VariantClear(&link);
    // The shortcut does not depend on the shell object, which can go at once.
    shell->Release();
    EXPECT_EQ(made.vt, VT_DISPATCH);
    // The VARIANT's reference passes to the caller, so it is not cleared here.
    return made.pdispVal;
  }

  // Frees its text whether or not the put succeeds, and leaves the result for the caller to judge.
  HRESULT Put(IDispatch* object, std::string_view name, std::u16string_view value) {
    VARIANT v = Text(value);
    HRESULT hr = Call(object, name, DISPATCH_PROPERTYPUT, {v}, nullptr);
    VariantClear(&v);
    return hr;
  }
};

TEST_F(ShellObjectsTest, SaveWritesTheShortcutAsItsPropertiesWere) {
  IDispatch* link = NewShortcut(u"C:\\Users\\Public\\Desktop\\App.lnk");
  EXPECT_EQ(Put(link, "TargetPath", u"C:\\Program Files\\App\\app.exe"), S_OK);
  EXPECT_EQ(Put(link, "IconLocation", u"C:\\Program Files\\App\\app.ico"), S_OK);
  EXPECT_EQ(Put(link, "Description", u"启动"), S_OK);
  EXPECT_EQ(Put(link, "WorkingDirectory", u"C:\\Program Files\\App"), S_OK);
  EXPECT_FALSE(sim::ReadShortcut(kLink).has_value());
  VARIANT name;
  ASSERT_EQ(Call(link, "FullName", DISPATCH_PROPERTYGET, {}, &name), S_OK);
  EXPECT_EQ(Units(name), u"C:\\Users\\Public\\Desktop\\App.lnk");
  VariantClear(&name);
  // FullName can be read but not set; the path stays the one given to CreateShortcut.
  EXPECT_EQ(Put(link, "FullName", u"elsewhere"), DISP_E_MEMBERNOTFOUND);

  ASSERT_EQ(Call(link, "Save", DISPATCH_METHOD, {}, nullptr), S_OK);
  // Releasing the object before reading shows that the record comes from the file.
  link->Release();
  EXPECT_EQ(sim::ReadShortcut(kLink),
            (sim::ShortcutRecord{.path = kLink,
                                 .target = "C:\\Program Files\\App\\app.exe",
                                 .icon = "C:\\Program Files\\App\\app.ico",
                                 .description = "启动",
                                 .working_directory = "C:\\Program Files\\App"}));
}

TEST_F(ShellObjectsTest, SaveFailsWhereTheFileCannotBeWritten) {
  ASSERT_EQ(CreateDirectoryW("C:\\Locked"), 0u);
  // The access list is protected from inheritance and grants full access to SYSTEM alone, so
  // saving into the folder is denied.
  ASSERT_EQ(sim::ForceSecurity("C:\\Locked", "O:SYG:SYD:P(A;;FA;;;SY)"), 0u);
  struct Case {
    std::u16string path;
    HRESULT scode;
  };
  // The codes are Win32 errors 3 (path not found) and 5 (access denied) in HRESULT form.
  const Case cases[] = {
      {u"C:\\Missing\\App.lnk", static_cast<HRESULT>(0x80070003)},
      {u"C:\\Locked\\App.lnk", static_cast<HRESULT>(0x80070005)},
  };
  for (const Case& c : cases) {
    // Creating the shortcut works even for a path that cannot be written; only Save fails.
    IDispatch* link = NewShortcut(c.path);
    EXCEPINFO excep;
    EXPECT_EQ(Call(link, "Save", DISPATCH_METHOD, {}, nullptr, &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, c.scode);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    link->Release();
  }
}

TEST_F(ShellObjectsTest, EachMemberCallFailsByFault) {
  // The fault names the object and member as WshShortcut.Save. Its code comes back from Invoke
  // itself, unlike a real Save failure, which arrives as DISP_E_EXCEPTION with the code in scode.
  sim::InjectFault(
      {.function = "IDispatch::Invoke", .argument = "WshShortcut.Save", .error = 0x80070070});
  IDispatch* link = NewShortcut(u"C:\\Users\\Public\\Desktop\\App.lnk");
  EXPECT_EQ(Call(link, "Save", DISPATCH_METHOD, {}, nullptr), static_cast<HRESULT>(0x80070070));
  // The fault struck once, so the same object can now be saved.
  EXPECT_EQ(Call(link, "Save", DISPATCH_METHOD, {}, nullptr), S_OK);
  link->Release();
}

}  // namespace
}  // namespace vx::win::testing
