/*
 * Drives LoadOrCreateHasher and DefaultSaltPath on a simulated Windows machine, looking at both
 * the returned hasher or error text and the bytes left on disk. A first load creates a file
 * holding kSaltMagic followed by a DPAPI blob of the salt, and later loads must read that same
 * file. Bad files must be refused and kept, while a failed creation must leave nothing behind.
 * Injected faults make single Windows calls fail, and held MoveFileExW calls freeze a creation
 * just before it publishes, so the races run in a fixed order.
 */
#include "devicefunnel/device_salt.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "base/random_testing.h"
#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/dpapi.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/files/files_testing.h"

namespace vx::devicefunnel {
namespace {

constexpr const char* kFolder = "C:\\ProgramData\\VivuZaruvuVeDa";
// Must stay directly inside kFolder: the tests check the access list of both paths and scan
// kFolder for temporary files left beside the salt.
constexpr const char* kSaltPath = "C:\\ProgramData\\VivuZaruvuVeDa\\device-salt.bin";
constexpr const char* kMac = "02:00:00:00:00:01";

class DeviceSaltTest : public testing::SimMachineTest {
 protected:
  void WriteSaltFile(std::string_view bytes) {
    // These calls return an error that tests false on success. A failed ASSERT here leaves only
    // this helper, so the calling test would still run on.
    ASSERT_FALSE(fs::MkdirAll(kFolder));
    ASSERT_FALSE(fs::WriteFileAtomic(kSaltPath, bytes));
  }
  // The blob is bound to whichever simulated machine is current at the call, so where a test calls
  // this decides whether the salt can be read back.
  std::string ProtectedBlob(std::string_view plain) {
    auto blob = win::CryptProtectData(
        plain, win::CRYPTPROTECT_LOCAL_MACHINE | win::CRYPTPROTECT_UI_FORBIDDEN);
    // EXPECT, because the ASSERT macros return without a value and do not compile in a function
    // that returns a string.
    EXPECT_TRUE(blob.ok());
    return blob.value;
  }
  std::string LoadError() {
    auto h = LoadOrCreateHasher(kSaltPath);
    EXPECT_FALSE(h.ok());
    // An unexpected success gives "", which also fails the caller's comparison with the wanted
    // message.
    return h.ok() ? "" : h.error().text();
  }
};

TEST_F(DeviceSaltTest, FirstLoadCreatesProtectedFileAndLaterLoadsAgree) {
  auto first = LoadOrCreateHasher(kSaltPath);
  ASSERT_TRUE(first.ok()) << first.error().text();

  auto file = fs::ReadFile(kSaltPath);
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(file->starts_with(kSaltMagic));
  EXPECT_GT(file->size(), kSaltMagic.size());
  // The magic stands in clear before the blob and has to be cut off first, as DPAPI knows nothing
  // of it.
  auto plain =
      win::CryptUnprotectData(file->substr(kSaltMagic.size()), win::CRYPTPROTECT_UI_FORBIDDEN);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value.size(), kSaltSize);

  for (const char* path : {kFolder, kSaltPath}) {
    // D:P is an access list that inherits nothing from its parent. The two entries give full
    // access (FA) to Local System (SY) and the built-in Administrators (BA). The search is for a
    // substring, so owner or group parts around it do not matter.
    EXPECT_NE(win::sim::SecuritySddl(path).find("D:P(A;;FA;;;SY)(A;;FA;;;BA)"), std::string::npos)
        << path << ": " << win::sim::SecuritySddl(path);
  }

