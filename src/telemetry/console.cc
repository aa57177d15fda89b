/*
 * Renders JSON values as compact plain text and writes finished lines to standard output.
 * FormatConsoleValue starts an empty string and hands it to Append, which recurses through arrays
 * and objects and adds to that one string; floating values go through FormatFloat. Printing is
 * separate: PrintConsoleLine writes the bytes it is given and adds nothing to them.
 */
#include "telemetry/console.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/strcat.h"

namespace vx::telemetry {
namespace {

// Shortest digits that read back as `v`, with an exponent when it is below
// -4 or from 6 on (as in "1e+06").
std::string FormatFloat(double v) {
  char sci[64];
  auto sci_end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  std::string_view s(sci, sci_end - sci);
  const size_t e = s.find('e');
  if (e == std::string_view::npos) return std::string(s);  // nan, inf
  // The exponent comes from the scientific form: 1234.5 gives "1.2345e+03", so 3, and is written
  // again below as "1234.5"; 1000000.0 gives "1e+06", so 6, and is returned as it stands.
  const int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  if (exp < -4 || exp >= 6) return std::string(s);
  // Only exponents from -4 to 5 get here, so the fixed form fits the buffer easily.
  char fixed[64];
  auto fixed_end = std::to_chars(fixed, fixed + sizeof fixed, v, std::chars_format::fixed).ptr;
  return std::string(fixed, fixed_end);
}

void Append(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      out.append("<nil>");
      return;
    case nlohmann::json::value_t::boolean:
      out.append(v.get<bool>() ? "true" : "false");
      return;
    case nlohmann::json::value_t::number_integer:
      out.append(StrCat(v.get<int64_t>()));
      return;
    case nlohmann::json::value_t::number_unsigned:
      out.append(StrCat(v.get<uint64_t>()));
      return;
    case nlohmann::json::value_t::number_float:
      out.append(FormatFloat(v.get<double>()));
      return;
    case nlohmann::json::value_t::string:
      out.append(v.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(' ');
        first = false;
        Append(out, e);
      }
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::object: {
      out.append("map[");
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out.push_back(' ');
        first = false;
        out.append(k);
        out.push_back(':');
        Append(out, e);
      }
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      return;
  }
}

}  // namespace

void PrintConsoleLine(std::string_view line) {
  // Written by length, so the view needs no terminating null. The flush makes the line appear at
  // once even when standard output is a buffered pipe or file.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string FormatConsoleValue(const nlohmann::json& value) {
  std::string out;
  Append(out, value);
  return out;
}

}  // namespace vx::telemetry
