/*
 * Holds calls by means of marker files: MarkHeldCall writes one, WaitUntilReleased polls until it
 * is gone, and ReleaseHeldCalls deletes it. The files are the only state the waiting and the
 * releasing side share, so the two may be in different processes. Counting and releasing both find
 * markers by the name prefix that marking gave them.
 */
#include "win/sim/core/held_calls.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "win/sim/core/state_file.h"

namespace vx::win::sim {
namespace {

constexpr std::chrono::milliseconds kPollInterval{1};

std::string HeldFolder(const Machine& m) { return MachineFile(m, "held"); }

// Marker names start with the function and a dot; function names never
// hold one (nor a slash, which could not be part of a file name).
std::string Prefix(std::string_view function) {
  std::string out(function);
  for (char& c : out) {
    if (c == '/' || c == '.') c = '_';
  }
  // The closing dot keeps one function from matching another whose name it begins: "CreateFile."
  // is no prefix of "CreateFileW.120.0".
  return out + ".";
}

// The markers of `function` (of every function when empty).
std::vector<std::string> Markers(const Machine& m, std::string_view function) {
  std::vector<std::string> out;
  std::string dir = HeldFolder(m);
  DIR* d = ::opendir(dir.c_str());
  // No folder means no call was ever held, so the list is empty.
  if (d == nullptr) return out;
  std::string prefix = function.empty() ? std::string() : Prefix(function);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // A marker being written has its temporary name first.
    if (name.find(".tmp.") != std::string_view::npos) continue;
    if (name.starts_with(prefix)) out.push_back(dir + "/" + std::string(name));
  }
  ::closedir(d);
  // The names are collected before the caller deletes any, so the folder does not change under
  // readdir.
  return out;
}

}  // namespace

std::string MarkHeldCall(const Machine& m, std::string_view function, std::string_view argument) {
  static std::atomic<unsigned> next{0};
  std::string dir = HeldFolder(m);
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "vx sim: cannot hold %.*s: create %s: %s\n",
                 static_cast<int>(function.size()), function.data(), dir.c_str(),
                 std::strerror(errno));
    return {};
  }
  // The process id separates processes and the counter separates calls within one: the first call
  // process 120 holds ends in ".120.0".
  std::string marker =
      dir + "/" + Prefix(function) + std::to_string(::getpid()) + "." + std::to_string(next++);
  if (std::string err = WriteTextFile(marker, std::string(argument) + "\n"); !err.empty()) {
    std::fprintf(stderr, "vx sim: cannot hold %.*s: %s\n", static_cast<int>(function.size()),
                 function.data(), err.c_str());
    return {};
  }
  return marker;
}

void WaitUntilReleased(const std::string& marker) {
  if (marker.empty()) return;
  auto limit = std::chrono::steady_clock::now() + kHoldLimit;
  struct stat st {};
  // Any failure of stat ends the wait, so removing the whole folder releases the call too.
  while (::stat(marker.c_str(), &st) == 0) {
    // At the limit the waiter deletes its own marker, or CountHeldCalls would go on counting a
    // call that has moved on.
    if (std::chrono::steady_clock::now() >= limit) {
      std::fprintf(stderr, "vx sim: %s was never released; going on\n", marker.c_str());
      ::unlink(marker.c_str());
      return;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

int CountHeldCalls(const Machine& m, std::string_view function) {
  return static_cast<int>(Markers(m, function).size());
}

std::string ReleaseHeldCalls(const Machine& m, std::string_view function) {
  std::string first_error;
  for (const std::string& marker : Markers(m, function)) {
    // ENOENT is no error: a waiter at its time limit may have removed the marker first. After a
    // real failure the remaining markers are still tried, and the first error is returned.
    if (::unlink(marker.c_str()) != 0 && errno != ENOENT && first_error.empty()) {
      first_error = "release " + marker + ": " + std::strerror(errno);
    }
  }
  return first_error;
}

}  // namespace vx::win::sim
