// An open file or folder in the handle table.
#pragma once

#include <sys/types.h>

#include <string>

#include "win/sim/core/handle_table.h"
#include "win/sim/core/unique_fd.h"

namespace vx::win::sim {

class FileObject : public KernelObject {
 public:
  UniqueFd fd;
  std::string path;  // the Windows path it was opened by, normalised
  std::string host;
  std::string root_host;  // its drive's or share's folder
  DWORD access = 0;       // granted rights, generic ones mapped
  DWORD share = 0;        // FILE_SHARE_ flags it was opened with
  dev_t dev = 0;          // the host object, which hard links share
  ino_t ino = 0;
  DWORD volume_serial = 0;
  bool is_folder = false;
  bool is_link = false;  // the link itself (FILE_FLAG_OPEN_REPARSE_POINT)

  std::string FaultArgument() const override { return path; }
  // Carries out a deletion this process asked for (delete_pending.h).
  void Closed() override;
};

}  // namespace vx::win::sim