  auto second = LoadOrCreateHasher(kSaltPath);
  ASSERT_TRUE(second.ok()) << second.error().text();
  // Equal hashes of one address stand for equal salts, since the hasher does not hand out the salt
  // itself here.
  EXPECT_EQ((*first)->HashMAC(kMac).value(), (*second)->HashMAC(kMac).value());
  auto again = fs::ReadFile(kSaltPath);
  EXPECT_EQ(*again, *file) << "a salt file is never rewritten";
}

TEST_F(DeviceSaltTest, RefusesFilesThatAreNotOneOfOurSalts) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* want;
  };
  std::string foreign;
  {
    // A blob protected on another machine.
    testing::ScopedSimMachine other;
    foreign = ProtectedBlob(std::string(kSaltSize, 's'));
  }
  win::sim::ResetProcessState();
  std::string tampered = ProtectedBlob(std::string(kSaltSize, 's'));
  // Flips one bit in the middle and keeps the length, so only the blob's own integrity check can
  // notice the change.
  tampered[tampered.size() / 2] ^= 0x40;

  // The wanted texts show how far each file gets. A wrong, short or bare magic stops at the format
  // check, a damaged or foreign blob stops at unprotecting, and the 16-byte salt passes both and
  // fails only on its length.
  const Case cases[] = {
      {"magic only", std::string(kSaltMagic), "invalid device salt file"},
      {"other magic", "VXDEVICE2\n" + ProtectedBlob(std::string(kSaltSize, 's')),
       "invalid device salt file"},
      {"short", "VXDEV", "invalid device salt file"},
      {"tampered blob", std::string(kSaltMagic) + tampered,
       "unprotect device salt: The data is invalid."},
      {"another machine's blob", std::string(kSaltMagic) + foreign,
       "unprotect device salt: The data is invalid."},
      {"16-byte salt", std::string(kSaltMagic) + ProtectedBlob(std::string(16, 's')),
       "device salt must be exactly 32 bytes"},
  };
  for (const Case& c : cases) {
    // Replaces the file of the case before, so each round starts from its own bytes.
    WriteSaltFile(c.bytes);
    EXPECT_EQ(LoadError(), c.want) << c.name;
    auto kept = fs::ReadFile(kSaltPath);
    EXPECT_EQ(*kept, c.bytes) << c.name << ": an unreadable salt is never replaced";
  }
}

TEST_F(DeviceSaltTest, PathMustBeAbsoluteAndNothingIsTouchedOtherwise) {
  // The last path is rooted but names no drive, so it would depend on the current drive and counts
  // as relative.
  for (const char* path : {"", "   ", "device-salt.bin", "VivuZaruvuVeDa\\device-salt.bin",
                           "\\ProgramData\\device-salt.bin"}) {
    auto h = LoadOrCreateHasher(path);
    ASSERT_FALSE(h.ok()) << path;
    EXPECT_EQ(h.error().text(), "device salt path must be absolute") << path;
  }
  // A refused path must fail before any folder is made; this works because the test itself never
  // creates kFolder.
  EXPECT_TRUE(fs::IsNotExist(fs::Stat(kFolder).error()));
}

TEST_F(DeviceSaltTest, DefaultPathNeedsAnAbsoluteProgramData) {
  struct Case {
    const char* program_data;  // null: unset
    const char* want;          // path, or the error text
    bool ok;
  };
  // Blanks around the value are trimmed, so "  C:\ProgramData \t" gives the same path as the plain
  // form. Unset, empty, blank and relative values all end in one error text.
  const Case cases[] = {
      {"C:\\ProgramData", kSaltPath, true},
      {"  C:\\ProgramData \t", kSaltPath, true},
      {nullptr, "system ProgramData is unavailable", false},
      {"", "system ProgramData is unavailable", false},
      {"   ", "system ProgramData is unavailable", false},
      {"ProgramData", "system ProgramData is unavailable", false},
      {"\\ProgramData", "system ProgramData is unavailable", false},
  };
  for (const Case& c : cases) {
    testing::SetEnvironment("ProgramData", c.program_data);
    auto got = DefaultSaltPath();
    // ASSERT, because the next line reads either the value or the error according to c.ok, and the
    // wrong one must not be touched.
    ASSERT_EQ(got.ok(), c.ok) << (c.program_data ? c.program_data : "(unset)");
    EXPECT_EQ(c.ok ? *got : got.error().text(), c.want);
  }
}

