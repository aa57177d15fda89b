#include "win/sim/files/share_access.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "win/errors.h"
#include "win/files.h"
#include "win/sim/files/file_object.h"

namespace vx::win::sim {
namespace {

constexpr DWORD kFileExecute = 0x0020;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The three kinds of access share modes speak of, as FILE_SHARE_ bits.
DWORD SharedKinds(DWORD access) {
  DWORD kinds = 0;
  if (access & (FILE_READ_DATA | kFileExecute)) kinds |= FILE_SHARE_READ;
  if (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) kinds |= FILE_SHARE_WRITE;
  if (access & DELETE) kinds |= FILE_SHARE_DELETE;
  return kinds;
}

}  // namespace

DWORD CheckSharing(const struct stat& st, DWORD access, DWORD share) {
  DWORD wanted = SharedKinds(access);
  if (wanted == 0) return 0;
  bool conflict = AnyHandle([&](const KernelObject& object) {
    const auto* file = dynamic_cast<const FileObject*>(&object);
    if (file == nullptr || file->dev != st.st_dev || file->ino != st.st_ino) return false;
    DWORD theirs = SharedKinds(file->access);
    return theirs != 0 && ((wanted & ~file->share) != 0 || (theirs & ~share) != 0);
  });
  return conflict ? ERROR_SHARING_VIOLATION : 0;
}

void LockAgainstDelete(int fd, DWORD access, DWORD share, bool folder) {
  if ((!folder && SharedKinds(access) == 0) || (share & FILE_SHARE_DELETE)) return;
  // Every call runs under the machine lock, so no probe holds the
  // exclusive lock now; a failure leaves the handle as seen in-process only.
  (void)::flock(fd, LOCK_SH | LOCK_NB);
}

DWORD CheckDeleteSharing(const struct stat& st, const std::string& host) {
  if (DWORD err = CheckSharing(st, DELETE, kShareAll)) return err;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return 0;
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 0;  // the delete itself reports what is wrong
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // drops the probe's lock, if it got it
  return held ? ERROR_SHARING_VIOLATION : 0;
}

}  // namespace vx::win::sim
