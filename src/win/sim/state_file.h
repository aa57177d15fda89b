// The machine's state files: pretty-printed JSON a person can read, replaced
// whole (write to a temporary, then rename) so another process never reads
// half a file. Callers hold the machine session.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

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
