/*
 * Converts the shown boxes and the scripted answers to and from one JSON document in the machine's
 * folder, which is how separate processes come to share them. Loading and storing each handle the
 * whole document, so a caller adds a box or takes an answer by loading, editing and storing, all
 * within one session. Both report failure as a text that is empty on success.
 */
#include "win/sim/desktop/message_box_state.h"

#include <nlohmann/json.hpp>

#include "win/sim/core/state_file.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

constexpr int kFormat = 1;

json RecordJson(const MessageBoxRecord& r) {
  return {{"text", OptionalTextJson(r.text)},
          {"caption", OptionalTextJson(r.caption)},
          {"type", r.type},
          {"process", r.process},
          {"answer", r.answer ? json(*r.answer) : json(nullptr)}};
}

MessageBoxRecord RecordFrom(const json& j) {
  MessageBoxRecord r{.text = OptionalTextFromJson(j, "text"),
                     .caption = OptionalTextFromJson(j, "caption"),
                     .type = j.at("type").get<UINT>(),
                     .process = j.at("process").get<DWORD>()};
  // at() throws on a missing key, so a record must carry "answer" even while its box is open. Null
  // leaves the optional empty.
  if (!j.at("answer").is_null()) r.answer = j.at("answer").get<int>();
  return r;
}

}  // namespace

std::string LoadMessageBoxes(const Machine& m, MessageBoxState* state) {
  return LoadStateFile(MachineFile(m, kMessageBoxesFile), kFormat, state,
                       [](const json& doc, MessageBoxState& out) {
                         for (const json& r : doc.at("shown")) out.shown.push_back(RecordFrom(r));
                         for (const json& a : doc.at("answers"))
                           out.answers.push_back(a.get<int>());
                       });
}

std::string StoreMessageBoxes(const Machine& m, const MessageBoxState& state) {
  json shown = json::array();
  for (const MessageBoxRecord& r : state.shown) shown.push_back(RecordJson(r));
  json answers = json::array();
  for (int a : state.answers) answers.push_back(a);
  return WriteJsonFile(MachineFile(m, kMessageBoxesFile),
                       {{"format", kFormat}, {"shown", shown}, {"answers", answers}});
}

}  // namespace vx::win::sim
