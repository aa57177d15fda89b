// Consuming a credentials file on the simulated machine: what is refused
// leaves the file as long as its identity is not yet proven and leaves it
// gone after that, and the bytes read never outlive the call.
#include "vx-engine/credentials/credentials_file.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/file_helpers.h"
#include "win/files.h"

namespace vx::cmd {
namespace {

// Plants a credentials file in a protected folder and consumes it with LoadCredentialsFile, called
// through Load, which also checks that the scratch buffer ends as zeros. Refusal turns the result
// into one string for the tables to compare. The seams after_open and after_read run test code
// inside the call, to swap files, to try the locks or to declare a fault at that moment. Most
// tests then ask whether the file is still there, since a refusal before the deletion must leave
// it and one about its content must not.
constexpr const char* kFolder = "C:\\ProgramData\\creds";
constexpr const char* kFile = "C:\\ProgramData\\creds\\engine.json";
constexpr const char* kFolderSddl = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr const char* kFileSddl = "O:SYD:P(A;;FA;;;BA)(A;;FA;;;SY)";
constexpr const char* kContent =
    R"({"machineId":"m-file","ssid":"quest-file","password":"p4ssw0rd"})";
// Carried by failures from the parent chain up to the proof of deletion. Refusals of an empty or
// relative path, and of the content, come without it.
const std::string kConsume = "consume credentials file: ";

// Runs the move in another process and hands its Win32 error back as the exit code. The sharing
// violation expected, 32, fits the eight bits an exit status keeps.
VX_TEST_CHILD(move_path) { return static_cast<int>(win::MoveFileExW(args.at(0), args.at(1), 0)); }

class CredentialsFileTest : public vx::testing::SimMachineTest {
 protected:
  // Also called by the swap test between rows, where the folder must have been removed first or
  // its creation fails.
  void SetUp() override {
    ASSERT_EQ(win::CreateDirectoryW(kFolder), 0u);
    ASSERT_EQ(win::sim::ForceSecurity(kFolder, kFolderSddl), 0u);
    Plant(kFile, kContent);
  }

  // Forces the protection after each write, so a file planted over an earlier one does not depend
  // on the list that one had.
  static void Plant(std::string_view path, std::string_view content, const char* sddl = kFileSddl) {
    ASSERT_EQ(win::testing::WriteText(path, content), 0u) << path;
    ASSERT_EQ(win::sim::ForceSecurity(path, sddl), 0u) << path;
  }
  static bool Exists(std::string_view path) { return win::GetFileAttributesW(path).ok(); }
  static bool HostExists(const std::string& host) {
    // lstat does not follow links, so a symbolic link counts as present in its own right, even if
    // its target is gone.
    struct stat st {};
    return ::lstat(host.c_str(), &st) == 0;
  }
  // Moves a file or folder aside on the host, behind the machine's back,
  // and returns where it went.
  static std::string MoveAsideOnHost(std::string_view path) {
    const std::string host = win::sim::HostPath(path);
    const std::string aside = host + "-aside";
    // A rename on the host does not pass through the simulated sharing checks, so it works while
    // the call under test holds its handles. A fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(::rename(host.c_str(), aside.c_str()), 0) << host;
    return aside;
  }

  // Loads through scratch space that starts out full and must end as zeros.
  Result<CredentialValues> Load(std::string_view path, const CredentialsSeams& seams = {}) {
    // Filling the buffer first means that untouched space cannot pass for cleared space. The check
    // also runs for paths refused before anything is read, so the call has to clear the whole
    // buffer on those returns too.
    scratch_.fill('#');
    auto result = LoadCredentialsFile(path, scratch_, seams);
    EXPECT_TRUE(std::all_of(scratch_.begin(), scratch_.end(), [](char c) { return c == 0; }))
        << "the bytes read are still in memory";
    return result;
  }
  std::string Refusal(std::string_view path, const CredentialsSeams& seams = {}) {
    auto result = Load(path, seams);
    // This text matches no expected message, so an unexpected success fails the comparison and
    // says why.
    return result.ok() ? "<accepted>" : result.error().text();
  }

