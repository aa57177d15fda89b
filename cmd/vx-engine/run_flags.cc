#include "run_flags.h"

#include <charconv>

#include "base/strcat.h"
#include "billing/base_url.h"

namespace vx::cmd {

Result<SteadyDuration> ParseFlagDuration(std::string_view text) {
  const Error invalid = MakeError("flag_invalid", StrCat("time: invalid duration \"", text, "\""));
  if (text == "0") return SteadyDuration::zero();
  if (text.empty()) return invalid;
  SteadyDuration total{};
  while (!text.empty()) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end == text.data() || n < 0) return invalid;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    if (text.starts_with("ms")) {
      total += std::chrono::milliseconds(n);
      text.remove_prefix(2);
    } else if (text.starts_with("s")) {
      total += std::chrono::seconds(n);
      text.remove_prefix(1);
    } else if (text.starts_with("m")) {
      total += std::chrono::minutes(n);
      text.remove_prefix(1);
    } else if (text.starts_with("h")) {
      total += std::chrono::hours(n);
      text.remove_prefix(1);
    } else {
      return invalid;
    }
  }
  return total;
}

Result<RunFlags> ParseRunFlags(const std::vector<std::string>& args, std::string default_server) {
  RunFlags f;
  f.server = std::move(default_server);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') break;
    a.remove_prefix(a.starts_with("--") ? 2 : 1);
    std::string name(a.substr(0, a.find('=')));
    std::optional<std::string> value;
    if (a.find('=') != std::string_view::npos) value = std::string(a.substr(a.find('=') + 1));
    auto boolean = [&](bool& out) -> Error {
      if (!value || *value == "true" || *value == "1") {
        out = true;
      } else if (*value == "false" || *value == "0") {
        out = false;
      } else {
        return MakeError("flag_invalid",
                         StrCat("invalid boolean value \"", *value, "\" for -", name));
      }
      return {};
    };
    auto text = [&]() -> Result<std::string> {
      if (value) return *value;
      if (i + 1 >= args.size()) {
        return MakeError("flag_invalid", StrCat("flag needs an argument: -", name));
      }
      return args[++i];
    };
    Error err;
    if (name == "v") {
      err = boolean(f.version);
    } else if (name == "run") {
      err = boolean(f.run);
    } else if (name == "machine" || name == "server" || name == "config-path" ||
               name == "ureport-every" || name == "sync-every") {
      Result<std::string> v = text();
      if (!v.ok()) return v.error();
      if (name == "machine") f.machine = *v;
      if (name == "server") f.server = *v;
      if (name == "config-path") f.config_path = *v;
      if (name == "ureport-every" || name == "sync-every") {
        Result<SteadyDuration> d = ParseFlagDuration(*v);
        if (!d.ok()) return d.error();
        (name == "sync-every" ? f.sync_every : f.ureport_every) = *d;
      }
    } else {
      return MakeError("flag_invalid", StrCat("flag provided but not defined: -", name));
    }
    if (err) return err;
  }
  return f;
}

Error CheckRunFlags(const RunFlags& flags) {
  if (Error err = billing::ValidateBaseURL(flags.server)) return err;
  if (flags.machine.empty()) return MakeError("machine_missing", "-run 需要 -machine <machineId>");
  return {};
}

}  // namespace vx::cmd
