// Windows paths land where Windows rules say, inside the machine's folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/sim/core/testing.h"

namespace vx::win {
namespace {

using namespace std::string_literals;

// Sets up the names the lookups are tried against: a server share, and a folder whose mixed case
// shows whether the stored spelling is found again.
class PathMappingTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    // Made directly on the host, where a share \\server\share lives at fs/unc/server/share.
    std::filesystem::create_directories(machine_.dir() + "/fs/unc/srv/Share/docs");
    ASSERT_EQ(CreateDirectoryW("C:\\ProgramData\\MiXed"), 0u);
  }
  // The host path expected for a path below the machine's fs folder.
  std::string Host(std::string_view rest) { return machine_.dir() + "/fs/" + std::string(rest); }
};

TEST_F(PathMappingTest, AbsolutePathsMapWithWindowsRules) {
  struct Case {
    std::string path;
    std::string host;  // below <machine>/fs/
  };
  // For example, in C:\ProgramData\..\Users\.\VX\AppData the ".." takes ProgramData away, "." is
  // dropped, and VX finds the existing vx, giving c/Users/vx/AppData. A ".." at the drive's root
  // stays at the root.
  const Case cases[] = {
      {"C:\\ProgramData", "c/ProgramData"},
      {"c:/programdata/", "c/ProgramData"},
      {"C:\\\\ProgramData\\\\\\mixed", "c/ProgramData/MiXed"},
      {"C:\\ProgramData\\..\\Users\\.\\VX\\AppData", "c/Users/vx/AppData"},
      {"C:\\..\\..\\ProgramData", "c/ProgramData"},
      {"\\\\?\\C:\\PROGRAMDATA\\MIXED", "c/ProgramData/MiXed"},
      {"\\\\srv\\share\\DOCS", "unc/srv/Share/docs"},
      {"//SRV/Share/docs/..", "unc/srv/Share"},
      {"\\\\?\\UNC\\srv\\share\\docs", "unc/srv/Share/docs"},
      // Names not there yet keep the case they were given.
      {"C:\\ProgramData\\New Folder\\Deeper", "c/ProgramData/New Folder/Deeper"},
  };
  for (const Case& c : cases) {
    // An exact string comparison, so it also checks that existing names come back in their stored
    // case.
    EXPECT_EQ(sim::HostPath(c.path), Host(c.host)) << c.path;
  }
}

TEST_F(PathMappingTest, LookupIgnoresCaseAndNewNamesKeepTheirs) {
  EXPECT_TRUE(std::filesystem::is_directory(Host("c/ProgramData/MiXed")));
  auto attrs = GetFileAttributesW("C:\\PROGRAMDATA\\mixed");
  ASSERT_TRUE(attrs.ok());
  EXPECT_EQ(attrs.value, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(CreateDirectoryW("c:\\programdata\\MIXED"), ERROR_ALREADY_EXISTS);
  // Still one folder of that name, whatever its case.
  int mixed = 0;
  // Looks at the host folder itself, since a second folder differing only in case could hide
  // behind the caseless lookup.
  for (const auto& entry : std::filesystem::directory_iterator(Host("c/ProgramData"))) {
    std::string name = entry.path().filename().string();
    // tolower is undefined for negative values, hence the unsigned char cast.
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    mixed += name == "mixed" ? 1 : 0;
  }
  EXPECT_EQ(mixed, 1);
}

TEST_F(PathMappingTest, BadOrMissingPathsGiveTheWindowsErrors) {
  // An ordinary file, used below as if it were a folder in the middle of a path.
  auto h = CreateFileW("C:\\ProgramData\\file.txt", GENERIC_WRITE, 0, CREATE_NEW, 0);
  ASSERT_TRUE(h.ok());
  ASSERT_EQ(CloseHandle(h.value), 0u);
  struct Case {
    std::string path;
    DWORD error;
  };
  // A missing last name gives ERROR_FILE_NOT_FOUND; a missing parent, or a file in a parent's
  // place, gives ERROR_PATH_NOT_FOUND. The s suffix keeps the text after the embedded NUL, which a
  // plain literal would cut off.
  const Case cases[] = {
      {"relative\\x", ERROR_INVALID_NAME},
      {"\\ProgramData", ERROR_INVALID_NAME},
      {"C:ProgramData", ERROR_INVALID_NAME},
      {"C:", ERROR_INVALID_NAME},
      {"\\\\.\\pipe\\x", ERROR_INVALID_NAME},
      {"C:\\ProgramData\\a<b", ERROR_INVALID_NAME},
      {"C:\\ProgramData\\a?", ERROR_INVALID_NAME},
      {"C:\\Program\0Data"s, ERROR_INVALID_NAME},
      {"", ERROR_PATH_NOT_FOUND},
      {"\\\\srv", ERROR_BAD_PATHNAME},
      {"C:\\ProgramData\\absent", ERROR_FILE_NOT_FOUND},
      {"C:\\ProgramData\\absent\\x", ERROR_PATH_NOT_FOUND},
      {"C:\\ProgramData\\file.txt\\x", ERROR_PATH_NOT_FOUND},
      {"Z:\\x", ERROR_PATH_NOT_FOUND},
      {"\\\\nosrv\\share\\x", ERROR_BAD_NETPATH},
      {"\\\\srv\\noshare", ERROR_BAD_NETPATH},
  };
  for (const Case& c : cases) {
    auto attrs = GetFileAttributesW(c.path);
    EXPECT_EQ(attrs.error, c.error) << c.path;
    // A failed call also sets the value to INVALID_FILE_ATTRIBUTES, so callers checking only the
    // value see the failure.
    EXPECT_EQ(attrs.value, INVALID_FILE_ATTRIBUTES) << c.path;
  }
}

}  // namespace
}  // namespace vx::win
