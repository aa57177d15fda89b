#include "win/sim/core/faults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "win/sim/core/state_file.h"
#include "win/sim/core/text.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

std::string Path(const Machine& m) { return MachineFile(m, "faults.json"); }

std::string Normalised(std::string_view s) {
  std::string out = LowerAscii(s);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

bool WellFormed(const json& f) {
  auto has = [&](const char* key, auto check) { return !f.contains(key) || check(f[key]); };
  return f.is_object() && f.contains("function") && f["function"].is_string() &&
         has("argument", [](const json& v) { return v.is_string(); }) &&
         has("error", [](const json& v) { return v.is_number_unsigned(); }) &&
         has("count", [](const json& v) { return v.is_number_integer(); }) &&
         has("hold", [](const json& v) { return v.is_boolean(); }) &&
         has("delay_ms", [](const json& v) { return v.is_number_integer(); });
}

// The declared list; a broken file is reported and obeyed as empty, so a
// hand edit cannot take the whole machine down.
json Load(const Machine& m) {
  JsonFile file = ReadJsonFile(Path(m));
  if (!file.error.empty() ||
      (file.found && !(file.value.is_object() && file.value.contains("faults") &&
                       file.value["faults"].is_array()))) {
    std::fprintf(stderr, "vx sim: ignoring unreadable %s %s\n", Path(m).c_str(),
                 file.error.c_str());
    return json::array();
  }
  json faults = json::array();
  if (!file.found) return faults;
  for (const json& f : file.value["faults"]) {
    if (WellFormed(f)) {
      faults.push_back(f);
    } else {
      std::fprintf(stderr, "vx sim: ignoring malformed fault %s\n",
                   f.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    }
  }
  return faults;
}

std::string Store(const Machine& m, const json& faults) {
  if (faults.empty()) {
    if (::unlink(Path(m).c_str()) != 0 && errno != ENOENT) return "remove " + Path(m);
    return {};
  }
  return WriteJsonFile(Path(m), json{{"faults", faults}});
}

bool Matches(const json& f, std::string_view function, std::string_view argument) {
  if (f["function"].get<std::string>() != function) return false;
  std::string want = f.value("argument", "");
  return want.empty() || Normalised(want) == Normalised(argument);
}

}  // namespace

FaultHit TakeFault(const Machine& m, std::string_view function, std::string_view argument) {
  // The common case, no faults at all, costs one stat.
  struct stat st {};
  if (::stat(Path(m).c_str(), &st) != 0) return {};
  json faults = Load(m);
  for (std::size_t i = 0; i < faults.size(); ++i) {
    json& f = faults[i];
    if (!Matches(f, function, argument)) continue;
    int count = f.value("count", 1);
    if (count == 0 || count < -1) continue;
    FaultHit hit{.matched = true,
                 .error = f.value("error", DWORD{0}),
                 .hold = f.value("hold", false),
                 .delay_ms = f.value("delay_ms", 0)};
    if (count > 0) {
      if (--count == 0) {
        faults.erase(i);
      } else {
        f["count"] = count;
      }
      if (std::string err = Store(m, faults); !err.empty()) {
        std::fprintf(stderr, "vx sim: %s\n", err.c_str());
      }
    }
    return hit;
  }
  return {};
}

std::string AddFault(const Machine& m, const Fault& fault) {
  json faults = Load(m);
  faults.push_back({{"function", fault.function},
                    {"argument", fault.argument},
                    {"error", fault.error},
                    {"count", fault.count},
                    {"hold", fault.hold},
                    {"delay_ms", fault.delay_ms}});
  return Store(m, faults);
}

std::string RemoveFaults(const Machine& m) { return Store(m, json::array()); }

}  // namespace vx::win::sim
