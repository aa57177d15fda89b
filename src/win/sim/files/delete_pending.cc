#include "win/sim/files/delete_pending.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>

#include "win/errors.h"
#include "win/sim/core/errno_map.h"
#include "win/sim/core/handle_table.h"
#include "win/sim/core/process_state.h"

namespace vx::win::sim {
namespace {

// Raised under the machine lock before each mark is set, and never
// lowered: while it is 0 no object of the machine carries one. A process
// killed between the two leaves it raised, which only costs look-ups.
constexpr std::string_view kMarksSet = "files: delete-pending marks set";

bool AnyMarkEverSet(const Machine& m) { return m.store_counts.Of(kMarksSet) != 0; }

// Whether this process set a mark since it last started afresh: until it
// does, no mark is its own to carry out when a handle closes.
std::atomic<bool> marked_here{false};

// Which start of this process set a mark: a process that starts afresh
// (ResetProcessState) has let go of every handle, and so of its marks.
std::atomic<unsigned> generation{0};

void ForgetMarks() {
  generation.fetch_add(1);
  marked_here.store(false);
}
const ForgetsProcessState kForgetMarks(&ForgetMarks);

struct Mark {
  pid_t pid = 0;
  unsigned generation = 0;
  std::string host;  // the name the marking handle was opened by
};

std::string MarkText(const std::string& host) {
  return std::to_string(::getpid()) + " " + std::to_string(generation.load()) + " " + host;
}

std::optional<Mark> ParseMark(std::string_view text) {
  Mark m;
  auto sp1 = text.find(' ');
  if (sp1 == std::string_view::npos) return std::nullopt;
  auto sp2 = text.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return std::nullopt;
  auto pid = std::from_chars(text.data(), text.data() + sp1, m.pid);
  auto gen = std::from_chars(text.data() + sp1 + 1, text.data() + sp2, m.generation);
  if (pid.ec != std::errc() || gen.ec != std::errc()) return std::nullopt;
  m.host = std::string(text.substr(sp2 + 1));
  return m;
}

// `read(buffer, size)` is one of the getxattr calls.
template <class Read>
std::optional<Mark> ReadMark(Read read) {
  char text[4096 + 64];
  ssize_t n = read(text, sizeof text);
  if (n < 0) return std::nullopt;  // none (or none a link can carry)
  return ParseMark(std::string_view(text, static_cast<std::size_t>(n)));
}

bool Mine(const Mark& m) { return m.pid == ::getpid() && m.generation == generation.load(); }

bool Live(const Mark& m) {
  if (m.pid == ::getpid()) return Mine(m);
  return ::kill(m.pid, 0) == 0 || errno == EPERM;
}

bool SameObject(const std::string& host, dev_t dev, ino_t ino) {
  struct stat st {};
  return ::lstat(host.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// Removes the marked name, if it still names the object.
void RemoveName(const Mark& m, dev_t dev, ino_t ino, bool folder) {
  if (!SameObject(m.host, dev, ino)) return;
  (void)(folder ? ::rmdir(m.host.c_str()) : ::unlink(m.host.c_str()));
}

bool EmptyFolder(int fd) {
  int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return false;
  DIR* d = ::fdopendir(own);
  if (d == nullptr) {
    ::close(own);
    return false;
  }
  bool empty = true;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

}  // namespace

DWORD SetDeletePending(const Machine& m, const FileObject& file, bool pending) {
  int fd = file.fd.get();
  if (!pending) {
    if (::fremovexattr(fd, kDeletePendingAttribute) == 0 || errno == ENODATA) return 0;
    return WinErrorFromErrno(errno);
  }
  if (file.is_folder && !EmptyFolder(fd)) return ERROR_DIR_NOT_EMPTY;
  m.store_counts.Raise(kMarksSet);
  marked_here.store(true);
  std::string text = MarkText(file.host);
  if (::fsetxattr(fd, kDeletePendingAttribute, text.data(), text.size(), 0) != 0) {
    return WinErrorFromErrno(errno);
  }
  return 0;
}

DWORD SettleDeletePending(const Machine& m, ResolvedPath* rp) {
  if (!rp->exists || rp->is_link() || !AnyMarkEverSet(m)) return 0;
  const std::string& host = rp->host;
  auto mark = ReadMark([&](char* b, std::size_t n) {
    return ::lgetxattr(host.c_str(), kDeletePendingAttribute, b, n);
  });
  if (!mark) return 0;
  if (Live(*mark)) return ERROR_ACCESS_DENIED;
  // The marking process is gone, and with it its handles: the deletion it
  // asked for is due.
  (void)::lremovexattr(host.c_str(), kDeletePendingAttribute);
  RemoveName(*mark, rp->lst.st_dev, rp->lst.st_ino, S_ISDIR(rp->lst.st_mode));
  if (::lstat(host.c_str(), &rp->lst) != 0) {
    rp->exists = false;
    rp->lst = {};
  }
  return 0;
}

bool TargetDeletePending(const Machine& m, const std::string& host) {
  if (!AnyMarkEverSet(m)) return false;
  auto mark = ReadMark([&](char* b, std::size_t n) {
    return ::getxattr(host.c_str(), kDeletePendingAttribute, b, n);
  });
  return mark && Live(*mark);
}

// When this process marked the object and holds no other handle on it, it
// goes.
void FileObject::Closed() {
  const FileObject& file = *this;
  if (file.is_link || !marked_here.load()) return;
  auto mark = ReadMark([&](char* b, std::size_t n) {
    return ::fgetxattr(file.fd.get(), kDeletePendingAttribute, b, n);
  });
  if (!mark || !Mine(*mark)) return;
  bool other = AnyHandle([&](const KernelObject& object) {
    const auto* f = dynamic_cast<const FileObject*>(&object);
    return f != nullptr && f != &file && f->dev == file.dev && f->ino == file.ino;
  });
  if (other) return;
  // Other names of a file with hard links stay, and are not pending.
  (void)::fremovexattr(file.fd.get(), kDeletePendingAttribute);
  RemoveName(*mark, file.dev, file.ino, file.is_folder);
}

}  // namespace vx::win::sim
