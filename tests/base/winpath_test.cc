// Tables of Windows path forms: volumes, separators, cleaning, joining.
#include "base/winpath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::winpath {
namespace {

struct PathCase {
  std::string in, want;
};

std::string Name(const ::testing::TestParamInfo<PathCase>& info) {
  return "case" + std::to_string(info.index);
}

class CleanTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(CleanTest, Cleans) {
  const auto& tc = GetParam();
  EXPECT_EQ(Clean(tc.in), tc.want) << "Clean(" << tc.in << ")";
  EXPECT_EQ(Clean(tc.want), tc.want) << "not idempotent on " << tc.want;
}

INSTANTIATE_TEST_SUITE_P(
    Generic, CleanTest,
    ::testing::Values(PathCase{"abc", "abc"}, PathCase{"abc/def", R"(abc\def)"},
                      PathCase{"a/b/c", R"(a\b\c)"}, PathCase{".", "."}, PathCase{"..", ".."},
                      PathCase{"../..", R"(..\..)"}, PathCase{"../../abc", R"(..\..\abc)"},
                      PathCase{"/abc", R"(\abc)"}, PathCase{"/", R"(\)"}, PathCase{"", "."},
                      PathCase{"abc/", "abc"}, PathCase{"abc/def/", R"(abc\def)"},
                      PathCase{"./", "."}, PathCase{"../", ".."}, PathCase{"/abc/", R"(\abc)"},
                      PathCase{"abc//def//ghi", R"(abc\def\ghi)"}, PathCase{"abc//", "abc"},
                      PathCase{"abc/./def", R"(abc\def)"}, PathCase{"/./abc/def", R"(\abc\def)"},
                      PathCase{"abc/.", "abc"}, PathCase{"abc/def/ghi/../jkl", R"(abc\def\jkl)"},
                      PathCase{"abc/def/../ghi/../jkl", R"(abc\jkl)"},
                      PathCase{"abc/def/..", "abc"}, PathCase{"abc/def/../..", "."},
                      PathCase{"/abc/def/../..", R"(\)"}, PathCase{"abc/def/../../..", ".."},
                      PathCase{"/abc/def/../../..", R"(\)"},
                      PathCase{"abc/def/../../../ghi/jkl/../../../mno", R"(..\..\mno)"},
                      PathCase{"/../abc", R"(\abc)"}, PathCase{"a/../b:/../../c", R"(..\c)"},
                      PathCase{"abc/./../def", "def"}, PathCase{"abc//./../def", "def"},
                      PathCase{"abc/../../././../def", R"(..\..\def)"}),
    Name);

INSTANTIATE_TEST_SUITE_P(
    Windows, CleanTest,
    ::testing::Values(
        PathCase{R"(c:)", R"(c:.)"}, PathCase{R"(c:\)", R"(c:\)"},
        PathCase{R"(c:\abc)", R"(c:\abc)"}, PathCase{R"(c:abc\..\..\.\.\..\def)", R"(c:..\..\def)"},
        PathCase{R"(c:\abc\def\..\..)", R"(c:\)"}, PathCase{R"(c:\..\abc)", R"(c:\abc)"},
        PathCase{R"(c:..\abc)", R"(c:..\abc)"}, PathCase{R"(c:\b:\..\..\..\d)", R"(c:\d)"},
        PathCase{R"(\)", R"(\)"}, PathCase{R"(/)", R"(\)"},
        PathCase{R"(\\i\..\c$)", R"(\\i\..\c$)"}, PathCase{R"(\\i\..\i\c$)", R"(\\i\..\i\c$)"},
        PathCase{R"(\\host\share\foo\..\bar)", R"(\\host\share\bar)"},
        PathCase{R"(//host/share/foo/../baz)", R"(\\host\share\baz)"},
        PathCase{R"(\\host\share\foo\..\..\..\..\bar)", R"(\\host\share\bar)"},
        PathCase{R"(\\.\C:\a\..\..\..\..\bar)", R"(\\.\C:\bar)"},
        PathCase{R"(\\.\C:\\\\a)", R"(\\.\C:\a)"}, PathCase{R"(\\a\b\..\c)", R"(\\a\b\c)"},
        PathCase{R"(\\a\b)", R"(\\a\b)"}, PathCase{R"(.\c:)", R"(.\c:)"},
        PathCase{R"(.\c:\foo)", R"(.\c:\foo)"}, PathCase{R"(.\c:foo)", R"(.\c:foo)"},
        PathCase{R"(//abc)", R"(\\abc)"}, PathCase{R"(///abc)", R"(\\\abc)"},
        PathCase{R"(//abc//)", R"(\\abc\\)"}, PathCase{R"(\\?\C:\)", R"(\\?\C:\)"},
        PathCase{R"(\\?\C:\a)", R"(\\?\C:\a)"},
        // An element with a colon never moves to the front (it would be a drive).
        PathCase{R"(a/../c:)", R"(.\c:)"}, PathCase{R"(a\..\c:)", R"(.\c:)"},
        PathCase{R"(a/../c:/a)", R"(.\c:\a)"}, PathCase{R"(a/../../c:)", R"(..\c:)"},
        PathCase{R"(foo:bar)", R"(foo:bar)"},
        // Cleaning never makes a root local device path (\??\a).
        PathCase{R"(/a/../??/a)", R"(\.\??\a)"},
        PathCase{R"(C:\Program Files\VX\..\VX\.\vx.exe)", R"(C:\Program Files\VX\vx.exe)"},
        PathCase{R"(C:/ProgramData//VivuZaruvuVeDa/)", R"(C:\ProgramData\VivuZaruvuVeDa)"}),
    Name);

struct JoinCase {
  std::vector<std::string> elems;
  std::string want;
};

class JoinTest : public ::testing::TestWithParam<JoinCase> {};

std::string JoinVector(const std::vector<std::string>& v) {
  switch (v.size()) {
    case 0:
      return Join({});
    case 1:
      return Join(v[0]);
    case 2:
      return Join(v[0], v[1]);
    case 3:
      return Join({v[0], v[1], v[2]});
    default:
      return Join({v[0], v[1], v[2], v[3]});
  }
}

TEST_P(JoinTest, Joins) {
  const auto& tc = GetParam();
  std::string shown;
  for (const auto& e : tc.elems) shown += "[" + e + "]";
  EXPECT_EQ(JoinVector(tc.elems), tc.want) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinTest,
    ::testing::Values(
        JoinCase{{}, ""}, JoinCase{{""}, ""}, JoinCase{{"/"}, R"(\)"}, JoinCase{{"a"}, "a"},
        JoinCase{{"a", "b"}, R"(a\b)"}, JoinCase{{"a", ""}, "a"}, JoinCase{{"", "b"}, "b"},
        JoinCase{{"/", "a"}, R"(\a)"}, JoinCase{{"/", "a/b"}, R"(\a\b)"},
        JoinCase{{"/", ""}, R"(\)"}, JoinCase{{"/a", "b"}, R"(\a\b)"},
        JoinCase{{"a", "/b"}, R"(a\b)"}, JoinCase{{"/a", "/b"}, R"(\a\b)"},
        JoinCase{{"a/", "b"}, R"(a\b)"}, JoinCase{{"a/", ""}, "a"}, JoinCase{{"", ""}, ""},
        JoinCase{{"/", "a", "b"}, R"(\a\b)"},
        JoinCase{{R"(directory)", R"(file)"}, R"(directory\file)"},
        JoinCase{{R"(C:\Windows\)", R"(System32)"}, R"(C:\Windows\System32)"},
        JoinCase{{R"(C:\Windows\)", ""}, R"(C:\Windows)"},
        JoinCase{{R"(C:\)", R"(Windows)"}, R"(C:\Windows)"}, JoinCase{{"C:", "a"}, "C:a"},
        JoinCase{{"C:", R"(a\b)"}, R"(C:a\b)"}, JoinCase{{"C:", "a", "b"}, R"(C:a\b)"},
        JoinCase{{"C:", "", "b"}, "C:b"}, JoinCase{{"C:", "", "", "b"}, "C:b"},
        JoinCase{{"C:", ""}, "C:."}, JoinCase{{"C:", "", ""}, "C:."},
        JoinCase{{"C:", R"(\a)"}, R"(C:\a)"}, JoinCase{{"C:", "", R"(\a)"}, R"(C:\a)"},
        JoinCase{{"C:.", "a"}, "C:a"}, JoinCase{{"C:a", "b"}, R"(C:a\b)"},
        JoinCase{{"C:a", "b", "d"}, R"(C:a\b\d)"},
        JoinCase{{R"(\\host\share)", "foo"}, R"(\\host\share\foo)"},
        JoinCase{{R"(\\host\share\foo)"}, R"(\\host\share\foo)"},
        JoinCase{{R"(//host/share)", "foo/bar"}, R"(\\host\share\foo\bar)"},
        JoinCase{{R"(\)"}, R"(\)"}, JoinCase{{R"(\)", ""}, R"(\)"},
        JoinCase{{R"(\)", "a"}, R"(\a)"}, JoinCase{{R"(\\)", "a"}, R"(\\a)"},
        JoinCase{{R"(\)", "a", "b"}, R"(\a\b)"}, JoinCase{{R"(\\)", "a", "b"}, R"(\\a\b)"},
        JoinCase{{R"(\)", R"(\\a\b)", "c"}, R"(\a\b\c)"},
        JoinCase{{R"(\\a)", "b", "c"}, R"(\\a\b\c)"}, JoinCase{{R"(\\a\)", "b", "c"}, R"(\\a\b\c)"},
        JoinCase{{"//", "a"}, R"(\\a)"}, JoinCase{{R"(a:\b\c)", R"(x\..\y:\..\..\z)"}, R"(a:\b\z)"},
        JoinCase{{R"(\)", R"(??\a)"}, R"(\.\??\a)"},
        JoinCase{{R"(C:\ProgramData)", "VivuZaruvuVeDa", "spool"},
                 R"(C:\ProgramData\VivuZaruvuVeDa\spool)"}));

class DirTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DirTest, Dir) { EXPECT_EQ(Dir(GetParam().in), GetParam().want) << GetParam().in; }

