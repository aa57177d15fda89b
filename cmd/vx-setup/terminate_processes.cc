/*
 * Walks a snapshot of the running processes and ends those whose file name matches, one after the
 * other. The walk and the ending of a process share one list of failures, so one that will not go
 * does not spare the rest. The waits add up: three matches can take three times `wait_ms`.
 */
#include "vx-setup/terminate_processes.h"

#include <vector>

#include "base/strcat.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/process.h"
#include "win/tlhelp32.h"
#include "win/wait.h"

namespace vx::setup {
namespace {

// Folds only A to Z; other bytes must be equal, so names differing in the case of an accented
// letter do not match.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void EndProcess(win::DWORD pid, win::DWORD wait_ms, std::vector<Error>& failures) {
  auto opened = win::OpenProcess(win::PROCESS_TERMINATE | win::SYNCHRONIZE, false, pid);
  if (!opened.ok()) {
    // Gone between the snapshot and now.
    if (opened.error == win::ERROR_INVALID_PARAMETER) return;
    failures.push_back(Wrap(Win32Error(opened.error), StrCat("pid ", pid)));
    return;
  }
  win::UniqueHandle process(opened.value);
  // Access denied: it is ending already.
  if (win::DWORD err = win::TerminateProcess(process.get(), 1);
      err != 0 && err != win::ERROR_ACCESS_DENIED) {
    failures.push_back(Wrap(Win32Error(err), StrCat("terminate pid ", pid)));
  }
  // Waited for even after a failed termination, so one process can add two failures.
  auto waited = win::WaitForSingleObject(process.get(), wait_ms);
  if (!waited.ok() || waited.value != win::WAIT_OBJECT_0) {
    std::string cause = waited.ok() ? "<nil>" : Win32Error(waited.error).text();
    failures.push_back(
        MakeError(StrCat("wait pid ", pid, ": result=", waited.value, " err=", cause)));
  }
}

}  // namespace

Error TerminateProcessesByName(std::string_view exe_name, win::DWORD wait_ms) {
  auto made = win::CreateToolhelp32Snapshot(win::TH32CS_SNAPPROCESS, 0);
  if (!made.ok()) return Win32Error(made.error);
  win::UniqueHandle snapshot(made.value);
  const win::DWORD self = win::GetCurrentProcessId();
  std::vector<Error> failures;
  win::PROCESSENTRY32W entry;
  win::DWORD walk = win::Process32FirstW(snapshot.get(), &entry);
  for (; walk == 0; walk = win::Process32NextW(snapshot.get(), &entry)) {
    // Without the test for `self`, a call with this program's own name would end the caller
    // halfway.
    if (entry.th32ProcessID == self || !SameNameIgnoringCase(entry.szExeFile, exe_name)) continue;
    EndProcess(entry.th32ProcessID, wait_ms, failures);
  }
  // The loop ends on a nonzero code: ERROR_NO_MORE_FILES is the normal end, another one means the
  // list was cut short.
  if (walk != win::ERROR_NO_MORE_FILES) failures.push_back(Win32Error(walk));
  snapshot.reset();
  return Join(std::move(failures));
}

}  // namespace vx::setup
