#include "win/sim/core/faults.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "win/sim/core/state_file.h"
#include "win/sim/core/text.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

constexpr std::string_view kFile = "faults.json";

std::string Path(const Machine& m) { return MachineFile(m, kFile); }

// The table as this process last read or wrote it, and the file's count of
// stores then: only this file's code writes it, so an unchanged count
// means an unchanged table, and a call spends no host call on it.
struct KeptFaults {
  bool known = false;
  std::uint64_t stores = 0;
  json faults;
};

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
json Read(const Machine& m) {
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

const json& Load(const Machine& m) {
  KeptFaults& kept = MachineCache<KeptFaults>(m);
  std::uint64_t stores = m.store_counts.Of(kFile);
  if (!kept.known || kept.stores != stores || !m.store_counts.mapped()) {
    kept.faults = Read(m);
    kept.stores = stores;
    kept.known = true;
  }
  return kept.faults;
}

std::string Store(const Machine& m, const json& faults) {
  KeptFaults& kept = MachineCache<KeptFaults>(m);
  // Raised first: a store killed halfway leaves every process reading the
  // file again.
  m.store_counts.Raise(kFile);
  kept.known = false;
  if (faults.empty()) {
    if (::unlink(Path(m).c_str()) != 0 && errno != ENOENT) return "remove " + Path(m);
  } else if (std::string err = WriteJsonFile(Path(m), json{{"faults", faults}}); !err.empty()) {
    return err;
  }
  kept = {.known = true, .stores = m.store_counts.Of(kFile), .faults = faults};
  return {};
}

bool Matches(const json& f, std::string_view function, std::string_view argument) {
  if (f["function"].get<std::string>() != function) return false;
  std::string want = f.value("argument", "");
  return want.empty() || Normalised(want) == Normalised(argument);
}

}  // namespace

FaultHit TakeFault(const Machine& m, std::string_view function, std::string_view argument) {
  const json& declared = Load(m);
  for (std::size_t i = 0; i < declared.size(); ++i) {
    if (!Matches(declared[i], function, argument)) continue;
    json faults = declared;
    json& f = faults[i];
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
  json faults = Load(m);  // a copy: the kept table changes with the store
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