TEST_F(DeviceSaltTest, FailuresOfCreationNameTheirStepAndLeaveNoTemporaryFile) {
  struct Case {
    const char* name;
    win::sim::Fault fault;
    const char* want_prefix;
  };
  // Each fault breaks a different step, and the error prefix has to name that step. Only the DPAPI
  // case also spells out the system's message.
  const Case cases[] = {
      {"DPAPI",
       {.function = "CryptProtectData", .error = win::ERROR_INVALID_DATA},
       "protect device salt: The data is invalid."},
      {"publish",
       {.function = "MoveFileExW", .error = win::ERROR_ACCESS_DENIED},
       "publish device salt: "},
      {"flush",
       {.function = "FlushFileBuffers", .error = win::ERROR_INVALID_HANDLE},
       "sync device salt: "},
  };
  for (const Case& c : cases) {
    win::sim::InjectFault(c.fault);
    auto h = LoadOrCreateHasher(kSaltPath);
    // Cleared before the first ASSERT, which may leave the test, and before the next case injects
    // its own fault.
    win::sim::ClearFaults();
    ASSERT_FALSE(h.ok()) << c.name;
    EXPECT_TRUE(h.error().text().starts_with(c.want_prefix)) << c.name << ": " << h.error().text();
    std::error_code ec;
    // The listing runs on the host folder behind the simulated one. With the error_code form, a
    // folder that was never created gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(win::sim::HostPath(kFolder), ec)) {
      ADD_FAILURE() << c.name << ": left behind " << entry.path();
    }
  }
  // The machine is fine afterwards: the next load creates the salt.
  EXPECT_TRUE(LoadOrCreateHasher(kSaltPath).ok());
}

TEST_F(DeviceSaltTest, ALoadSweepsTheTemporaryFileOfACreationACrashCutShort) {
  ASSERT_FALSE(fs::MkdirAll(kFolder));
  // Leftovers are recognised by name: the salt path followed by ".tmp-" and a suffix, in the same
  // folder.
  const std::string leftover = std::string(kSaltPath) + ".tmp-8675309";
  ASSERT_FALSE(fs::WriteFileAtomic(leftover, "half a sa"));
  // The leftover must neither be taken for a salt nor stop the creation of a real one.
  ASSERT_TRUE(LoadOrCreateHasher(kSaltPath).ok());
  EXPECT_FALSE(fs::Stat(leftover).ok());
}

TEST_F(DeviceSaltTest, RandomSourceFailureStopsCreation) {
  // Random bytes fail until this object goes out of scope, which covers the whole load.
  testing::ScopedRandomFailure fail;
  auto h = LoadOrCreateHasher(kSaltPath);
  ASSERT_FALSE(h.ok());
  EXPECT_TRUE(h.error().text().starts_with("generate device salt: ")) << h.error().text();
}

TEST_F(DeviceSaltTest, ConcurrentLoadsInOneProcessShareOneSalt) {
  std::string hashes[4];
  {
    // Declared in an inner block so that the jthread destructors join all four threads before the
    // hashes are read. Each thread writes only its own element, so no lock is needed.
    std::jthread threads[4];
    for (int i = 0; i < 4; ++i) {
      threads[i] = std::jthread([&, i] {
        auto h = LoadOrCreateHasher(kSaltPath);
        if (h.ok()) hashes[i] = (*h)->HashMAC(kMac).value();
      });
    }
  }
  for (const std::string& h : hashes) EXPECT_EQ(h, hashes[0]);
  // A failed load leaves its element empty. One failure shows up as a mismatch above, but four
  // failures would all be equal, and only this line catches that.
  EXPECT_FALSE(hashes[0].empty());
}

