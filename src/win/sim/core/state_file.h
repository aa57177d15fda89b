// The machine's state files: pretty-printed JSON a person can read, replaced
// whole (write to a temporary, then rename) so another process never reads
// half a file. Callers hold the machine session.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "win/guid.h"
#include "win/types.h"

namespace vx::win::sim {

struct JsonFile {
  bool found = false;
  nlohmann::json value;
  std::string error;  // empty when the file was read (or is absent)
};
JsonFile ReadJsonFile(const std::string& path);
// "" or what went wrong.
std::string WriteJsonFile(const std::string& path, const nlohmann::json& value);

// The file's document when its "format" is `format`, given to `parse`:
// "" or what went wrong (unreadable, not JSON, another format, `parse`
// throwing). An absent file is no document and no error.
std::string LoadJsonStateFile(const std::string& path, int format,
                              const std::function<void(const nlohmann::json&)>& parse);

// A state file read into `*state` by `parse` (document, state): an absent
// file is the empty state, and so is any failure, so no caller works on
// half a state.
template <class State, class Parse>
std::string LoadStateFile(const std::string& path, int format, State* state, Parse parse) {
  *state = State{};
  std::string error =
      LoadJsonStateFile(path, format, [&](const nlohmann::json& doc) { parse(doc, *state); });
  if (!error.empty()) *state = State{};
  return error;
}

// A text a state file may leave out: null when absent.
nlohmann::json OptionalTextJson(const std::optional<std::string>& text);
// `key` of `object`, which must be present: a text or null.
std::optional<std::string> OptionalTextFromJson(const nlohmann::json& object, const char* key);
// A GUID kept as its text; anything else throws, for the loader to report.
GUID GuidFromJson(const nlohmann::json& text);

// A facade call's answer to a state-file failure: 0 when `error` is empty,
// otherwise ERROR_GEN_FAILURE with the reason on standard error (the
// simulated machine has no better place to say it).
DWORD StateFileStatus(const std::string& error);

// Raw bytes, for the few state files that are not JSON.
std::string WriteTextFile(const std::string& path, std::string_view text);
bool ReadTextFile(const std::string& path, std::string* out);

// Whether `name` is a temporary file WriteTextFile left for the state file
// named `file` ("<file>.tmp.<pid>").
bool IsTemporaryOf(std::string_view name, std::string_view file);

}  // namespace vx::win::sim
