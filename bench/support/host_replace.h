// The host doing directly what a write-through atomic replace asks of
// Windows: write a temporary, flush it, rename it over the target, flush
// the folder. The yardstick the simulated machine's own figures are read
// against.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vx::bench {

// A host folder of the run's own, beside the machines.
class HostFolder {
 public:
  HostFolder() {
    std::string dir = (std::filesystem::temp_directory_path() / "vx-bench-host-XXXXXX").string();
    if (::mkdtemp(dir.data()) != nullptr) dir_ = dir;
  }
  ~HostFolder() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  HostFolder(const HostFolder&) = delete;
  HostFolder& operator=(const HostFolder&) = delete;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// False when the host refused a step.
inline bool HostAtomicReplace(const std::string& dir, const std::string& name,
                              std::string_view data) {
  const std::string target = dir + "/" + name;
  const std::string temp = target + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return false;
  ok = ::fsync(dir_fd) == 0;
  ::close(dir_fd);
  return ok;
}

}  // namespace vx::bench
