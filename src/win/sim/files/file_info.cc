/*
 * Turns host stat data into Windows file times, attributes and volume serials. Every time goes
 * through FileTimeOf, and both ways of finding a creation time, by name or by open descriptor,
 * share one fallback to the modification time, so they agree on hosts that report no birth time.
 */
#include "win/sim/files/file_info.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include "win/files.h"
#include "win/sim/core/text.h"

namespace vx::win::sim {

std::uint64_t FileTimeOf(const struct timespec& ts) {
  constexpr std::uint64_t kEpochDelta = 116444736000000000ULL;  // 1601 to 1970
  // Times before 1970 all read as 1970, which keeps a negative count out of the unsigned sum
  // below.
  if (ts.tv_sec < 0) return kEpochDelta;
  // One second and 500 ns after 1970 gives 116444736000000000 + 10000000 + 5; anything under 100
  // ns is dropped.
  return kEpochDelta + static_cast<std::uint64_t>(ts.tv_sec) * 10'000'000ULL +
         static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

DWORD AttributesOf(const std::string& host, const struct stat& lst) {
  if (S_ISLNK(lst.st_mode)) {
    struct stat target {};
    // A link whose target can't be reached gets REPARSE_POINT alone.
    bool folder = ::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    return FILE_ATTRIBUTE_REPARSE_POINT | (folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
  }
  return S_ISDIR(lst.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
}

namespace {

struct timespec TimeOf(const struct statx_timestamp& t) {
  struct timespec ts {};
  ts.tv_sec = t.tv_sec;
  ts.tv_nsec = t.tv_nsec;
  return ts;
}

// The birth time when the host reported one, else the modification time.
std::uint64_t CreationTimeIn(const struct statx& stx, const struct timespec& mtim) {
  // statx can succeed without a birth time, so the mask decides, not the return value.
  return FileTimeOf((stx.stx_mask & STATX_BTIME) ? TimeOf(stx.stx_btime) : mtim);
}

}  // namespace

std::uint64_t CreationTimeOf(const std::string& host, const struct stat& lst) {
  struct statx stx {};
  if (::statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) != 0) {
    return FileTimeOf(lst.st_mtim);
  }
  return CreationTimeIn(stx, lst.st_mtim);
}

int StatOpenObject(int fd, struct stat* st, std::uint64_t* created) {
  struct statx stx {};
  // The empty path with AT_EMPTY_PATH asks about the descriptor itself, so the answer holds even
  // if the name was since moved or removed.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return -1;
  *st = {};
  st->st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  st->st_ino = stx.stx_ino;
  st->st_mode = stx.stx_mode;
  st->st_nlink = stx.stx_nlink;
  st->st_uid = stx.stx_uid;
  st->st_gid = stx.stx_gid;
  st->st_size = static_cast<off_t>(stx.stx_size);
  st->st_rdev = makedev(stx.stx_rdev_major, stx.stx_rdev_minor);
  st->st_blksize = static_cast<blksize_t>(stx.stx_blksize);
  st->st_blocks = static_cast<blkcnt_t>(stx.stx_blocks);
  st->st_atim = TimeOf(stx.stx_atime);
  st->st_mtim = TimeOf(stx.stx_mtime);
  st->st_ctim = TimeOf(stx.stx_ctime);
  *created = CreationTimeIn(stx, st->st_mtim);
  return 0;
}

DWORD VolumeSerialOf(const Machine& m, const WinPath& p) {
  // FNV-1a over the machine's id and the volume's name.
  std::string key = m.traits.machine_guid + "|" + LowerAscii(p.RootText());
  std::uint32_t h = 2166136261u;
  // Read as unsigned, so that bytes from 0x80 up don't sign-extend into the upper bits of the
  // hash.
  for (unsigned char c : key) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

}  // namespace vx::win::sim
