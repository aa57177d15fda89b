/*
 * Defines what the SharedAccess crash journal contains and the rules for its file. One shared
 * Journal object ties the encode, decode and validate functions to the file settings, and both
 * writing and forced removal go through it. Decoding checks only the shape of the text; validation
 * decides whether the record may be acted on.
 */
#include "wifi/dhcp/authority_journal.h"

#include "base/journal_json.h"
#include "base/json.h"
#include "base/product.h"
#include "base/strcat.h"
#include "base/time_format.h"
#include "win/process.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::wifi {
namespace {

// ProgramData's inherited list lets a standard user plant the journal or
// delete it.
Error Protect(std::string_view path) { return winprivate::SecureAdminSystemPath(path); }

}  // namespace

// The order of assignment fixes the order of the keys: for process 4242 the text starts
// {"version":1,"restore_running":true,"pid":4242.
std::string EncodeDhcpAuthorityJournal(const DhcpAuthorityJournal& journal) {
  nlohmann::ordered_json doc;
  doc["version"] = journal.version;
  doc["restore_running"] = journal.restore_running;
  doc["pid"] = journal.pid;
  doc["created_at"] = journal.created_at;
  return DumpJson(doc);
}

// Success does not mean the record is usable: {} decodes to version 0 with restore_running false,
// which ValidateDhcpAuthorityJournal then refuses.
Result<DhcpAuthorityJournal> DecodeDhcpAuthorityJournal(std::string_view text) {
  DhcpAuthorityJournal journal;
  // Unknown keys are another program's business; a null leaves the field
  // at its zero value; a known key of another type is damage.
  Error err = ReadJournalObject(text, {"version", "restore_running", "pid", "created_at"},
                                [&](JsonObjectReader& r) {
                                  r.OptionalInt("version", &journal.version);
                                  r.OptionalBool("restore_running", &journal.restore_running);
                                  r.OptionalInt("pid", &journal.pid);
                                  r.OptionalString("created_at", &journal.created_at);
                                  return Error();
                                });
  if (err) return err;
  return journal;
}

// A record with restore_running false is refused because WriteDhcpAuthorityJournal only writes
// true. The pid and created_at are not checked, so do not rely on them for decisions.
Error ValidateDhcpAuthorityJournal(const DhcpAuthorityJournal& journal) {
  if (journal.version == kDhcpAuthorityJournalVersion && journal.restore_running) return {};
  return MakeError("journal_invalid",
                   StrCat("SharedAccess journal 内容无效（version=", journal.version,
                          " restore=", journal.restore_running, "）"));
}

// Built on first use and shared from then on; the language makes that first construction safe
// across threads. Recovery code matches the codes "journal_corrupt" and "journal_invalid" by name,
// so change them in both places.
const Journal<DhcpAuthorityJournal>& DhcpAuthorityJournalFile() {
  static const Journal<DhcpAuthorityJournal> journal(
      {.file_name = kDhcpAuthorityJournalName,
       .temp_name = JournalTempName::kRandom,
       .temp_prefix = ".sharedaccess-",
       .require_absolute_program_data = true,
       .refuse_links = true,
       .protect = Protect,
       .steps = {.create_temp = "创建 SharedAccess journal 临时文件",
                 .write = "写 SharedAccess journal",
                 .sync = "写 SharedAccess journal",
                 .close = "关闭 SharedAccess journal",
                 .publish = "提交 SharedAccess journal"},
       .texts = {.program_data_not_set =
                     "ProgramData 未设置，无法安全保存 SharedAccess 恢复 journal",
                 .exists_code = "journal_exists",
                 .exists = "SharedAccess journal 已存在，拒绝覆盖未知恢复状态",
                 .corrupt_code = "journal_corrupt",
                 .corrupt = "SharedAccess journal 损坏（不自动猜测服务原状态）",
                 .force_remove_program_data_not_set =
                     "ProgramData 未设置，无法定位 SharedAccess 恢复 journal",
                 .folder_failure = "创建 SharedAccess journal 目录",
                 .check_failure = "检查 SharedAccess journal",
                 .protect_failure = "设置 SharedAccess journal 权限"}},
      {EncodeDhcpAuthorityJournal, DecodeDhcpAuthorityJournal, ValidateDhcpAuthorityJournal});
  return journal;
}

// Fails with "journal_exists" when a journal is already there, so an unfinished restore is not
// overwritten. That is why an acquisition runs the recovery first.
Error WriteDhcpAuthorityJournal(std::chrono::system_clock::time_point now) {
  return DhcpAuthorityJournalFile().Create(
      {.version = kDhcpAuthorityJournalVersion,
       .restore_running = true,
       .pid = static_cast<std::int64_t>(win::GetCurrentProcessId()),
       .created_at = FormatRfc3339Nano(now)});
}

// Works on a damaged journal too, since the content is not read. An unset ProgramData comes back
// unwrapped because its text already says what failed.
Error ForceRemoveDhcpAuthorityJournal() {
  if (Error err = DhcpAuthorityJournalFile().ForceRemove()) {
    if (HasCode(err, kProgramDataNotSet)) return err;
    return Wrap(err, "删除 SharedAccess journal");
  }
  return {};
}

}  // namespace vx::wifi