INSTANTIATE_TEST_SUITE_P(
    Cases, DirTest,
    ::testing::Values(PathCase{"", "."}, PathCase{".", "."}, PathCase{"/.", R"(\)"},
                      PathCase{"/", R"(\)"}, PathCase{"/foo", R"(\)"}, PathCase{"x/", "x"},
                      PathCase{"abc", "."}, PathCase{"abc/def", "abc"},
                      PathCase{"a/b/.x", R"(a\b)"}, PathCase{"a/b/c.", R"(a\b)"},
                      PathCase{"a/b/c.x", R"(a\b)"}, PathCase{R"(c:\)", R"(c:\)"},
                      PathCase{R"(c:.)", R"(c:.)"}, PathCase{R"(c:\a\b)", R"(c:\a)"},
                      PathCase{R"(c:a\b)", R"(c:a)"}, PathCase{R"(c:a\b\c)", R"(c:a\b)"},
                      PathCase{R"(\\host\share)", R"(\\host\share)"},
                      PathCase{R"(\\host\share\)", R"(\\host\share\)"},
                      PathCase{R"(\\host\share\a)", R"(\\host\share\)"},
                      PathCase{R"(\\host\share\a\b)", R"(\\host\share\a)"},
                      PathCase{R"(\\\\)", R"(\\\\)"}, PathCase{R"(C:\a\b\)", R"(C:\a\b)"}),
    Name);

class BaseTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(BaseTest, Base) { EXPECT_EQ(Base(GetParam().in), GetParam().want) << GetParam().in; }

INSTANTIATE_TEST_SUITE_P(
    Cases, BaseTest,
    ::testing::Values(PathCase{"", "."}, PathCase{".", "."}, PathCase{"/.", "."},
                      PathCase{"/", R"(\)"}, PathCase{"////", R"(\)"}, PathCase{"x/", "x"},
                      PathCase{"abc", "abc"}, PathCase{"abc/def", "def"}, PathCase{"a/b/.x", ".x"},
                      PathCase{"a/b/c.", "c."}, PathCase{"a/b/c.x", "c.x"},
                      PathCase{R"(c:\)", R"(\)"}, PathCase{R"(c:.)", "."},
                      PathCase{R"(c:\a\b)", "b"}, PathCase{R"(c:a\b)", "b"},
                      PathCase{R"(c:a\b\c)", "c"}, PathCase{R"(\\host\share\)", R"(\)"},
                      PathCase{R"(\\host\share\a)", "a"}, PathCase{R"(\\host\share\a\b)", "b"},
                      PathCase{R"(C:\Program Files\VX\vx-helper-wifi.exe)", "vx-helper-wifi.exe"}),
    Name);

struct AbsCase {
  std::string path;
  bool abs;
};

