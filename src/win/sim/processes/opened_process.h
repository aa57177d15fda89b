// A process of the machine opened by its id (OpenProcess), whoever started
// it. Its process descriptor tells its end and carries a termination to
// that very process, never to a later one given the same id.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "win/sim/core/handle_table.h"
#include "win/sim/core/unique_fd.h"
#include "win/types.h"

namespace vx::win::sim {

class OpenedProcess : public KernelObject {
 public:
  OpenedProcess(DWORD pid, UniqueFd pidfd, DWORD access, std::string image)
      : pid(pid), pidfd(std::move(pidfd)), access(access), image(std::move(image)) {}
  std::string FaultArgument() const override { return image; }

  // Whether it has ended, without waiting.
  bool Ended() const;

  const DWORD pid;
  const UniqueFd pidfd;
  const DWORD access;
  const std::string image;

  std::mutex mu;
  std::optional<DWORD> terminate_code;  // guarded by mu
};

}  // namespace vx::win::sim
