/*
 * Starts a program with both output streams on one pipe and gives the read end to a detached
 * thread, which cuts the bytes into lines inside a block it shares with the object. The methods
 * that look at the output work on that block under its mutex and are woken by the thread's
 * notifications. WaitForEnd and the destructor use the process handle instead, so the end of the
 * process and the end of its output are two separate events.
 */
#include "setup/machine_program.h"

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <thread>

#include "win/files.h"
#include "win/pipes.h"
#include "win/process.h"
#include "win/wait.h"

namespace vx::setup {

MachineProgram::MachineProgram(std::string_view program, const std::vector<std::string>& args) {
  win::HANDLE read_end = nullptr;
  win::HANDLE write_end = nullptr;
  if (win::CreatePipe(&read_end, &write_end) != 0) {
    ADD_FAILURE() << "CreatePipe";
    return;
  }
  win::UniqueHandle output(read_end);
  win::UniqueHandle child_output(write_end);
  const win::STARTUPINFOW startup{
      .dwFlags = win::STARTF_USESTDHANDLES, .hStdOutput = write_end, .hStdError = write_end};
  auto started = win::CreateProcessW(program, args, 0, startup);
  // This process has to drop its own write end after the start: the reader sees the end of the
  // pipe only when no write handle is left open.
  child_output.reset();
  if (!started.ok()) {
    ADD_FAILURE() << program << " did not start: " << started.error;
    return;
  }
  process_ = win::UniqueHandle(started.value.hProcess);
  win::CloseHandle(started.value.hThread);
  pid_ = started.value.dwProcessId;
  // The thread captures the pipe and the shared block but not `this`. ReadFile blocks before the
  // lock is taken, so callers can look at the lines while the program is quiet.
  std::thread([out = output_, pipe = std::move(output)] {
    std::array<char, 4096> buffer;
    for (;;) {
      auto n = win::ReadFile(pipe.get(), std::span(buffer));
      std::lock_guard lock(out->mu);
      if (!n.ok() || n.value == 0) {
        // A last line without a newline still counts: "a\nb" followed by the end gives "a" and
        // "b".
        if (!out->partial.empty()) out->lines.push_back(std::move(out->partial));
        out->ended = true;
        out->changed.notify_all();
        return;
      }
      out->partial.append(buffer.data(), n.value);
      // One read can hold several lines or a piece of one: "ab\ncd" stores "ab" and keeps "cd" for
      // the next read.
      for (std::size_t end; (end = out->partial.find('\n')) != std::string::npos;) {
        out->lines.push_back(out->partial.substr(0, end));
        out->partial.erase(0, end + 1);
      }
      out->changed.notify_all();
    }
  }).detach();
}

MachineProgram::~MachineProgram() {
  if (process_.valid()) {
    (void)win::TerminateProcess(process_.get(), 1);
    (void)win::WaitForSingleObject(process_.get(), 10'000);
  }
}

bool MachineProgram::Output::HasLine(std::string_view prefix) const {
  for (const std::string& line : lines) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

bool MachineProgram::WaitForLine(std::string_view prefix, std::chrono::milliseconds limit) {
  std::unique_lock lock(output_->mu);
  output_->changed.wait_for(lock, limit,
                            [&] { return output_->ended || output_->HasLine(prefix); });
  // Looks again, because the wait also ends when the output ended without the line.
  return output_->HasLine(prefix);
}

bool MachineProgram::Printed(std::string_view prefix) {
  std::lock_guard lock(output_->mu);
  return output_->HasLine(prefix);
}

std::vector<std::string> MachineProgram::Lines() {
  std::lock_guard lock(output_->mu);
  return output_->lines;
}

bool MachineProgram::WaitForOutputEnd(std::chrono::milliseconds limit) {
  std::unique_lock lock(output_->mu);
  return output_->changed.wait_for(lock, limit, [&] { return output_->ended; });
}

bool MachineProgram::WaitForEnd(std::chrono::milliseconds limit) {
  if (!process_.valid()) return false;
  // A timeout is a call that worked with another value, so both parts of the test below are
  // needed.
  auto waited = win::WaitForSingleObject(process_.get(), static_cast<win::DWORD>(limit.count()));
  return waited.ok() && waited.value == win::WAIT_OBJECT_0;
}

}  // namespace vx::setup
