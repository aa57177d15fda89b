#include "run_flags.h"

#include <charconv>

#include "base/strcat.h"
#include "billing/base_url.h"

namespace vx::cmd {

Result<SteadyDuration> ParseFlagDuration(std::string_view text) {
  const Error invalid = MakeError("flag_invalid", StrCat("time: invalid duration \"", text, "\""));
  if (text == "0") return SteadyDuration::zero();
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
    if (n > (SteadyDuration::max().count() - total) / size) return invalid;
    total += n * size;
  }
  return SteadyDuration(total);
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
    } else if (name == "recover-network") {
      err = boolean(f.recover_network);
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
        if (!d.ok()) {
          return MakeError("flag_invalid", StrCat("invalid value \"", *v, "\" for flag -", name,
                                                  ": ", d.error().text()));
        }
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
  if (Error err = billing::ValidateRequestPath(flags.config_path)) {
    return WrapCode(billing::kRequestPathInvalid, err, "-config-path");
  }
  if (flags.machine.empty()) return MakeError("machine_missing", "-run 需要 -machine <machineId>");
  return {};
}

}  // namespace vx::cmd
