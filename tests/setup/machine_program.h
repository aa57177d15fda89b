// A program of the simulated machine started as the shell would start it,
// its standard output and standard error read through one pipe, line by
// line, while it runs. Ended (if still running) when it goes out of scope.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "win/handles.h"
#include "win/types.h"

namespace vx::setup {

class MachineProgram {
 public:
  MachineProgram(std::string_view program, const std::vector<std::string>& args);
  ~MachineProgram();
  MachineProgram(const MachineProgram&) = delete;
  MachineProgram& operator=(const MachineProgram&) = delete;

  bool started() const { return process_.valid(); }
  win::DWORD pid() const { return pid_; }
  win::HANDLE process() const { return process_.get(); }

  // Whether a line starting with `prefix` came within `limit` (false at
  // once when the output ended without one).
  bool WaitForLine(std::string_view prefix, std::chrono::milliseconds limit);
  bool Printed(std::string_view prefix);
  std::vector<std::string> Lines();
  // Whether its output ended (it and every process holding its pipe gone)
  // within `limit`.
  bool WaitForOutputEnd(std::chrono::milliseconds limit);
  // Whether it ended within `limit`.
  bool WaitForEnd(std::chrono::milliseconds limit);

 private:
  // Shared with the reader, which may outlive this object while a
  // process the program started still holds the pipe.
  struct Output {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::string partial;
    bool ended = false;
    bool HasLine(std::string_view prefix) const;
  };

  win::UniqueHandle process_;
  win::DWORD pid_ = 0;
  std::shared_ptr<Output> output_ = std::make_shared<Output>();
};

}  // namespace vx::setup
