/*
 * Translates the desktop between its structs and its JSON file. LoadDesktop rebuilds the state and
 * leaves out windows whose process is gone; StoreDesktop writes the whole state back, so a change
 * is a load, an edit and a store. The two directions must agree on keys and array order, and since
 * reading uses at(), a missing key throws instead of falling back to a default.
 */
#include "win/sim/desktop/desktop_state.h"

#include <nlohmann/json.hpp>

#include "win/sim/core/state_file.h"
#include "win/sim/sockets/process_liveness.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

// Written into the file as "format" and given to LoadStateFile when reading, so both sides share
// this one number.
constexpr int kFormat = 1;

json WindowJson(const WindowRecord& w) {
  json calls = json::array();
  for (const DwmCall& c : w.dwm_calls) {
    calls.push_back({{"attribute", c.attribute}, {"value", c.value}, {"result", c.result}});
  }
  json dwm = json::object();
  // JSON object keys are texts, so attribute 20 is stored under "20"; WindowFrom turns it back
  // with stoul.
  for (const auto& [attribute, value] : w.dwm) dwm[std::to_string(attribute)] = value;
  // Null stands for margins that were not set, which differs from margins set to four zeros.
  json margins = nullptr;
  if (w.margins) {
    // The array has no keys: left, right, top, bottom is the order WindowFrom reads by position.
    margins = {w.margins->left, w.margins->right, w.margins->top, w.margins->bottom};
  }
  return {{"hwnd", w.hwnd},
          {"process", w.process},
          {"process_start", w.process_start},
          {"thread", w.thread},
          {"class", w.class_name},
          {"title", w.title},
          {"style", w.style},
          {"place", {w.x, w.y, w.cx, w.cy}},
          {"minimised", w.minimised},
          {"move_loops", w.move_loops},
          {"dwm_calls", calls},
          {"dwm", dwm},
          {"margins", margins}};
}

WindowRecord WindowFrom(const json& j) {
  // Designated initialisers must follow the order in which WindowRecord declares its members. The
  // members left out here start at their defaults and are filled below.
  WindowRecord w{.hwnd = j.at("hwnd").get<std::uint64_t>(),
                 .process = j.at("process").get<DWORD>(),
                 .process_start = j.at("process_start").get<std::uint64_t>(),
                 .thread = j.at("thread").get<DWORD>(),
                 .class_name = j.at("class").get<std::string>(),
                 .title = j.at("title").get<std::string>(),
                 .style = j.at("style").get<std::uint64_t>()};
  const json& place = j.at("place");
  w.x = place.at(0).get<int>();
  w.y = place.at(1).get<int>();
  w.cx = place.at(2).get<int>();
  w.cy = place.at(3).get<int>();
  w.minimised = j.at("minimised").get<bool>();
  w.move_loops = j.at("move_loops").get<int>();
  for (const json& c : j.at("dwm_calls")) {
    w.dwm_calls.push_back({.attribute = c.at("attribute").get<std::uint32_t>(),
                           .value = c.at("value").get<std::string>(),
                           .result = c.at("result").get<std::int32_t>()});
  }
  for (const auto& [key, value] : j.at("dwm").items()) {
    // stoul throws when the key does not start with a number, so a damaged key is not taken for
    // attribute 0.
    w.dwm[static_cast<std::uint32_t>(std::stoul(key))] = value.get<std::string>();
  }
  if (const json& m = j.at("margins"); !m.is_null()) {
    w.margins = WindowMargins{m.at(0).get<std::int32_t>(), m.at(1).get<std::int32_t>(),
                              m.at(2).get<std::int32_t>(), m.at(3).get<std::int32_t>()};
  }
  return w;
}

}  // namespace

WindowRecord* DesktopState::Find(std::uint64_t hwnd) {
  for (WindowRecord& w : windows) {
    // The pointer leads into the windows vector, so adding or erasing a window may leave it
    // dangling. Use it before changing the list.
    if (w.hwnd == hwnd) return &w;
  }
  return nullptr;
}

std::string LoadDesktop(const Machine& m, DesktopState* state) {
  return LoadStateFile(
      MachineFile(m, kDesktopFile), kFormat, state, [](const json& doc, DesktopState& s) {
        s.screen_cx = doc.at("screen").at(0).get<int>();
        s.screen_cy = doc.at("screen").at(1).get<int>();
        s.session = doc.at("session").get<DWORD>();
        s.station_visible = doc.at("station_visible").get<bool>();
        // Null leaves the optional empty, which is how a machine without the runtime is stored.
        if (const json& r = doc.at("webview_runtime"); !r.is_null()) {
          s.webview_runtime = RendererCommand{r.at("program").get<std::string>(),
                                              r.at("arguments").get<std::vector<std::string>>()};
        }
        s.next_window = doc.at("next_window").get<std::uint64_t>();
        s.foreground = doc.at("foreground").get<std::uint64_t>();
        for (const json& w : doc.at("windows")) {
          WindowRecord record = WindowFrom(w);
          // A process that ended took its windows with it.
          if (ProcessStartTime(record.process) == record.process_start) {
            // The start time is compared along with the id because the system reuses process ids:
            // a new process with an old number must not inherit the windows of the ended one.
            s.windows.push_back(std::move(record));
          }
        }
        // This has to come after the windows are filtered: a foreground window that was just left
        // out is then not found, and the field falls back to 0, no window.
        if (!s.Find(s.foreground)) s.foreground = 0;
      });
}

std::string StoreDesktop(const Machine& m, const DesktopState& s) {
  json windows = json::array();
  for (const WindowRecord& w : s.windows) windows.push_back(WindowJson(w));
  json runtime = nullptr;
  if (s.webview_runtime) {
    runtime = {{"program", s.webview_runtime->program},
               {"arguments", s.webview_runtime->arguments}};
  }
  // The file is written from this state alone, so a field left out here would be lost at the next
  // store and missed by LoadDesktop.
  return WriteJsonFile(MachineFile(m, kDesktopFile), {{"format", kFormat},
                                                      {"screen", {s.screen_cx, s.screen_cy}},
                                                      {"session", s.session},
                                                      {"station_visible", s.station_visible},
                                                      {"webview_runtime", runtime},
                                                      {"next_window", s.next_window},
                                                      {"foreground", s.foreground},
                                                      {"windows", windows}});
}

}  // namespace vx::win::sim