// Loads or creates the salt; writes the hash of kMac to the host file in
// args[0]. Exit 0 on success, 3 when another process's salt appeared first.
VX_TEST_CHILD(load_salt) {
  auto h = LoadOrCreateHasher(kSaltPath);
  // Any other error exits with 1, so the parent can tell a lost race from a real failure.
  if (!h.ok()) return h.error().text() == "device salt appeared during creation" ? 3 : 1;
  // The temporary stream is closed at the end of this statement, so the hash is in the file before
  // the parent sees the exit.
  std::ofstream(args.at(0)) << (*h)->HashMAC(kMac).value();
  return 0;
}

TEST_F(DeviceSaltTest, TwoProcessesCreatingAtOnceNeverOverwriteEachOther) {
  // Both creators are held at the publishing move, so both have found no
  // salt; released together, exactly one publishes.
  win::sim::InjectFault({.function = "MoveFileExW", .hold = true, .count = 2});
  std::string out[2] = {machine_.dir() + "/hash-a", machine_.dir() + "/hash-b"};
  int rc[2] = {-1, -1};
  {
    std::jthread a([&] { rc[0] = testing::RunChild("load_salt", {out[0]}); });
    std::jthread b([&] { rc[1] = testing::RunChild("load_salt", {out[1]}); });
    // EXPECT, not ASSERT: returning here would skip the release, and the jthread destructors would
    // wait for children that are still held.
    EXPECT_TRUE(win::sim::WaitForHeldCalls("MoveFileExW", 2, std::chrono::seconds(30)));
    win::sim::ReleaseHeldCalls("MoveFileExW");
  }
  win::sim::ClearFaults();

  auto now = LoadOrCreateHasher(kSaltPath);
  ASSERT_TRUE(now.ok()) << now.error().text();
  // Takes the first child as the creator if it exited with 0, otherwise the second. With {3, 0}
  // created is 1 and the other code is the wanted 3; with {0, 0} created is 0 and the second check
  // fails.
  int created = rc[0] == 0 ? 0 : 1;
  EXPECT_EQ(rc[created], 0) << "exit codes " << rc[0] << " " << rc[1];
  EXPECT_EQ(rc[1 - created], 3) << "exit codes " << rc[0] << " " << rc[1];
  std::string hash;
  std::ifstream(out[created]) >> hash;
  // The winner hashed with the salt it published, so a match with a fresh load shows that the
  // loser did not replace the file afterwards.
  EXPECT_EQ(hash, (*now)->HashMAC(kMac).value()) << "the published salt was overwritten";
}

TEST_F(DeviceSaltTest, SaltThatAppearsDuringCreationWins) {
  const std::string theirs = std::string(kSaltMagic) + ProtectedBlob(std::string(kSaltSize, 't'));
  // Our move waits while a rival salt appears (made in place, so it does
  // not use up the held move).
  win::sim::InjectFault({.function = "MoveFileExW", .hold = true, .count = 1});
  // Starts as an error because the creator thread assigns it later. It may be read only after the
  // join below.
  Result<std::shared_ptr<const Hasher>> ours = MakeError("not run");
  std::jthread creator([&] { ours = LoadOrCreateHasher(kSaltPath); });
  // Once the move is held, our load has already found no salt, so the rival file is sure to appear
  // after that check.
  ASSERT_TRUE(win::sim::WaitForHeldCalls("MoveFileExW", 1, std::chrono::seconds(60)));
  auto f = fs::CreateExclusive(kSaltPath);
  ASSERT_TRUE(f.ok()) << f.error().text();
  EXPECT_FALSE(f->Write(theirs));
  EXPECT_FALSE(f->Close());
  win::sim::ReleaseHeldCalls("MoveFileExW");
  creator.join();
  ASSERT_FALSE(ours.ok());
  EXPECT_EQ(ours.error().text(), "device salt appeared during creation");
  // The rival's bytes must be intact, so the publishing move has to fail on an existing target
  // rather than replace it.
  EXPECT_EQ(fs::ReadFile(kSaltPath).value(), theirs);
}

}  // namespace
}  // namespace vx::devicefunnel
