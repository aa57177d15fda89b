/*
 * Turns the argument list into a RunFlags through one table that pairs each flag name with a
 * pointer to the member it sets. The member's type (bool, text or duration) decides how the value
 * is read, and the same table produces the usage text. Parsing and usage start from the same
 * default values, so the defaults shown are those applied. Parsing stops at the first error; the
 * service and machine checks run separately, on the finished flags.
 */
#include "run_flags.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <variant>

#include "base/strcat.h"
#include "billing/base_url.h"

namespace vx::cmd {

// Each round of the loop takes one number and its unit and adds them to the total: "1m30s" adds 60
// seconds, then 30. A number without a unit ("30") and an unknown unit ("1d") are both refused;
// the bare "0" is the one exception. Fractions fail too, since "1.5h" leaves ".5h" where a unit
// must stand.
Result<SteadyDuration> ParseFlagDuration(std::string_view text) {
  const Error invalid = MakeError("flag_invalid", StrCat("time: invalid duration \"", text, "\""));
  if (text == "0") return SteadyDuration::zero();
  // Without this test an empty text would skip the loop and pass as zero.
  if (text.empty()) return invalid;
  // Longest suffix first: "ms" before "m".
  struct Unit {
    std::string_view suffix;
    SteadyDuration size;
  };
  static constexpr Unit kUnits[] = {{"ms", std::chrono::milliseconds(1)},
                                    {"s", std::chrono::seconds(1)},
                                    {"m", std::chrono::minutes(1)},
                                    {"h", std::chrono::hours(1)}};
  // Counted in the duration's own ticks, so that a value past its range is
  // refused instead of wrapping into a short or negative interval.
  SteadyDuration::rep total = 0;
  while (!text.empty()) {
    SteadyDuration::rep n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars accepts a minus sign, hence the test for a negative number; one too large for the
    // type comes back in ec.
    if (ec != std::errc() || end == text.data() || n < 0) return invalid;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (text.starts_with(u.suffix)) {
        unit = &u;
        break;
      }
    }
    if (unit == nullptr) return invalid;
    text.remove_prefix(unit->suffix.size());
    const SteadyDuration::rep size = unit->size.count();
    // Dividing the room that is left keeps the test itself from overflowing. With a maximum of
    // 100, a total of 40 and a unit of 7, n may be at most 8, as 40 + 56 still fits.
    if (n > (SteadyDuration::max().count() - total) / size) return invalid;
    total += n * size;
  }
  return SteadyDuration(total);
}

// Takes the largest unit first and carries the remainder down: 90,000 ms gives "1m", and the
// remaining 30,000 give "30s". Units that come to nothing are left out, so an hour is "1h".
std::string FormatFlagDuration(SteadyDuration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // Also catches negative values and those under a millisecond; for zero the loop would produce an
  // empty text.
  if (ms <= 0) return "0s";
  struct Unit {
    std::string_view suffix;
    std::int64_t size;
  };
  static constexpr Unit kUnits[] = {{"h", 3'600'000}, {"m", 60'000}, {"s", 1'000}, {"ms", 1}};
  std::string out;
  for (const Unit& u : kUnits) {
    if (ms / u.size == 0) continue;
    out += StrCat(ms / u.size, u.suffix);
    ms %= u.size;
  }
  return out;
}

