// The folder listing the stores rely on, down to the Windows calls.
#include "base/folder_listing.h"

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "base/winpath.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/sim/core/testing.h"
#include "win/sim/files/files_testing.h"

namespace vx::fs {
namespace {

constexpr const char* kLogDir = "C:\\ProgramData\\VivuZaruvuVeDa\\logs";

std::string PathOf(std::string_view name) { return winpath::Join(kLogDir, name); }

class FolderListingTest : public testing::SimMachineTest {
 protected:
  void SetUp() override {
    // Creates the log folder as well, as the parent of "sub".
    ASSERT_FALSE(fs::MkdirAll(PathOf("sub")));
    ASSERT_FALSE(fs::WriteFileAtomic(PathOf("b.jsonl"), "12345"));
    ASSERT_FALSE(fs::WriteFileAtomic(PathOf("A.txt"), ""));
    // The link's target lies outside the listed folder and has 10 bytes, so its size cannot be
    // confused with the 5 bytes of b.jsonl or the link's own 0.
    ASSERT_FALSE(fs::WriteFileAtomic("C:\\ProgramData\\elsewhere.txt", "1234567890"));
    ASSERT_EQ(win::sim::MakeSymbolicLink(PathOf("link.jsonl"), "C:\\ProgramData\\elsewhere.txt"),
              0u);
  }
};

TEST_F(FolderListingTest, ListsEveryEntryWithLinksAsLinks) {
  auto entries = ListFolder(kLogDir);
  ASSERT_TRUE(entries.ok()) << entries.error().text();
  std::vector<std::string> names;
  for (const FolderEntry& e : *entries) names.push_back(e.name);
  // The order matters, since the checks below pick entries by index. Unlike the raw "*" search
  // further down, ListFolder leaves out "." and "..".
  EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "b.jsonl", "link.jsonl", "sub"}));

  const FolderEntry& file = (*entries)[1];
  EXPECT_TRUE(file.is_regular());
  EXPECT_EQ(file.size, 5u);
  EXPECT_GT(file.last_write, 0u);
  const FolderEntry& link = (*entries)[2];
  // A link must not count as a regular file even though its target is one, so callers that filter
  // on is_regular() skip it.
  EXPECT_FALSE(link.is_regular());
  EXPECT_TRUE(link.attributes & win::FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(link.size, 0u) << "the link's own size, not its target's";
  EXPECT_FALSE((*entries)[3].is_regular());
}

// An empty folder is a success with no entries, which callers can tell apart from a folder that
// does not exist.
TEST_F(FolderListingTest, EmptyFolderListsNothingAndAMissingOneFails) {
  auto empty = ListFolder(PathOf("sub"));
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  EXPECT_TRUE(empty->empty());
  auto missing = ListFolder(PathOf("none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(fs::IsNotExist(missing.error())) << missing.error().text();
}

TEST_F(FolderListingTest, FindCallsMatchPatternsAndEndWithNoMoreFiles) {
  struct Case {
    std::string pattern;
    std::vector<std::string> want;  // empty: ERROR_FILE_NOT_FOUND
  };
  // "a.TXT" finds "A.txt", so matching ignores case and returns the stored spelling. "?" stands
  // for one character here, so "?.jsonl" matches b.jsonl but not link.jsonl.
  const Case cases[] = {
      {"*", {".", "..", "A.txt", "b.jsonl", "link.jsonl", "sub"}},
      {"*.jsonl", {"b.jsonl", "link.jsonl"}},
      {"a.TXT", {"A.txt"}},
      {"?.jsonl", {"b.jsonl"}},
      {"*.none", {}},
  };
  for (const Case& c : cases) {
    win::WIN32_FIND_DATAW data;
    auto first = win::FindFirstFileW(PathOf(c.pattern), &data);
    // When nothing matches, the search fails at the first call and there is no handle to walk or
    // close.
    if (c.want.empty()) {
      EXPECT_EQ(first.error, win::ERROR_FILE_NOT_FOUND) << c.pattern;
      continue;
    }
    ASSERT_TRUE(first.ok()) << c.pattern << ": " << first.error;
    // FindFirstFileW already delivers the first match, so the list starts with it and
    // FindNextFileW adds the rest.
    std::vector<std::string> got = {data.cFileName};
    win::DWORD code = 0;
    while ((code = win::FindNextFileW(first.value, &data)) == 0) got.push_back(data.cFileName);
    EXPECT_EQ(code, win::ERROR_NO_MORE_FILES) << c.pattern;
    EXPECT_EQ(got, c.want) << c.pattern;
    EXPECT_EQ(win::FindClose(first.value), 0u);
    // Once closed, the handle must be refused rather than continue the search.
    EXPECT_EQ(win::FindNextFileW(first.value, &data), win::ERROR_INVALID_HANDLE);
  }
  win::WIN32_FIND_DATAW data;
  // The error depends on what stands before the pattern: a missing folder gives "path not found",
  // while a file used as a folder gives "not a directory".
  EXPECT_EQ(win::FindFirstFileW(PathOf("none\\*"), &data).error, win::ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(win::FindFirstFileW(PathOf("b.jsonl\\*"), &data).error, win::ERROR_DIRECTORY);
}

TEST_F(FolderListingTest, ListingNeedsTheRightToListTheFolder) {
  // The descriptor makes SYSTEM the owner and grants full access to SYSTEM alone. "P" blocks
  // inherited entries, so no right from the parent folder can let the caller in.
  ASSERT_EQ(win::sim::ForceSecurity(PathOf("sub"), "O:SYG:SYD:P(A;;FA;;;SY)"), 0u);
  win::WIN32_FIND_DATAW data;
  EXPECT_EQ(win::FindFirstFileW(PathOf("sub\\*"), &data).error, win::ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace vx::fs
