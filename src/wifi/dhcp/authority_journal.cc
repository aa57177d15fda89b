#include "wifi/dhcp/authority_journal.h"

#include <array>

#include "base/atomic_file.h"
#include "base/environment.h"
#include "base/fs.h"
#include "base/ids.h"
#include "base/json.h"
#include "base/product.h"
#include "base/strcat.h"
#include "base/text.h"
#include "base/time_format.h"
#include "base/winpath.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/process.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::wifi {
namespace {

// A padded value would send the journal and its forced removal to two
// different places, and a relative one to wherever the process runs.
std::optional<std::string> ProgramDataFolder() {
  std::string program_data(TrimSpace(EnvironmentValue("ProgramData")));
  if (program_data.empty() || !winpath::IsAbs(program_data)) return std::nullopt;
  return program_data;
}

std::string JournalPathUnder(const std::string& program_data) {
  return winpath::Join(program_data, kDataFolderName, kDhcpAuthorityJournalName);
}

Result<std::string> TempName(const std::string& folder) {
  auto random = RandomHexId(kHexId16);
  if (!random.ok()) return random.error();
  return winpath::Join(folder, StrCat(".sharedaccess-", *random, ".tmp"));
}

Error ReadError(const Error& cause) { return Wrap(cause, "读取 SharedAccess journal"); }

}  // namespace

Result<std::string> DhcpAuthorityJournalPath() {
  auto program_data = ProgramDataFolder();
  if (!program_data) {
    return MakeError("program_data_not_set",
                     "ProgramData 未设置，无法安全保存 SharedAccess 恢复 journal");
  }
  return JournalPathUnder(*program_data);
}

std::string EncodeDhcpAuthorityJournal(const DhcpAuthorityJournal& journal) {
  nlohmann::ordered_json doc;
  doc["version"] = journal.version;
  doc["restore_running"] = journal.restore_running;
  doc["pid"] = journal.pid;
  doc["created_at"] = journal.created_at;
  return DumpJson(doc);
}

Result<DhcpAuthorityJournal> DecodeDhcpAuthorityJournal(std::string_view text) {
  auto doc = ParseJson(text);
  if (!doc.ok()) return doc.error();
  if (!doc->is_object()) return MakeError(kJsonType, "journal is not a JSON object");
  // Unknown keys are another program's business; a null leaves the field
  // at its zero value; a known key of another type is damage.
  nlohmann::json known = nlohmann::json::object();
  for (const char* key : {"version", "restore_running", "pid", "created_at"}) {
    auto it = doc->find(key);
    if (it != doc->end() && !it->is_null()) known[key] = *it;
  }
  JsonObjectReader reader(known, {"version", "restore_running", "pid", "created_at"});
  DhcpAuthorityJournal journal;
  reader.OptionalInt("version", &journal.version);
  reader.OptionalBool("restore_running", &journal.restore_running);
  reader.OptionalInt("pid", &journal.pid);
  reader.OptionalString("created_at", &journal.created_at);
  if (!reader.ok()) return reader.error();
  return journal;
}

Error WriteDhcpAuthorityJournal(std::chrono::system_clock::time_point now) {
  auto path = DhcpAuthorityJournalPath();
  if (!path.ok()) return path.error();
  const std::string folder = winpath::Dir(*path);
  if (Error err = fs::MkdirAll(folder)) return Wrap(err, "创建 SharedAccess journal 目录");
  // ProgramData's inherited list lets a standard user plant or delete the
  // journal; the folder takes the private list before anything lands in it.
  if (Error err = winprivate::SecureAdminSystemPath(folder)) {
    return Wrap(err, "创建 SharedAccess journal 目录");
  }
  if (auto there = fs::Stat(*path); there.ok()) {
    return MakeError("journal_exists", "SharedAccess journal 已存在，拒绝覆盖未知恢复状态");
  } else if (!fs::IsNotExist(there.error())) {
    return Wrap(there.error(), "检查 SharedAccess journal");
  }
  const std::string data =
      EncodeDhcpAuthorityJournal({.version = kDhcpAuthorityJournalVersion,
                                  .restore_running = true,
                                  .pid = static_cast<std::int64_t>(win::GetCurrentProcessId()),
                                  .created_at = FormatRfc3339Nano(now)});
  auto temp = TempName(folder);
  if (!temp.ok()) return Wrap(temp.error(), "创建 SharedAccess journal 临时文件");
  return fs::WriteFileAtomic(*path, data,
                             {.replace = true,
                              .temp_path = *temp,
                              .on_temp_created =
                                  [](std::string_view temp_path) {
                                    return Wrap(winprivate::SecureAdminSystemPath(temp_path),
                                                "设置 SharedAccess journal 权限");
                                  },
                              .steps = {.create_temp = "创建 SharedAccess journal 临时文件",
                                        .write = "写 SharedAccess journal",
                                        .sync = "写 SharedAccess journal",
                                        .close = "关闭 SharedAccess journal",
                                        .publish = "提交 SharedAccess journal"}});
}

Result<std::optional<std::string>> ReadDhcpAuthorityJournalFile(const std::string& path) {
  auto opened = win::CreateFileW(path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING,
                                 win::FILE_FLAG_OPEN_REPARSE_POINT);
  if (!opened.ok()) {
    if (opened.error == win::ERROR_FILE_NOT_FOUND || opened.error == win::ERROR_PATH_NOT_FOUND) {
      return std::optional<std::string>();
    }
    return ReadError(Wrap(Win32Error(opened.error), StrCat("open ", path)));
  }
  win::UniqueHandle file(opened.value);
  auto info = win::GetFileInformationByHandle(file.get());
  if (!info.ok()) return ReadError(Wrap(Win32Error(info.error), StrCat("stat ", path)));
  if (info.value.dwFileAttributes &
      (win::FILE_ATTRIBUTE_REPARSE_POINT | win::FILE_ATTRIBUTE_DIRECTORY)) {
    return ReadError(MakeError("not_regular_file", StrCat(path, " is not a regular file")));
  }
  std::string out;
  std::array<char, 4096> buf;
  for (;;) {
    auto n = win::ReadFile(file.get(), buf);
    if (!n.ok()) return ReadError(Wrap(Win32Error(n.error), StrCat("read ", path)));
    if (n.value == 0) break;
    if (out.size() + n.value > kDhcpAuthorityJournalMaxBytes) {
      return ReadError(
          MakeError("file_too_large", StrCat("read ", path, ": file is larger than ",
                                             kDhcpAuthorityJournalMaxBytes, " bytes")));
    }
    out.append(buf.data(), n.value);
  }
  return std::optional<std::string>(std::move(out));
}

Error RemoveDhcpAuthorityJournalFile(const std::string& path) { return fs::RemoveIfExists(path); }

Error ForceRemoveDhcpAuthorityJournal() {
  auto program_data = ProgramDataFolder();
  if (!program_data) {
    return MakeError("program_data_not_set",
                     "ProgramData 未设置，无法定位 SharedAccess 恢复 journal");
  }
  if (Error err = RemoveDhcpAuthorityJournalFile(JournalPathUnder(*program_data))) {
    return Wrap(err, "删除 SharedAccess journal");
  }
  return {};
}

}  // namespace vx::wifi