namespace {

using FlagField =
    std::variant<bool RunFlags::*, std::string RunFlags::*, SteadyDuration RunFlags::*>;

// One row of the table; a new flag needs a row and a RunFlags member of one of the three types in
// FlagField.
struct FlagSpec {
  std::string_view name;
  FlagField field;
  std::string_view help;
};

// In declaration order, the order of the usage.
const FlagSpec kFlags[] = {
    {"c", &RunFlags::config, "path of a proxy engine configuration file to run directly"},
    {"v", &RunFlags::version, "print version"},
    {"v-build", &RunFlags::version_build, "print version and build provenance"},
    {"run", &RunFlags::run, "自主运行：拉配置+起隧道+计费循环"},
    {"wifi", &RunFlags::wifi, "WiFi模式：数据面+起热点+ICS共享给头显(需管理员+WiFi网卡)"},
    {"app", &RunFlags::app,
     "WiFi助手App：起本地UI+控制API，浏览器点连接即起完整WiFi链路(交付形态)"},
    {"ssid", &RunFlags::ssid, "WiFi热点SSID"},
    {"pass", &RunFlags::pass, "WiFi热点密码"},
    {"wifi-backend", &RunFlags::wifi_backend,
     "热点后端：auto(现代优先)/modern/legacy；空则读VX_WIFI_BACKEND或平台默认"},
    {"wifi-telemetry-v2", &RunFlags::wifi_telemetry_v2,
     "上传服务端已支持的现代热点/config v2诊断（可显式设=false回滚）"},
    {"duration", &RunFlags::duration,
     "WiFi模式跑多久后自动干净拆除(0=直到Ctrl-C；真机首测建议30s安全网)"},
    {"serve", &RunFlags::serve, "服务模式：启动本地控制 API 供 UI 调 up/down/status"},
    {"serve-addr", &RunFlags::serve_addr, "本地控制 API 监听地址"},
    {"server", &RunFlags::server, "服务端 HTTPS base URL"},
    {"machine", &RunFlags::machine, "machineId"},
    {"credentials-file", &RunFlags::credentials_file,
     "一次性 JSON 凭据文件绝对路径（machineId/ssid/password）；读取后立即删除"},
    {"config-path", &RunFlags::config_path, "配置下发接口路径"},
    {"ureport-every", &RunFlags::ureport_every, "流量上报间隔"},
    {"sync-every", &RunFlags::sync_every, "配额同步间隔"},
    {"uiq", &RunFlags::uiq, "调试:附加到 UI 地址的查询串(截图/演示用,如 demo=off&shot=1)"},
    {"recover-network", &RunFlags::recover_network,
     "安装器离线恢复：严格撤销热点/tun/DHCP/journal 残留后退出"},
};

const FlagSpec* FindFlag(std::string_view name) {
  for (const FlagSpec& f : kFlags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Members not set here keep the initial values RunFlags declares.
RunFlags DefaultFlags(const FlagDefaults& defaults) {
  RunFlags f;
  f.server = defaults.server;
  f.pass = defaults.pass;
  return f;
}

Error Invalid(std::string text) { return MakeError(kFlagInvalid, std::move(text)); }

}  // namespace

// Works on a local copy, so a refused command line hands back no half-filled flags. A flag given
// twice keeps its last value.
Result<RunFlags> ParseRunFlags(const std::vector<std::string>& args, const FlagDefaults& defaults) {
  RunFlags f = DefaultFlags(defaults);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') break;
    a.remove_prefix(a.starts_with("--") ? 2 : 1);
    const size_t eq = a.find('=');
    // Only the first "=" splits, so "-uiq=demo=off" gives the value "demo=off". Without one,
    // substr takes the whole argument as the name.
    const std::string name(a.substr(0, eq));
    std::optional<std::string> value;
    if (eq != std::string_view::npos) value = std::string(a.substr(eq + 1));
    if (name == "h" || name == "help") return MakeError(kFlagHelp, "help requested");
    const FlagSpec* spec = FindFlag(name);
    if (spec == nullptr) return Invalid(StrCat("flag provided but not defined: -", name));
    if (auto* field = std::get_if<bool RunFlags::*>(&spec->field)) {
      if (!value || *value == "true" || *value == "1") {
        f.** field = true;
      } else if (*value == "false" || *value == "0") {
        f.** field = false;
      } else {
        return Invalid(StrCat("invalid boolean value \"", *value, "\" for -", name));
      }
    } else {
      if (!value) {
        if (i + 1 >= args.size()) return Invalid(StrCat("flag needs an argument: -", name));
        // Takes the next argument whatever it looks like, even with a leading dash, and moves the
        // index so that it is not parsed as a flag.
        value = args[++i];
      }
      if (auto* text = std::get_if<std::string RunFlags::*>(&spec->field)) {
        f.** text = *value;
      } else {
        Result<SteadyDuration> d = ParseFlagDuration(*value);
        if (!d.ok()) {
          return Invalid(
              StrCat("invalid value \"", *value, "\" for flag -", name, ": ", d.error().text()));
        }
        f.*std::get<SteadyDuration RunFlags::*>(spec->field) = *d;
      }
    }
    f.given.insert(name);
  }
  return f;
}

// Bool defaults are shown only when true and text defaults only when non-empty, while a duration
// always shows one, such as "-sync-every duration (default 30s)".
std::string Usage(const FlagDefaults& defaults) {
  const RunFlags d = DefaultFlags(defaults);
  std::string out = "usage: vx-helper-wifi [-flag value ...]\n";
  for (const FlagSpec& spec : kFlags) {
    out += StrCat("  -", spec.name);
    if (auto* field = std::get_if<bool RunFlags::*>(&spec.field)) {
      if (d.**field) out += " (default true)";
    } else if (auto* text = std::get_if<std::string RunFlags::*>(&spec.field)) {
      out += " text";
      if (!(d.**text).empty()) out += StrCat(" (default \"", d.**text, "\")");
    } else {
      out += StrCat(" duration (default ",
                    FormatFlagDuration(d.*std::get<SteadyDuration RunFlags::*>(spec.field)), ")");
    }
    out += StrCat("\n      ", spec.help, "\n");
  }
  return out;
}

Error CheckServiceFlags(const RunFlags& flags) {
  if (Error err = billing::ValidateBaseURL(flags.server)) return err;
  if (Error err = billing::ValidateRequestPath(flags.config_path)) {
    return WrapCode(billing::kRequestPathInvalid, err, "-config-path");
  }
  return {};
}

// The program's main function has already run the service checks for this mode, so on that path
// only the machine test can still fail.
Error CheckRunFlags(const RunFlags& flags) {
  if (Error err = CheckServiceFlags(flags)) return err;
  if (flags.machine.empty()) return MakeError("machine_missing", "-run 需要 -machine <machineId>");
  return {};
}

}  // namespace vx::cmd