class IsAbsTest : public ::testing::TestWithParam<AbsCase> {};

TEST_P(IsAbsTest, IsAbs) { EXPECT_EQ(IsAbs(GetParam().path), GetParam().abs) << GetParam().path; }

INSTANTIATE_TEST_SUITE_P(
    Cases, IsAbsTest,
    ::testing::Values(AbsCase{R"(C:\)", true}, AbsCase{R"(c\)", false}, AbsCase{"c::", false},
                      AbsCase{"c:", false}, AbsCase{"/", false}, AbsCase{R"(\)", false},
                      AbsCase{R"(\Windows)", false}, AbsCase{R"(c:a\b)", false},
                      AbsCase{R"(C:foo)", false}, AbsCase{R"(c:\a\b)", true},
                      AbsCase{"c:/a/b", true}, AbsCase{R"(\\host\share)", true},
                      AbsCase{R"(\\host\share\)", true}, AbsCase{R"(\\host\share\foo)", true},
                      AbsCase{"//host/share/foo/bar", true}, AbsCase{R"(\\?\a\b\c)", true},
                      AbsCase{R"(\??\a\b\c)", true}, AbsCase{"", false},
                      AbsCase{"/usr/bin/gcc", false}, AbsCase{"..", false},
                      AbsCase{"/a/../bb", false}, AbsCase{".", false}, AbsCase{"./", false},
                      AbsCase{"lala", false}));

class VolumeNameTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(VolumeNameTest, VolumeName) {
  EXPECT_EQ(VolumeName(GetParam().in), GetParam().want) << GetParam().in;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VolumeNameTest,
    ::testing::Values(
        PathCase{"c:/foo/bar", "c:"}, PathCase{"c:", "c:"}, PathCase{R"(c:\)", "c:"},
        PathCase{"2:", "2:"}, PathCase{"", ""}, PathCase{R"(\\\host)", R"(\\\host)"},
        PathCase{R"(\\\host\)", R"(\\\host)"}, PathCase{R"(\\\host\share)", R"(\\\host)"},
        PathCase{R"(\\host)", R"(\\host)"}, PathCase{"//host", R"(\\host)"},
        PathCase{R"(\\host\)", R"(\\host\)"}, PathCase{"//host/", R"(\\host\)"},
        PathCase{R"(\\host\share)", R"(\\host\share)"}, PathCase{"//host/share", R"(\\host\share)"},
        PathCase{R"(\\host\share\)", R"(\\host\share)"},
        PathCase{R"(\\host\share\foo)", R"(\\host\share)"},
        PathCase{R"(\\host\share\\foo\\\bar\\\\baz)", R"(\\host\share)"},
        PathCase{"//host/share/foo/../bar", R"(\\host\share)"}, PathCase{"//.", R"(\\.)"},
        PathCase{"//./", R"(\\.\)"}, PathCase{"//./NUL", R"(\\.\NUL)"}, PathCase{"//?", R"(\\?)"},
        PathCase{"//?/", R"(\\?\)"}, PathCase{"//?/NUL", R"(\\?\NUL)"}, PathCase{"/??", R"(\??)"},
        PathCase{R"(/??/)", R"(\??\)"}, PathCase{R"(/??/NUL)", R"(\??\NUL)"},
        PathCase{"//./a/b", R"(\\.\a)"}, PathCase{"//./C:", R"(\\.\C:)"},
        PathCase{"//./C:/", R"(\\.\C:)"}, PathCase{"//./C:/a/b/c", R"(\\.\C:)"},
        PathCase{"//./UNC/host/share/a/b/c", R"(\\.\UNC\host\share)"},
        PathCase{"//./UNC/host", R"(\\.\UNC\host)"},
        PathCase{R"(//./UNC/host\)", R"(\\.\UNC\host\)"}, PathCase{"//./UNC", R"(\\.\UNC)"},
        PathCase{"//./UNC/", R"(\\.\UNC\)"}, PathCase{R"(\\?\x)", R"(\\?\x)"},
        PathCase{R"(\??\x)", R"(\??\x)"}),
    Name);

TEST(FromSlashTest, TurnsSlashesIntoBackslashes) {
  EXPECT_EQ(FromSlash("C:/a/b\\c"), R"(C:\a\b\c)");
}

}  // namespace
}  // namespace vx::winpath