  std::array<char, kCredentialsReadLimit> scratch_{};
};

TEST_F(CredentialsFileTest, AValidFileGivesItsValuesAndIsGone) {
  auto values = Load(kFile);
  ASSERT_TRUE(values.ok()) << values.error().text();
  EXPECT_EQ(values->machine_id, "m-file");
  EXPECT_EQ(values->ssid, "quest-file");
  EXPECT_EQ(values->password, "p4ssw0rd");
  EXPECT_FALSE(Exists(kFile));
  // Asked of the host as well, so that the simulated machine's answer alone is not enough.
  EXPECT_FALSE(HostExists(win::sim::HostPath(kFile)));
  // The folders are let go.
  EXPECT_EQ(win::MoveFileExW(kFolder, "C:\\ProgramData\\creds-moved", 0), 0u);
}

TEST_F(CredentialsFileTest, FourKilobytesAreTheMostAndAnyContentRefusalComesAfterTheDeletion) {
  const std::string body = R"({"password":"12345678"})";
  // Whitespace after the object is legal JSON, so the padding changes nothing but the size: the
  // body has 23 bytes and the rest up to the limit is spaces. One space more is refused for its
  // size alone.
  const std::string full = body + std::string(kCredentialsFileMaxBytes - body.size(), ' ');
  struct Case {
    std::string content;
    std::string error;  // "" when accepted
  };
  // The checks run from size to encoding to JSON to field rules. The lone 0xff byte is refused as
  // bad UTF-8 before the JSON is judged, and the last password has 64 characters, one more than
  // its rule allows.
  const Case cases[] = {
      {full, ""},
      {full + " ", "credentials file exceeds 4096 bytes"},
      {full + std::string(10000, ' '), "credentials file exceeds 4096 bytes"},
      {"{\"ssid\":\"\xff\"}", "credentials file is not valid UTF-8"},
      {"", "credentials JSON is invalid"},
      {"{}", "credentials JSON must contain machineId, ssid, or password"},
      {R"({"ssid":"a","ssid":"b"})", "credentials JSON contains a duplicate field"},
      {R"({"password":"1234567890123456789012345678901234567890123456789012345678901234"})",
       "credentials password is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 40));
    Plant(kFile, c.content);
    auto values = Load(kFile);
    if (c.error.empty()) {
      ASSERT_TRUE(values.ok()) << values.error().text();
      EXPECT_EQ(values->password, "12345678");
    } else {
      ASSERT_FALSE(values.ok());
      EXPECT_EQ(values.error().text(), c.error);
    }
    EXPECT_FALSE(Exists(kFile));
  }
}

TEST_F(CredentialsFileTest, PathsOutsideAProtectedFolderAreRefusedAndLeftAlone) {
  constexpr const char* kInRoot = "C:\\engine.json";
  // Content and protection are both acceptable here, which leaves the place in the volume root as
  // the reason for the refusal.
  Plant(kInRoot, kContent);
  struct Case {
    std::string path;
    std::string error;
  };
  // A path that starts with a backslash lacks its drive, and C: without a backslash is relative to
  // that drive's current folder, so neither is absolute. The path with .. is resolved before its
  // folder is judged: it comes out as C:\engine.json, which lies in the root.
  const Case cases[] = {
      {"", "credentials file path is required"},
      {"ProgramData\\creds\\engine.json", "credentials file path must be absolute"},
      {"\\ProgramData\\creds\\engine.json", "credentials file path must be absolute"},
      {"C:ProgramData\\creds\\engine.json", "credentials file path must be absolute"},
      {kInRoot,
       kConsume + "credentials file must be inside a protected directory below the volume root"},
      {"C:\\ProgramData\\..\\engine.json",
       kConsume + "credentials file must be inside a protected directory below the volume root"},
      {"C:\\ProgramData\\creds\\absent.json",
       kConsume + "The system cannot find the file specified."},
      {"C:\\ProgramData\\absent\\engine.json",
       kConsume + "lock credentials parent chain: The system cannot find the file specified."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Refusal(c.path), c.error) << c.path;
  }
  EXPECT_TRUE(Exists(kInRoot));
  EXPECT_TRUE(Exists(kFile));
}

TEST_F(CredentialsFileTest, LinksAnywhereAndSecondNamesAreRefused) {
  const std::string not_plain = kConsume +
                                "credentials parent chain must contain only "
                                "non-reparse directories";
  // The links sit at different depths: the first two stand in for the file's own folder, while
  // C:\top replaces one further up. A check of the immediate parent alone would let the third
  // through.
  ASSERT_EQ(win::sim::MakeJunction("C:\\ProgramData\\junction", kFolder), 0u);
  ASSERT_EQ(win::sim::MakeSymbolicLink("C:\\ProgramData\\folder-link", kFolder), 0u);
  ASSERT_EQ(win::sim::MakeJunction("C:\\top", "C:\\ProgramData"), 0u);
  ASSERT_EQ(win::sim::MakeSymbolicLink("C:\\ProgramData\\creds\\link.json", kFile), 0u);
  ASSERT_EQ(win::CreateDirectoryW("C:\\ProgramData\\creds\\folder.json"), 0u);
  struct Case {
    std::string path;
    std::string error;
  };
  // The folder named as a file fails in the open itself, so it shows the system's message and not
  // the one about a regular file.
  const Case cases[] = {
      {"C:\\ProgramData\\junction\\engine.json", not_plain},
      {"C:\\ProgramData\\folder-link\\engine.json", not_plain},
      {"C:\\top\\creds\\engine.json", not_plain},
      {"C:\\ProgramData\\creds\\link.json",
       kConsume + "credentials path must be a regular non-reparse file"},
      {"C:\\ProgramData\\creds\\folder.json", kConsume + "Access is denied."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Refusal(c.path), c.error) << c.path;
  }
  // Made after the table because the link count belongs to the file and not to a name: from here
  // on the original path is refused as well.
  ASSERT_EQ(win::sim::MakeHardLink(kFile, "C:\\ProgramData\\creds\\second.json"), 0u);
  EXPECT_EQ(Refusal(kFile), kConsume + "credentials file must have exactly one hard link");
  EXPECT_EQ(win::testing::ReadText(kFile), kContent);
}

TEST_F(CredentialsFileTest, OnlyTheCanonicalProtectionIsTrusted) {
  struct Case {
    const char* folder_sddl;
    const char* file_sddl;
    std::string error;
  };
  // The folder is judged before the file, each with its own label. In the last row BU would get
  // only read and execute, yet a third entry of any strength is enough for a refusal.
  const Case cases[] = {
      {"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)", kFileSddl,
       "credentials parent directory DACL contains a non-canonical access entry"},
      {"O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", kFileSddl,
       "credentials parent directory DACL must be protected from inheritance"},
      {kFolderSddl, "O:SYD:P(A;ID;FA;;;SY)(A;ID;FA;;;BA)",
       "credentials file DACL contains a non-canonical access entry"},
      {kFolderSddl, "O:S-1-5-21-1004336348-1177238915-682003330-1001D:P(A;;FA;;;SY)(A;;FA;;;BA)",
       "credentials file is owned by an ordinary principal"},
      {kFolderSddl, "O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)",
       "credentials file DACL must contain only SYSTEM and Administrators full-control entries"},
  };
  for (const Case& c : cases) {
    // Both lists are forced for each row, so a fault put on the folder by one row does not hide
    // the file's fault in a later one. The file itself needs no replanting, as these refusals
    // leave it.
    ASSERT_EQ(win::sim::ForceSecurity(kFolder, c.folder_sddl), 0u);
    ASSERT_EQ(win::sim::ForceSecurity(kFile, c.file_sddl), 0u);
    EXPECT_EQ(Refusal(kFile), kConsume + c.error);
    EXPECT_EQ(win::testing::ReadText(kFile), kContent);
  }
}

TEST_F(CredentialsFileTest, ASwapBeforeTheDeletionIsCaughtAndBothFilesStay) {
  struct Case {
    const char* name;
    bool after_read;        // else right after the open
    bool swap_folder;       // else the file
    bool link_to_original;  // the path then names a link to the file read
    std::string error;
  };
  const std::string other = kConsume + "credentials path no longer names the validated file";
  // In the last row the path leads to the very file that was read, so comparing identities through
  // the link would find a match. The recheck has to look at the link itself to refuse it.
  const Case cases[] = {
      {"the file after the open", false, false, false, other},
      {"the file after the read", true, false, false, other},
      {"the folder after the open", false, true, false, other},
      {"the folder after the read", true, true, false, other},
      {"a link to the file read", true, false, true,
       kConsume + "recheck credentials path: credentials path must be a regular non-reparse file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string aside;
    // Runs inside the call. The replacement has the same path, the expected protection and valid
    // JSON, so only its identity gives it away. After a folder swap the new folder needs its own
    // protection, because the old one took its list along.
    auto swap = [&] {
      aside = MoveAsideOnHost(c.swap_folder ? kFolder : kFile);
      if (c.swap_folder) {
        ASSERT_EQ(win::CreateDirectoryW(kFolder), 0u);
        ASSERT_EQ(win::sim::ForceSecurity(kFolder, kFolderSddl), 0u);
      }
      if (c.link_to_original) {
        ASSERT_EQ(::symlink(aside.c_str(), win::sim::HostPath(kFile).c_str()), 0);
      } else {
        Plant(kFile, R"({"machineId":"m-swapped"})");
      }
    };
    CredentialsSeams seams;
    (c.after_read ? seams.after_read : seams.after_open) = swap;
    EXPECT_EQ(Refusal(kFile, seams), c.error);
    // After a folder swap the original file has moved along inside its folder, so it is looked for
    // there.
    EXPECT_TRUE(HostExists(c.swap_folder ? aside + "/engine.json" : aside));
    EXPECT_TRUE(HostExists(win::sim::HostPath(kFile)));

    // A fresh folder and file for the next case.
    std::filesystem::remove_all(win::sim::HostPath(kFolder));
    // The next row may use the same aside name, and a folder cannot be renamed onto one that still
    // has content.
    std::filesystem::remove_all(aside);
    SetUp();
  }
}

TEST_F(CredentialsFileTest, WhileHeldNeitherTheFoldersNorTheFileCanBeMovedOrChanged) {
  CredentialsSeams seams;
  // At this point the call still holds the folders and the file, so each attempt meets its sharing
  // modes. C:\ProgramData is tried too because the whole chain above the file is held, not just
  // the nearest folder.
  seams.after_read = [] {
    EXPECT_EQ(win::MoveFileExW(kFolder, "C:\\ProgramData\\moved", 0), win::ERROR_SHARING_VIOLATION);
    EXPECT_EQ(win::MoveFileExW("C:\\ProgramData", "C:\\moved", 0), win::ERROR_SHARING_VIOLATION);
    // The same move from a second process shows that the lock is not limited to the process that
    // took it.
    EXPECT_EQ(vx::testing::RunChild("move_path", {kFolder, "C:\\ProgramData\\moved"}),
              static_cast<int>(win::ERROR_SHARING_VIOLATION));
    EXPECT_EQ(win::RemoveDirectoryW(kFolder), win::ERROR_SHARING_VIOLATION);
    EXPECT_EQ(win::DeleteFileW(kFile), win::ERROR_SHARING_VIOLATION);
    EXPECT_EQ(win::MoveFileExW(kFile, "C:\\ProgramData\\creds\\moved.json", 0),
              win::ERROR_SHARING_VIOLATION);
    EXPECT_EQ(win::testing::WriteText(kFile, "{}", win::OPEN_EXISTING),
              win::ERROR_SHARING_VIOLATION);
  };
  // The load still succeeds, so the refused attempts did not disturb it.
  auto values = Load(kFile, seams);
  ASSERT_TRUE(values.ok()) << values.error().text();
  EXPECT_EQ(values->machine_id, "m-file");
  EXPECT_FALSE(Exists(kFile));
}

TEST_F(CredentialsFileTest, FailuresUpToTheRecheckLeaveTheFileAndLaterOnesDoNot) {
  struct Case {
    const char* function;
    const char* argument;
    bool after_read;  // the fault is declared once the bytes are read
    std::string error;
    bool left;
    // A value of 2 lets the fault reach the second matching call, which the CloseHandle row needs.
    int count = 1;
  };
  const std::string denied = "Access is denied.";
  // Opening and inspecting the file each happen twice, first at the start and again in the
  // recheck. Declaring the fault at once hits the first of them; declaring it after the read lets
  // that one pass and hits the second, which has its own message. The file is gone only in the
  // last two rows, where the deletion has already taken effect.
  const Case cases[] = {
      {"CreateFileW", "C:\\ProgramData", false, "lock credentials parent chain: " + denied, true},
      {"GetFileInformationByHandle", "C:\\ProgramData", false,
       "inspect credentials parent chain: " + denied, true},
      {"GetSecurityInfo", kFolder, false, "read credentials parent directory ACL: " + denied, true},
      {"CreateFileW", kFile, false, denied, true},
      {"GetFileInformationByHandle", kFile, false, "inspect credentials file: " + denied, true},
      {"GetSecurityInfo", kFile, false, "read credentials file ACL: " + denied, true},
      {"ReadFile", kFile, false, denied, true},
      {"GetFileInformationByHandle", kFile, true,
       "credentials file changed during consumption: inspect credentials file: " + denied, true},
      {"CreateFileW", kFile, true, "reopen credentials path for identity check: " + denied, true},
      // The deletion itself failed: the file cannot but stay.
      {"SetFileInformationByHandle", kFile, false, "delete consumed credentials file: " + denied,
       true},
      // The recheck's own handle closes first.
      {"CloseHandle", kFile, false, "close consumed credentials file: " + denied, false, 2},
      {"GetFileAttributesW", kFile, false, "verify consumed credentials deletion: " + denied,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + c.argument);
    // Planted for each row, since a row may find the file gone, and before the fault is declared,
    // since the planting could otherwise meet it.
    Plant(kFile, kContent);
    const win::sim::Fault fault{.function = c.function,
                                .argument = c.argument,
                                .error = win::ERROR_ACCESS_DENIED,
                                .count = c.count};
    CredentialsSeams seams;
    if (c.after_read) {
      seams.after_read = [&] { win::sim::InjectFault(fault); };
    } else {
      win::sim::InjectFault(fault);
    }
    EXPECT_EQ(Refusal(kFile, seams), kConsume + c.error);
    EXPECT_EQ(Exists(kFile), c.left);
    // Keeps a fault that was not used up from reaching the next row's planting.
    win::sim::ClearFaults();
  }
}

// Something made anew at the path between the deletion and its proof.
TEST_F(CredentialsFileTest, ANameTakenAgainAfterTheDeletionIsReported) {
  win::sim::InjectFault({.function = "GetFileAttributesW", .argument = kFile, .hold = true});
  std::optional<std::string> refusal;
  // The load needs its own thread because it stays blocked in the held call while this one puts a
  // new file at the path.
  std::thread load([&] { refusal = Refusal(kFile); });
  // Waiting for the held call fixes the order: the old file is already deleted when the new one is
  // planted. Planted earlier, it would meet the load while the old file was still being consumed.
  ASSERT_TRUE(win::sim::WaitForHeldCalls("GetFileAttributesW", 1, std::chrono::seconds(30)));
  Plant(kFile, "{}");
  win::sim::ReleaseHeldCalls("GetFileAttributesW");
  // The result is written by the other thread and may be read only after the join.
  load.join();
  EXPECT_EQ(refusal, kConsume + "delete consumed credentials file: path still exists");
}

}  // namespace
}  // namespace vx::cmd
