// Folder listings: FindFirstFileW, FindNextFileW, FindClose. A listing is
// a snapshot taken by FindFirstFileW; entries made or removed afterwards
// do not show up in it, which Windows also allows.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "win/errors.h"
#include "win/files.h"
#include "win/sim/core/errno_map.h"
#include "win/sim/core/handle_table.h"
#include "win/sim/core/path_resolver.h"
#include "win/sim/core/session.h"
#include "win/sim/core/text.h"
#include "win/sim/files/access_check.h"
#include "win/sim/files/file_info.h"
#include "win/sim/files/object_security.h"
#include "win/sim/security/token_state.h"

namespace vx::win {
namespace {

// A failed search carries INVALID_HANDLE_VALUE, not a null handle.
WinResult<HANDLE> Failed(DWORD error) { return {INVALID_HANDLE_VALUE, error}; }

class FindObject : public sim::KernelObject {
 public:
  std::string folder;  // the Windows path that was listed
  // Already filtered by the pattern, and not empty once a handle exists.
  std::vector<WIN32_FIND_DATAW> entries;
  std::size_t next = 0;  // guarded by the machine session

  std::string FaultArgument() const override { return folder; }
};

// '*' any run of characters, '?' any one; letters without regard to case.
bool MatchesPattern(std::string_view pattern, std::string_view name) {
  // Without this, names that hold no dot would be left out.
  if (pattern == "*.*") pattern = "*";  // every name, as on Windows
  std::size_t p = 0, n = 0;
  // `star` is the last '*' met and `resume` the place in the name where the text after it is being
  // tried. On a mismatch that '*' takes in one more character and matching starts again behind it.
  // For "a*c" and "abcc" the tries start at 'b', then at the first 'c', which leaves a character
  // over, then at the last 'c', which fits. Going back to the last '*' alone is enough, so no
  // recursion is needed.
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || sim::LowerAscii(pattern[p]) == sim::LowerAscii(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern text left over after the trailing stars means the name was too short.
  return p == pattern.size();
}

// '*' and '?' pass, as they are the wildcards; an empty pattern is refused.
bool ValidPattern(std::string_view pattern) {
  if (pattern.empty()) return false;
  for (unsigned char c : pattern) {
    if (c < 0x20 ||
        std::string_view("<>:\"|").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

WIN32_FIND_DATAW EntryOf(const std::string& host, std::string name, const struct stat& lst) {
  WIN32_FIND_DATAW d;
  d.dwFileAttributes = sim::AttributesOf(host, lst);
  d.ftCreationTime = sim::CreationTimeOf(host, lst);
  d.ftLastAccessTime = sim::FileTimeOf(lst.st_atim);
  d.ftLastWriteTime = sim::FileTimeOf(lst.st_mtim);
  // For folders and links st_size is the host's own bookkeeping, such as the length of a link's
  // target, so they report 0.
  d.nFileSize = S_ISREG(lst.st_mode) ? static_cast<std::uint64_t>(lst.st_size) : 0;
  d.cFileName = std::move(name);
  return d;
}

// Every entry of the host folder, "." and ".." first when it is not a
// root, the rest in the order NTFS keeps (names compared in upper case).
WinResult<std::vector<WIN32_FIND_DATAW>> ReadFolder(const sim::ResolvedPath& rp) {
  DIR* dir = ::opendir(rp.host.c_str());
  if (dir == nullptr) return {{}, sim::WinErrorFromErrno(errno)};
  std::vector<WIN32_FIND_DATAW> names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string host = rp.host + "/" + name;
    struct stat lst {};
    // One entry that can't be read is skipped instead of failing the whole listing.
    if (::lstat(host.c_str(), &lst) != 0) continue;  // removed meanwhile
    names.push_back(EntryOf(host, std::move(name), lst));
  }
  ::closedir(dir);
  auto upper = [](const std::string& s) {
    std::string out = s;
    for (char& c : out) c = sim::UpperAscii(c);
    return out;
  };
  // Upper case matters for characters between the two letter ranges: '_' (0x5F) comes after 'B'
  // (0x42) but before 'b' (0x62), so "ab" is listed before "a_b".
  std::sort(names.begin(), names.end(), [&](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
    return upper(a.cFileName) < upper(b.cFileName);
  });

  std::vector<WIN32_FIND_DATAW> out;
  if (!rp.is_root()) {
    struct stat self {
    }, parent{};
    // stat, not lstat: when the folder was reached through a link, "." shows up as a folder and
    // not as a link. Either dot entry is left out if its stat fails.
    if (::stat(rp.host.c_str(), &self) == 0) out.push_back(EntryOf(rp.host, ".", self));
    if (::stat(rp.parent_host.c_str(), &parent) == 0) {
      out.push_back(EntryOf(rp.parent_host, "..", parent));
    }
  }
  out.insert(out.end(), std::make_move_iterator(names.begin()),
             std::make_move_iterator(names.end()));
  return {std::move(out), 0};
}

}  // namespace

WinResult<HANDLE> FindFirstFileW(std::string_view file_name, WIN32_FIND_DATAW* data) {
  sim::Session call = sim::BeginCall("FindFirstFileW", file_name);
  if (call.error()) return Failed(call.error());
  if (data == nullptr) return Failed(ERROR_INVALID_PARAMETER);
  // "C:\Users\*.txt" splits into the folder "C:\Users\" and the pattern "*.txt"; wildcards count
  // only in the last part.
  const std::size_t cut = file_name.find_last_of("\\/");
  if (cut == std::string_view::npos) return Failed(ERROR_INVALID_NAME);
  const std::string_view pattern = file_name.substr(cut + 1);
  if (pattern.empty()) return Failed(ERROR_FILE_NOT_FOUND);
  if (!ValidPattern(pattern)) return Failed(ERROR_INVALID_NAME);

  // The separator stays on the folder part, so "C:\*" resolves "C:\" and not a bare "C:".
  auto rp = sim::ResolvePath(call.machine(), file_name.substr(0, cut + 1));
  if (!rp.ok()) return Failed(rp.error);
  if (!rp.value.exists) return Failed(ERROR_PATH_NOT_FOUND);
  if (!sim::IsHostFolder(rp.value.host)) return Failed(ERROR_DIRECTORY);
  auto sd = sim::ReadSecurity(rp.value);
  if (!sd.ok()) return Failed(sd.error);
  // Listing a folder is FILE_LIST_DIRECTORY, the same bit as FILE_READ_DATA.
  if (!sim::AccessCheck(sd.value, sim::ProcessToken(call.machine()), FILE_READ_DATA, false)) {
    return Failed(ERROR_ACCESS_DENIED);
  }

  auto entries = ReadFolder(rp.value);
  if (!entries.ok()) return Failed(entries.error);
  auto object = std::make_shared<FindObject>();
  object->folder = rp.value.win.Text();
  for (WIN32_FIND_DATAW& e : entries.value) {
    if (MatchesPattern(pattern, e.cFileName)) object->entries.push_back(std::move(e));
  }
  // A root without entries ends here even for "*", since roots get no dot entries.
  if (object->entries.empty()) return Failed(ERROR_FILE_NOT_FOUND);
  *data = object->entries.front();
  // Entry 0 has just been handed out, so FindNextFileW goes on from 1.
  object->next = 1;
  // The handle is added last, so no failure above leaves one behind.
  return {sim::AddHandle(std::move(object)), 0};
}

DWORD FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  // Looked up before the session begins, because BeginCall needs the folder as its argument; a bad
  // handle is reported only after the session's own error.
  auto object = sim::FindHandleAs<FindObject>(find);
  sim::Session call = sim::BeginCall("FindNextFileW", sim::FaultArgumentOf(object));
  if (call.error()) return call.error();
  if (!object) return ERROR_INVALID_HANDLE;
  if (data == nullptr) return ERROR_INVALID_PARAMETER;
  // `next` stays at the end, so further calls keep getting this error, and `*data` is left as it
  // was.
  if (object->next >= object->entries.size()) return ERROR_NO_MORE_FILES;
  *data = object->entries[object->next++];
  return 0;
}

DWORD FindClose(HANDLE find) {
  auto object = sim::FindHandleAs<FindObject>(find);
  sim::Session call = sim::BeginCall("FindClose", sim::FaultArgumentOf(object));
  if (call.error()) return call.error();
  if (!object) return ERROR_INVALID_HANDLE;
  // The snapshot was read in full and its directory closed in ReadFolder, so only the table entry
  // has to go.
  return sim::RemoveHandle(find) ? 0 : ERROR_INVALID_HANDLE;
}

}  // namespace vx::win
